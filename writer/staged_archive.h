// staged_archive.h - a new archive built beside the old one, put in its place at the end.
//
// Every change to an archive builds the complete new archive in a body file (members, then
// the central directory and the end records) and only then puts the body file in the
// archive's place. The body file lives in the archive's own directory, so that putting it in
// place is a rename within one file system: at every moment the archive's name holds either
// the complete old or the complete new archive. Where the system can make a file without a
// name, the body has none until the commit, so a process that dies leaves nothing behind.
//
// The staged archive is the one place that writes a new archive's bytes: it appends encoded
// members and copies existing ones (as they are, renamed, or whole runs of them), keeps
// the central records, offsets, member count and size limits, and writes the directory and
// the end record. Where the members of a set go is the business of a placement
// (volume_layout.h): each member is written at the end of the body and then handed to it.
// Its destructor discards whatever is staged, so every failure path leaves the old archive
// untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "archive_handles.h"
#include "directory_enumeration.h"
#include "member_encoder.h"
#include "result.h"

namespace qv {

// The most members a set can hold (its end records count them in 16 bits), and the most any
// other archive holds (its Zip64 end record counts them in 64 bits; the library's interface
// numbers them in 32).
inline constexpr uint32_t kMaxMembers = 65535;
inline constexpr uint32_t kMaxMembersZip64 = 0xFFFFFFFEu;
// A set's volumes, offsets and sizes are 32-bit: passing 4 GiB there is refused with
// QV_E_TOO_LONG before anything is replaced. Other archives take Zip64 records past it.
inline constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

// Computes the bytes the directory of a new set will take (for layouts that reserve room
// for it before the first member); asked only by such layouts.
using DirectoryRoomFn = std::function<Result(uint64_t* room)>;

// Where the members of a new archive end up when that is not the body file itself.
class MemberPlacement {
public:
    virtual ~MemberPlacement() = default;
    // Before the first member: the start of the layout (a marker, the room for a directory).
    virtual Result Start(const DirectoryRoomFn& directoryRoom) = 0;
    // The member's bytes are those of body from `start` to its end. Moves them where they
    // belong, takes them out of the body, and sets record's volume and local header offset.
    virtual Result Place(FileHandle body, uint32_t start, CentralRecord* record) = 0;
    // After the last member: the directory (every central record, in order) and the end.
    virtual Result Finish(std::string_view directory, uint32_t memberCount) = 0;
};

class StagedArchive {
public:
    StagedArchive() = default;
    ~StagedArchive();
    StagedArchive(const StagedArchive&) = delete;
    StagedArchive& operator=(const StagedArchive&) = delete;

    // Creates the body file beside the file named archiveOemName: -10 when it cannot be made.
    // While it has a name, it is on the open-name list, so no directory walk adds it to the
    // archive.
    Result Create(std::string_view archiveOemName);

    // For an archiving call on record: a plain archive is staged beside it; a new set made
    // by Qv4ZipCreateMV is staged in the temporary folder and its members placed onto its
    // volumes (hostHandle, the host's copy of the set's handle, follows the volume open).
    // directoryRoom is asked when the set's layout reserves room for its directory.
    Result Create(ArchiveRecord& record, ArchiveHandle* hostHandle, bool versionInfo,
                  const DirectoryRoomFn& directoryRoom);

    uint32_t memberCount() const { return members_; }

    // Writes the member's data into the sink it is given (the body, at its end).
    using DataWriter = std::function<Result(MemberSink& sink)>;

    // Appends a new member: the local header from member's record, name and extra field, the
    // data from `data` (none for an entry without data) and, when the data changed the
    // record (rewriteHeader), the local header again with its final values; then its
    // central record. A member whose uncompressed size (set before the call when the data
    // is still to come) is near 4 GiB or more carries the Zip64 sizes in its local header;
    // one whose sizes overflow without that room is refused with -18. member->record
    // receives where the member lies. -21 when the archive holds the most members it can,
    // -18 past a set's size limit, and the data writer's failures.
    Result AddMember(EncodedMember* member, const DataWriter& data, bool rewriteHeader);

    // Copies an existing member unchanged from archive: local header, data and data
    // descriptor, then its central record (entry's, with the new offset).
    Result CopyMember(FileHandle archive, const CentralEntry& entry);

    // The same under another name: newName in both headers, addFlags set in both.
    Result CopyRenamed(FileHandle archive, CentralEntry entry, std::string_view newName,
                       uint16_t addFlags);

    // Copies the bytes [start, end) of archive as they are, for a run of members that lie
    // one behind the other; *newStart receives where the run begins in the new archive.
    // Their central records follow with AddCopiedRecord.
    Result CopyRun(FileHandle archive, uint64_t start, uint64_t end, uint64_t* newStart);

    // The central record of a member copied by CopyRun, at its new local header offset.
    Result AddCopiedRecord(const CentralEntry& entry, uint64_t newOffset);

    // Ends the new archive: the central directory behind the members, the Zip64 end record
    // and locator when the archive needs them, then the end record with the member count and
    // the archive comment (OEM, as stored).
    Result Finish(std::string_view comment);
    // The same, keeping the disk numbers of an existing archive's end record `kept`; its
    // counts, sizes and comment length are set from what was written.
    Result Finish(const EndRecord& kept, std::string_view comment);

    // Puts the finished archive in the place of the open archive `record`: the archive is
    // let go (its handle value kept where the system allows), the body file renamed over
    // it, and the archive opened again with its former access and share mode. *handle (the
    // host's copy) and record.handle receive the handle of the reopened archive. 105 when
    // the replacement or the reopening fails; the old archive is then still complete under
    // its name. A set written onto its volumes is complete already: nothing is done.
    Result Commit(ArchiveRecord& record, ArchiveHandle* handle);

    // Puts the finished archive under a name of its own (OEM) that no open archive holds,
    // replacing a file of that name: 105 when the rename fails, and the target is then as it
    // was. Stage beside that name (Create) so that the rename stays within one file system.
    Result CommitAs(std::string_view oemTarget);

    // Deletes the staged file now (as the destructor would).
    void Discard();

private:
    Result MakeBody(std::string_view besideOemName);
    Result Reserve();
    Result CheckSize() const;
    Result BodyEnd(uint64_t* offset) const;
    Result Placed(uint64_t start, CentralRecord* record);
    Result Record(const CentralRecord& record, std::string_view name, std::string_view extra,
                  std::string_view comment);
    Result GiveName();

    std::string bodyName_;  // OEM; empty while the body has no name
    std::string bodyDirectory_;  // ANSI: where the body is made (empty: the current folder)
    FileHandle body_ = kInvalidHandle;
    bool anonymous_ = false;  // the body has no name yet
    std::string directory_;   // the central records written so far
    uint32_t members_ = 0;
    bool zip64Members_ = false;  // a central record written so far carries Zip64 values
    std::unique_ptr<MemberPlacement> placement_;  // null: the members stay in the body
};

// True when an end-record signature inside an archive comment would stand for a record whose
// own comment reaches exactly to the end of the file: readers looking for the end record from
// the end of the file could take it for the archive's. Such a comment is not written
// (QV_E_NO_DIRECTORY): the archive would not read as what was written.
bool CommentHidesEndRecord(std::string_view comment);

// Reads the directory of an archive about to be changed (ReadStoredDirectory), locating it
// first unless AR_LOCATED says it is. Archives whose offsets leave out data in front of them
// are read but never written: -26; one whose members share bytes (CheckMembersApart) is
// refused with -2, as extraction refuses it.
Result ReadDirectoryToChange(ArchiveRecord& record, StoredDirectory* out);

}  // namespace qv
