// staged_archive.h - a new archive built beside the old one, put in its place at the end.
//
// Every change to an archive is made by building the complete new archive in a body file
// (members, then the central directory and the end record) and a directory file (the
// central records while members are still being written), and only then putting the body
// file in the archive's place. The body file lives in the archive's own directory, so that
// putting it in place is a rename within one file system: at every moment the archive's name
// holds either the complete old or the complete new archive.
//
// A StagedArchive owns both files and the member count. Its destructor closes and deletes
// whatever is left of them, so every failure path discards the new archive and leaves the
// old one untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive_handles.h"
#include "directory_enumeration.h"
#include "result.h"

namespace qv {

// The most members an archive can hold (the end record counts them in 16 bits).
inline constexpr uint32_t kMaxMembers = 65535;
// The archive, its offsets and sizes are 32-bit: the new archive must stay below 4 GiB.
// Passing that limit is refused with QV_E_TOO_LONG before anything is replaced.
inline constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

class StagedArchive {
public:
    StagedArchive() = default;
    ~StagedArchive();
    StagedArchive(const StagedArchive&) = delete;
    StagedArchive& operator=(const StagedArchive&) = delete;

    // Creates the body file beside the archive (OEM name) and the directory file: -10 when
    // either cannot be made. Both are on the open-name list while they exist, so no
    // directory walk adds them to the archive.
    Result Create(std::string_view archiveOemName);

    FileHandle body() const { return body_; }
    FileHandle directory() const { return directory_; }
    uint32_t memberCount() const { return members_; }

    // Takes a place for one more member: -21 when the archive already holds 65535, -18 when
    // the body has reached the size limit. Call before each member is written.
    Result ReserveMember();

    // Copies an existing member unchanged from the archive: local header, data and data
    // descriptor into the body, its central record (with the new offset) into the directory.
    Result CopyMember(FileHandle archive, CentralEntry entry);

    // Checks the body after a member was written into it: -18 when it has passed the limit.
    Result CheckSize() const;

    // Ends the new archive: the central directory behind the members, then the end record
    // with the member count and the archive comment (OEM, as stored).
    Result Finish(std::string_view comment);
    // The same, keeping the disk numbers of an existing archive's end record `kept`; its
    // counts, sizes and comment length are set from what was written.
    Result Finish(const EndRecord& kept, std::string_view comment);

    // Puts the finished archive in the place of the open archive `record`: the archive is
    // let go (its handle value kept where the system allows), the body file renamed over
    // it, and the archive opened again with its former access and share mode. *handle (the
    // host's copy) and record.handle receive the handle of the reopened archive. 105 when
    // the replacement or the reopening fails; the old archive is then still complete under
    // its name.
    Result ReplaceArchive(ArchiveRecord& record, ArchiveHandle* handle);

    // Puts the finished archive under a name of its own (OEM) that no open archive holds,
    // replacing a file of that name: 105 when the rename fails, and the target is then as it
    // was. Stage beside that name (Create) so that the rename stays within one file system.
    Result CommitAs(std::string_view oemTarget);

    // Deletes the staged files now (as the destructor would).
    void Discard();

private:
    std::string bodyName_;       // OEM
    std::string directoryName_;  // OEM
    FileHandle body_ = kInvalidHandle;
    FileHandle directory_ = kInvalidHandle;
    uint32_t members_ = 0;
};

// The name under which the file system holds the archive: on systems that find names
// regardless of case, the archive may have been opened by a spelling other than its own,
// and a rename must replace the file itself, not make a second one.
std::string ExistingSpelling(std::string_view ansiName);

}  // namespace qv
