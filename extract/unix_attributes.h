// unix_attributes.h - modes, exact times, owners and links restored by an extraction with
// UNZIPOPT_UNIX.
//
// The extraction driver decodes members as it always does; this component tells it, for each
// member, what the archive says beyond the DOS fields, and sets it on what was written:
//   - the permission bits of members made on Unix (setuid, setgid and sticky only with
//     UNZIPOPT_SPECIAL_BITS); for members from DOS or Windows the read-only attribute becomes
//     a mode without write bits;
//   - the modification time from the extended timestamp (0x5455) or the NTFS field (0x000A),
//     else the DOS time the driver has set already;
//   - owner and group from the Unix owner field (0x7875) with UNZIPOPT_OWNERS, where the
//     system permits;
//   - links: a link member's data (its target) is decoded into a private file, and the link
//     is made when the extraction ends, only when its target stays inside the destination
//     (see link_safety.h). Links made last cannot be written through by later members;
//   - folders' modes and times are set when the extraction ends, deepest first, after their
//     contents are in place.
// Every output path is checked before anything is made for it: a path that passes through a
// link inside the destination, whoever made it, is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "os.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// What a member's central record and extra field say of it for Unix.
struct MemberUnixFacts {
    uint32_t mode = 0;               // Unix mode of a member made on Unix; 0 when none
    bool readOnly = false;           // DOS read-only attribute of a member from DOS or Windows
    std::optional<int64_t> modified;  // seconds since 1970, UTC
    std::optional<uint32_t> uid, gid;

    bool IsLink() const;
    bool IsDirectory() const;
};

MemberUnixFacts ReadMemberUnixFacts(const CentralRecord& record, std::string_view extra);

class UnixRestorer {
public:
    // flags: the extraction's UNZIPOPT_* bits; inactive without UNZIPOPT_UNIX.
    explicit UnixRestorer(uint32_t flags = 0);
    UnixRestorer(const UnixRestorer&) = delete;
    UnixRestorer& operator=(const UnixRestorer&) = delete;
    ~UnixRestorer();

    bool Active() const { return active_; }

    // True when diskPath (UTF-8) may be written: it lies below destination (UTF-8, as on
    // disk; empty for the current folder) and none of its components that exist is a link.
    // foldersOnly: its last name is not looked at (a link member's, or a file about to be
    // made new, which never goes through a link).
    bool PathIsSafe(std::string_view destination, std::string_view diskPath,
                    bool foldersOnly = false) const;

    // For a link member: the private file its target is decoded into instead of diskPath.
    // Empty when links are not made here (the member is then written as a file holding its
    // target, as without the option).
    std::string LinkDataPath();

    // Before a file member's output (not a link member's) is closed: its mode and time set
    // through its handle, which spares walking its path for each. False when that failed.
    bool SetThroughHandle(os::FileHandle handle, const MemberUnixFacts& facts) const;
    // After a file member was written and closed at writtenPath: its mode, time and owners
    // set, or, for a link member (writtenPath the private file), its target read and the link
    // queued for diskPath. Not called when SetThroughHandle succeeded (SetOwners alone then).
    void FileWritten(const std::string& writtenPath, const std::string& diskPath,
                     const MemberUnixFacts& facts);
    // The member's owners, where the option asks for them and the system permits.
    void SetOwners(const std::string& path, const MemberUnixFacts& facts) const;
    // A link member whose data was damaged: its private file goes, no link is made.
    void LinkDropped(const std::string& writtenPath);
    // A folder made (or found) for a directory member: its mode and time are set at Finish.
    void FolderMade(const std::string& diskPath, const MemberUnixFacts& facts);

    // Makes the queued links and sets folders' modes and times. refused(path) is called with
    // each link's path (UTF-8) that is not made; its failure ends Finish with it.
    Result Finish(std::string_view destination,
                  const std::function<Result(const std::string&)>& refused);

private:
    struct PendingLink {
        std::string path;
        std::string target;
        MemberUnixFacts facts;
    };
    struct PendingFolder {
        std::string path;
        MemberUnixFacts facts;
    };
    // The mode a file member gets: its own with the bits kept, or, read-only without one,
    // the read-only mode from the umask; none to set otherwise.
    std::optional<uint32_t> ModeToSet(const MemberUnixFacts& facts) const;
    bool MakeLink(std::string_view destination, const PendingLink& link);

    bool active_ = false;
    bool owners_ = false;
    bool specialBits_ = false;
    bool overwrite_ = false;  // UNZIPOPT_OVERWRITE: links of earlier runs are replaced
    uint32_t umask_ = 022;
    std::string linkDataDir_;  // private folder for link targets, made on first use
    unsigned linkDataCount_ = 0;
    std::vector<PendingLink> links_;
    std::vector<PendingFolder> folders_;
    std::vector<std::string> madeLinks_;  // paths below the destination of links made
    // Folders below the destination (as PathIsSafe splits them) found to be real folders
    // until Finish: each is walked once rather than for every member in it.
    mutable std::unordered_set<std::string> realFolders_;
};

}  // namespace qv
