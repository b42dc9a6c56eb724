// unix_files.h - what a Unix file system adds to the Win32-shaped interface: modes, owners,
// times to the second, symbolic links, and paths walked beneath a folder without following
// links.
//
// The archiving side reads these facts to store them (host "Unix", the mode in the external
// attributes, the extended timestamp and the owner ids); the extracting side sets them again
// and makes links only where they cannot lead out of the destination. On Windows there is
// nothing of this: the readers report no facts, the setters do nothing and say so, and no
// path is ever found to pass through a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os.h"

namespace qv::os {

// The file type bits of a Unix mode, as ZIP stores them in the high half of the external
// attributes.
inline constexpr uint32_t kModeTypeMask = 0170000;
inline constexpr uint32_t kModeRegular = 0100000;
inline constexpr uint32_t kModeDirectory = 0040000;
inline constexpr uint32_t kModeLink = 0120000;
// setuid, setgid and sticky: kept only when a host asks for them.
inline constexpr uint32_t kModeSpecialBits = 07000;
inline constexpr uint32_t kModePermissions = 0777;

// Whether the system has symbolic links an extraction may make.
#ifdef _WIN32
inline constexpr bool kHaveSymbolicLinks = false;
#else
inline constexpr bool kHaveSymbolicLinks = true;
#endif

// A link's target is at most this long (PATH_MAX less its terminator).
inline constexpr size_t kMaxLinkTarget = 4095;

struct UnixFileFacts {
    uint32_t mode = 0;  // type and permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t modified = 0;    // seconds since 1970, UTC
    std::string linkTarget;  // a link's target as stored in the link (links not followed)
};

inline bool IsLinkMode(uint32_t mode) { return (mode & kModeTypeMask) == kModeLink; }
inline bool IsDirectoryMode(uint32_t mode) { return (mode & kModeTypeMask) == kModeDirectory; }
// FIFOs, sockets and devices: never opened for their data.
inline bool IsSpecialMode(uint32_t mode) {
    const uint32_t type = mode & kModeTypeMask;
    return type != kModeRegular && type != kModeDirectory && type != kModeLink;
}

// The facts of the file at path (ANSI, "\" or "/" separators); with followLinks a link gives
// the facts of what it leads to. False when there is no such file, and always on Windows.
bool ReadUnixFacts(std::string_view path, bool followLinks, UnixFileFacts* out);

// Makes a symbolic link at path (UTF-8) holding target as it is. False when it cannot be made
// (a file of that name exists, no support).
bool MakeSymbolicLink(std::string_view target, std::string_view path);

// The permission bits (and, when asked for, setuid/setgid/sticky) of the file or folder at
// path (UTF-8); a link is never followed (its own mode is not set).
bool SetUnixMode(std::string_view path, uint32_t mode);
// The modification (and access) time of path (UTF-8) in seconds since 1970; a link's own
// time, not its target's.
bool SetUnixTime(std::string_view path, int64_t modified);
// Owner and group of path (UTF-8), the link itself for a link. False when not permitted.
bool SetUnixOwner(std::string_view path, uint32_t uid, uint32_t gid);
// The mode and the time of the file open at handle (a FileHandle), as SetUnixMode and
// SetUnixTime set them by name.
bool SetUnixModeOf(FileHandle handle, uint32_t mode);
bool SetUnixTimeOf(FileHandle handle, int64_t modified);

// How a path below a folder stands.
enum class BeneathState {
    kClear,        // every component that exists is a real folder (the last one a non-link)
    kThroughLink,  // some existing component is a symbolic link
    kUnreadable,   // the base folder cannot be opened
};
// Walks relative (UTF-8, "\" or "/" separators, no "." or ".." components) below base (UTF-8,
// empty for the current folder) one component at a time, each opened relative to the one
// before without following links, and reports whether any existing component is a link.
// Components past the first that does not exist are not looked at. *realFolders (when given)
// is set to the length of relative's leading part whose components the walk found, each a
// real folder (all of relative when every component is one).
BeneathState CheckBeneath(std::string_view base, std::string_view relative,
                          size_t* realFolders = nullptr);
// How the last component of path (UTF-8) stands, its folders taken as they are: a link
// (kThroughLink), something else or nothing (kClear), or not to be looked at (kUnreadable).
BeneathState CheckLastName(std::string_view path);

// The umask of the process, read without changing it for longer than the call.
uint32_t ProcessUmask();

}  // namespace qv::os
