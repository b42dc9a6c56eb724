// file_list.h - the files an archiving call will add, found by walking the disk.
//
// Before the writer adds anything, the host's file specification is turned into a file
// list: each token is split into a directory and a name pattern, the directory (with
// ZIPOPT_RECURSE every directory below it, breadth first) is searched, each entry found is
// filtered by attributes, archive bit, dates, the specification's patterns, the exclusion
// specification and the open-name list, and each survivor is entered under the name it
// will have in the archive. The writer then looks member names up in the list, marks the
// entries it has used and walks the list in the order the entries were added.
//
// The list lives in memory: at most 65535 entries, each looked up through a hash index on
// its stored name (compared as names: letter case ignored, "/" and "\" alike).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os.h"
#include "result.h"
#include "unix_files.h"

namespace qv {

// The most entries a list takes unless told otherwise (SetMaxEntries): as many as an
// archive without Zip64 records holds.
inline constexpr uint32_t kMaxFileEntries = 65535;
// The entry index FindFileEntry reports for a name that is not in the list.
inline constexpr uint32_t kNoFileEntry = 0xFFFFFFFFu;
// Marks the writer puts into FileEntry::size.
inline constexpr int32_t kEntryWritten = -1;  // the file was written into the new archive
inline constexpr int32_t kEntryKept = -2;     // an existing member of that name was kept

struct FileEntry {
    // The member name: OEM, with the separators of the specification ("\" or "/").
    std::string storedName;
    // The same name as the host spells it (ANSI): every character kept, also those code
    // page 437 lacks (which storedName shows as "_"). The member name is stored from it.
    std::string storedNameAnsi;
    // The file to read, as the file system spells it (ANSI). It is not converted to OEM,
    // because a name with characters outside the OEM code page would not survive the round
    // trip; open it with os::CreateFile, not CreateOemFile.
    std::string sourcePath;
    // Size in bytes; 0 for directories and for files of 2 GiB or more. The writer overwrites
    // it with kEntryWritten or kEntryKept; it is negative only when marked.
    int32_t size = 0;
    uint32_t attributes = 0;  // masked by the option flags (AttributeMask)
    uint16_t dosDate = 0;     // last write, local time; 0 when it has no DOS form
    uint16_t dosTime = 0;
    // With ZIPOPT_UNIX: the file's mode, owners, time and link target, as stored for it.
    bool hasUnix = false;
    os::UnixFileFacts unix;
};

class FileList {
public:
    uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    // Total length of all stored names, for the directory room of multi-volume sets.
    uint64_t storedNameTotal() const { return storedNameTotal_; }
    FileEntry& operator[](uint32_t index) { return entries_[index]; }
    const FileEntry& operator[](uint32_t index) const { return entries_[index]; }
    // Entries in the order they were added.
    std::vector<FileEntry>::iterator begin() { return entries_.begin(); }
    std::vector<FileEntry>::iterator end() { return entries_.end(); }
    std::vector<FileEntry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<FileEntry>::const_iterator end() const { return entries_.end(); }

    // Stores entry `index` under another name (OEM, and the same in ANSI), as a host that
    // names the member itself wants: false when another entry has that name already.
    bool Rename(uint32_t index, std::string_view storedName, std::string_view storedNameAnsi);

    // The most entries the list takes; more are refused with QV_E_TOO_MANY.
    void SetMaxEntries(uint32_t most) { maxEntries_ = most; }
    // Directories and files the walk passed over with a notice (unreadable, FIFOs, links
    // that lead nowhere): the writer's result is then -8 once the rest is written.
    uint32_t passedOver() const { return passedOver_; }
    void NotePassedOver() { ++passedOver_; }
    // Names that differ only in letter case name different entries (ZIPOPT_UNIX). Set before
    // the first entry is added.
    void SetExactNames(bool exact) { exactNames_ = exact; }

private:
    friend Result AddFileEntry(FileList&, std::string_view, std::string_view, uint32_t,
                               os::FileTime, uint32_t, uint64_t, std::string_view);
    friend bool FindFileEntryAnsi(const FileList&, std::string_view, uint32_t*, std::string*);

    std::vector<FileEntry> entries_;
    uint32_t maxEntries_ = kMaxFileEntries;
    std::unordered_map<std::string, uint32_t> index_;  // folded ANSI stored name -> entry
    uint64_t storedNameTotal_ = 0;
    uint32_t passedOver_ = 0;
    bool exactNames_ = false;
};

// Fills list from fileSpec, leaving out what excludeSpec names (both ANSI, as hosts give
// them). flags are ZIPOPT_* bits: ZIPOPT_HIDDEN and ZIPOPT_SYSTEM take hidden and system
// files, ZIPOPT_RECURSE descends (each directory is searched once, also through links),
// ZIPOPT_FULL_DIRS stores names with their directory and ZIPOPT_RELATIVE_DIRS with their
// path below the searched directory (either also enters directories themselves),
// ZIPOPT_DRIVE puts the drive in front, ZIPOPT_ARCHIVE_BIT_ONLY takes only files with the
// archive attribute, ZIPOPT_AFTER_DATE and ZIPOPT_BEFORE_DATE filter by the DOS dates
// afterDate and beforeDate, ZIPOPT_SHORT_NAMES takes 8.3 names and ZIPOPT_LONG_NAMES turns
// each token's directory into its long form. Stored names never begin with a separator and
// never climb out with "." or ".." components. ZIPOPT_UNIX reads each entry's Unix facts
// (FileEntry::unix), keeps names that differ only in letter case apart, enters a symbolic
// link as a link (not descended into) unless ZIPOPT_FOLLOW_LINKS, passes over FIFOs,
// sockets and devices with a notice (code -8, the file as file name) and clamps times later
// than SOURCE_DATE_EPOCH (when the environment sets it) to it, with the DOS time then in UTC
// so that the same tree gives the same bytes in any time zone; without ZIPOPT_RECURSE a token
// that names an existing file takes that file alone, its name matched byte for byte, not as
// a pattern.
//
// Result 0; -7 when no file at all was entered or the specification names nothing; 103 when
// a directory component is missing (ZIPOPT_LONG_NAMES); -8 when a directory to descend into
// has a relative path of 259 characters or more; -21 beyond 65535 entries. A directory that
// cannot be read or searched is reported to the host as a notice (code 105, the directory as
// file name) and skipped when the host answers OK; any other answer ends the walk with -4.
// Without ZIPOPT_UNIX a link that leads nowhere (or round in a loop), a FIFO, socket or device
// is passed over with a notice (code -8) the same way. Each of them is counted
// (FileList::passedOver) and the other names go on.
Result BuildFileList(FileList& list, std::string_view fileSpec, std::string_view excludeSpec,
                     uint32_t flags, uint16_t afterDate, uint16_t beforeDate);

// True when an entry returned by a directory search is taken: its hidden, system, volume and
// directory attributes must all be among searchAttributes (an entry with none of them is
// always taken), it is not "." or "..", and its name matches utf8Pattern (NameMatches in
// UTF-8, so a character code page 437 lacks matches only itself).
bool AcceptEntry(const os::FindData& found, uint32_t searchAttributes,
                 std::string_view utf8Pattern);

// Adds a file under storedName (OEM) unless an entry of that name is present (then 0 and
// nothing changes). attributes are masked with AttributeMask of flags; the last-write time
// (UTC) is stored as a local DOS date and time; size is the file's size as the directory
// search reported it. storedNameAnsi is the name in ANSI (empty: storedName converted), and
// entries are told apart by it, so two names that differ only in characters code page 437
// lacks stay two entries. -21 when the list already holds 65535 entries.
Result AddFileEntry(FileList& list, std::string_view sourcePath, std::string_view storedName,
                    uint32_t attributes, os::FileTime lastWriteTime, uint32_t flags, uint64_t size,
                    std::string_view storedNameAnsi = {});

// Looks a stored name up: true with *index (and *sourcePath when given) when present;
// false with *index set to kNoFileEntry otherwise.
bool FindFileEntry(const FileList& list, std::string_view storedName, uint32_t* index,
                   std::string* sourcePath = nullptr);
// The same for a name given in ANSI (a member's name as MemberNameAnsi reads it).
bool FindFileEntryAnsi(const FileList& list, std::string_view ansiName, uint32_t* index,
                       std::string* sourcePath = nullptr);

}  // namespace qv
