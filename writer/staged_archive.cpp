#include "staged_archive.h"

#include <algorithm>

#include "directory_locator.h"
#include "identify.h"
#include "format_facts.h"
#include "member_bounds.h"
#include "member_copy.h"
#include "open_names.h"
#include "os.h"
#include "volume_layout.h"
#include "zip64_records.h"

namespace qv {
namespace {

// The name under which the file system holds the archive: on systems that find names
// regardless of case, the archive may have been opened by a spelling other than its own,
// and a rename must replace the file itself, not make a second one.
std::string ExistingSpelling(std::string_view ansiName) {
    os::FindData found;
    const os::FindHandle search = os::FindFirstFile(ansiName, &found);
    if (search == os::kInvalidFind) return std::string(ansiName);
    os::FindClose(search);
    const PathParts parts = SplitPath(ansiName);
    return parts.drive + parts.directory + found.name;
}

}  // namespace

Result ReadDirectoryToChange(ArchiveRecord& record, StoredDirectory* out) {
    if (!(record.flags & AR_LOCATED)) QV_TRY(LocateDirectory(record.handle));
    QV_CHECK(record.offsetCorrection == 0, QV_E_UNCHANGEABLE);
    // Members that share bytes would be copied as each other's data: such an archive is
    // refused here as extraction refuses it.
    if (record.endOffset != 0xFFFFFFFFu) QV_TRY(CheckMembersApart(record));
    return ReadStoredDirectory(record, kMaxMembersZip64, out);
}

bool CommentHidesEndRecord(std::string_view comment) {
    // The comment's own end is the file's: the locator's search over a file's tail, over it.
    return EndRecordEndingTail(reinterpret_cast<const uint8_t*>(comment.data()),
                               static_cast<uint32_t>(comment.size()),
                               [](const uint8_t*) { return true; }) >= 0;
}

StagedArchive::~StagedArchive() { Discard(); }

void StagedArchive::Discard() {
    if (body_ != kInvalidHandle) {
        os::CloseHandle(body_);
        body_ = kInvalidHandle;
    }
    if (!bodyName_.empty()) {
        DeleteOemFile(bodyName_);
        RemoveOpenName(bodyName_);
        bodyName_.clear();
    }
    anonymous_ = false;
    placement_.reset();
    directory_.clear();
    members_ = 0;
    zip64Members_ = false;
}

Result StagedArchive::MakeBody(std::string_view besideOemName) {
    Discard();
    // Beside the archive, so the body can be renamed over it without crossing file systems.
    const PathParts parts = SplitPath(os::OemToAnsi(besideOemName));
    const std::string directory = parts.drive + parts.directory;
    bodyDirectory_ = directory;
    body_ = os::CreateUnnamedFile(directory);
    if (body_ != kInvalidHandle) {
        anonymous_ = true;
        return QV_OK;
    }
    const std::string ansi = os::GetTempFileName(directory, "QVT");
    QV_CHECK(!ansi.empty(), QV_E_WRITE);
    const std::string oem = os::AnsiToOem(ansi);
    if (!AddOpenName(oem).ok()) {
        os::DeleteFile(ansi);
        QV_FAIL(QV_E_WRITE);
    }
    bodyName_ = oem;
    body_ = os::CreateFile(ansi, os::kGenericReadWrite, os::kShareNone, os::kOpenExisting,
                           os::kFlagRandomAccess);
    QV_CHECK(body_ != kInvalidHandle, QV_E_WRITE);
    return QV_OK;
}

Result StagedArchive::GiveName() {
    if (!anonymous_) return QV_OK;
    // A fresh temporary name beside the archive, taken over by the body: the name is made
    // (exclusively) to be unique, and given up for the body an instant later.
    const std::string ansi = os::GetTempFileName(bodyDirectory_, "QVT");
    QV_CHECK(!ansi.empty(), QV_E_WRITE);
    os::DeleteFile(ansi);
    QV_CHECK(os::NameUnnamedFile(body_, ansi), QV_E_WRITE);
    anonymous_ = false;
    bodyName_ = os::AnsiToOem(ansi);
    if (!AddOpenName(bodyName_).ok()) QV_FAIL(QV_E_WRITE);
    return QV_OK;
}

Result StagedArchive::Create(std::string_view archiveOemName) { return MakeBody(archiveOemName); }

Result StagedArchive::Create(ArchiveRecord& record, ArchiveHandle* hostHandle, bool versionInfo,
                             const DirectoryRoomFn& directoryRoom) {
    if (!WritesVolumes(record)) return MakeBody(record.name);
    // A set's body holds one member at a time, on its way to the volumes: in the temporary
    // folder it takes no room on the disks.
    QV_TRY(MakeBody(os::AnsiToOem(os::GetTempPath()) + "QVT"));
    placement_ = std::make_unique<VolumeWriter>(record, hostHandle, versionInfo);
    return placement_->Start(directoryRoom);
}

Result StagedArchive::BodyEnd(uint64_t* offset) const {
    *offset = os::SetFilePointer64(body_, 0, os::kFileEnd);
    QV_CHECK(*offset != os::kInvalidPosition64, QV_E_FILE);
    return QV_OK;
}

Result StagedArchive::Reserve() {
    QV_CHECK(members_ < (placement_ ? kMaxMembers : kMaxMembersZip64), QV_E_TOO_MANY);
    return CheckSize();
}

Result StagedArchive::CheckSize() const {
    // A set's offsets and sizes are 32-bit, and its body holds one member at a time.
    if (!placement_) return QV_OK;
    const uint64_t size = os::GetFileSize64(body_);
    QV_CHECK(size != os::kInvalidPosition64, QV_E_FILE);
    QV_CHECK(size < kMaxArchiveSize, QV_E_TOO_LONG);
    return QV_OK;
}

Result StagedArchive::Placed(uint64_t start, CentralRecord* record) {
    SetLocalOffset(*record, start);
    if (!placement_) return QV_OK;
    QV_TRY(CheckSize());
    return placement_->Place(body_, static_cast<uint32_t>(start), record);
}

Result StagedArchive::Record(const CentralRecord& record, std::string_view name,
                             std::string_view extra, std::string_view comment) {
    try {
        CentralRecord r = record;
        std::string written;
        bool zip64 = false;
        QV_TRY(PrepareCentralRecord(&r, extra, &written, &zip64));
        // A set keeps to plain records (its placement has checked the offsets already).
        QV_CHECK(!(zip64 && placement_), QV_E_TOO_LONG);
        QV_TRY(AppendCentralRecord(&directory_, r, name, written, comment));
        zip64Members_ = zip64Members_ || zip64;
    } catch (const std::bad_alloc&) {
        QV_FAIL(QV_E_MEMORY);
    }
    ++members_;
    return QV_OK;
}

Result StagedArchive::AddMember(EncodedMember* member, const DataWriter& data, bool rewriteHeader) {
    QV_TRY(Reserve());
    CentralRecord& r = member->record;
    uint64_t start = 0;
    QV_TRY(BodyEnd(&start));
    SetLocalOffset(r, start);
    // The local header's Zip64 field is there from the start or not at all: the header is
    // written again over the same bytes once the sizes are known.
    const bool zip64Local =
        !placement_ && (r.uncompressedSize64 >= CurrentZip64Limits().localFrom ||
                        OverflowsField(r.uncompressedSize64) || OverflowsField(r.compressedSize64));
    const auto writeLocal = [&]() -> Result {
        SetSizes(r, r.compressedSize64, r.uncompressedSize64);
        LocalHeader h = LocalHeaderOf(r);
        if (!zip64Local) {
            QV_CHECK(!OverflowsField(r.compressedSize64) && !OverflowsField(r.uncompressedSize64),
                     QV_E_TOO_LONG);
            return WriteLocalHeader(body_, h, member->name, member->extra);
        }
        const std::string extra =
            member->extra + LocalZip64Field(r.uncompressedSize64, r.compressedSize64);
        QV_CHECK(extra.size() <= 0xFFFF, QV_E_TOO_LONG);
        h.extraLength = static_cast<uint16_t>(extra.size());
        h.compressedSize = h.uncompressedSize = format::kZip64Marker32;
        if (h.versionNeeded < kVersionZip64) h.versionNeeded = kVersionZip64;
        return WriteLocalHeader(body_, h, member->name, extra);
    };
    QV_TRY(writeLocal());
    if (data) {
        FileSink sink(body_);
        QV_TRY(data(sink));
        if (rewriteHeader) {
            // Only now are the header's values known.
            QV_CHECK(SeekTo(body_, start), QV_E_FILE);
            QV_TRY(writeLocal());
        }
    }
    // The central record names the same version as the local header.
    if (zip64Local && r.versionNeeded < kVersionZip64) r.versionNeeded = kVersionZip64;
    QV_TRY(Placed(start, &r));
    return Record(r, member->name, member->extra, {});
}

Result StagedArchive::CopyMember(FileHandle archive, const CentralEntry& entry) {
    QV_TRY(Reserve());
    uint64_t start = 0;
    QV_TRY(BodyEnd(&start));
    // The member's own length is known before copying: refuse what cannot fit a set.
    QV_CHECK(!placement_ || start + format::kLocalHeaderSize + entry.record.compressedSize64 +
                                    24 <= kMaxArchiveSize,
             QV_E_TOO_LONG);
    QV_CHECK(SeekTo(archive, entry.record.localHeaderOffset64), QV_E_EOF);
    QV_TRY(CopyLocalMember(archive, body_, entry.record));
    CentralRecord r = entry.record;
    QV_TRY(Placed(start, &r));
    return Record(r, entry.name, entry.extra, entry.comment);
}

Result StagedArchive::CopyRenamed(FileHandle archive, CentralEntry entry, std::string_view newName,
                                  uint16_t addFlags) {
    QV_TRY(Reserve());
    uint64_t start = 0;
    QV_TRY(BodyEnd(&start));
    QV_CHECK(SeekTo(archive, entry.record.localHeaderOffset64), QV_E_FILE);
    QV_TRY(CopyLocalMember(archive, body_, entry.record, &newName, addFlags));
    entry.record.nameLength = static_cast<uint16_t>(newName.size());
    entry.record.flags |= addFlags;
    QV_TRY(Placed(start, &entry.record));
    return Record(entry.record, newName, entry.extra, entry.comment);
}

Result StagedArchive::CopyRun(FileHandle archive, uint64_t start, uint64_t end,
                              uint64_t* newStart) {
    QV_TRY(BodyEnd(newStart));
    QV_CHECK(end >= start, QV_E_WRITE);
    QV_CHECK(!placement_ || *newStart + (end - start) <= kMaxArchiveSize, QV_E_TOO_LONG);
    QV_CHECK(SeekTo(archive, start), QV_E_EOF);
    return CopyLong(archive, body_, end - start);
}

Result StagedArchive::AddCopiedRecord(const CentralEntry& entry, uint64_t newOffset) {
    QV_TRY(Reserve());
    CentralRecord r = entry.record;
    SetLocalOffset(r, newOffset);
    return Record(r, entry.name, entry.extra, entry.comment);
}

Result StagedArchive::Finish(std::string_view comment) { return Finish(EndRecord{}, comment); }

Result StagedArchive::Finish(const EndRecord& kept, std::string_view comment) {
    if (placement_) return placement_->Finish(directory_, members_);
    QV_CHECK(!CommentHidesEndRecord(comment), QV_E_NO_DIRECTORY);
    DirectoryEnd d;
    QV_TRY(BodyEnd(&d.offset));
    d.size = directory_.size();
    d.entries = members_;
    d.membersUseZip64 = zip64Members_;
    for (size_t at = 0; at < directory_.size();) {
        const auto step = static_cast<uint32_t>(std::min<size_t>(directory_.size() - at, 1u << 30));
        QV_TRY(WriteBytes(body_, directory_.data() + at, step));
        at += step;
    }
    EndRecord end = kept;
    if (NeedsZip64End(d)) {
        // One disk: the disk numbers of the records are 0.
        end.diskNumber = end.directoryDisk = 0;
        QV_TRY(WriteZip64End(body_, d, d.offset + d.size));
    }
    FillEndRecord(d, &end);
    end.commentLength = static_cast<uint16_t>(comment.size());
    QV_TRY(WriteEndRecord(body_, end, comment));
    // Whatever lay behind this point (there is nothing in a fresh file) is not the archive's.
    QV_CHECK(os::SetEndOfFile(body_), QV_E_WRITE);
    std::string().swap(directory_);
    return QV_OK;
}

Result StagedArchive::CommitAs(std::string_view oemTarget) {
    QV_TRY(GiveName());
    const bool closed = os::CloseHandle(body_);
    body_ = kInvalidHandle;
    QV_CHECK(closed, QV_E_WRITE);
    QV_CHECK(os::ReplaceFile(os::OemToAnsi(bodyName_), ExistingSpelling(os::OemToAnsi(oemTarget))),
             QV_E_FILE);
    RemoveOpenName(bodyName_);
    bodyName_.clear();
    return QV_OK;
}

Result StagedArchive::Commit(ArchiveRecord& record, ArchiveHandle* handle) {
    // A set went onto its volumes member by member.
    if (placement_) return QV_OK;
    QV_TRY(GiveName());
    // The body must be closed for the rename on every system.
    const bool closed = os::CloseHandle(body_);
    body_ = kInvalidHandle;
    QV_CHECK(closed, QV_E_WRITE);
    const std::string target = ExistingSpelling(os::OemToAnsi(record.name));
    const std::string bodyAnsi = os::OemToAnsi(bodyName_);

    // The new archive is no more open to others than the old one was.
    QV_CHECK(os::CopyAccessRights(target, bodyAnsi), QV_E_FILE);
    record.flags &= ~AR_LOCATED;
    FileHandle h = record.handle;
    QV_CHECK(os::ReleaseHandle(h), QV_E_FILE);
    const bool replaced = os::ReplaceFile(bodyAnsi, target);
    // Opened again in any case: the new archive when the rename took place, else the old one.
    const bool reopened = os::ReattachHandle(&h, target, record.access, record.shareMode,
                                             os::kOpenExisting, os::kFlagRandomAccess);
    // POSIX keeps the value even when the reopening fails (it then names nothing useful but
    // stays reserved until the host closes it). Windows has no handle left then: the record
    // forgets the closed value rather than let a later close hit a handle that reused it.
    record.handle = h;
    if (handle) *handle = h;
    if (replaced) {
        // The archive now holds members: closing it must never delete it as an unused new
        // one, even when it could not be opened again.
        record.flags &= ~AR_CREATED;
        // The body file's name now is the archive's.
        RemoveOpenName(bodyName_);
        bodyName_.clear();
    }
    QV_CHECK(replaced && reopened, QV_E_FILE);
    return QV_OK;
}

}  // namespace qv
