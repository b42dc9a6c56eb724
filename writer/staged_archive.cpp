#include "staged_archive.h"

#include "member_copy.h"
#include "open_names.h"
#include "os.h"

namespace qv {
namespace {

// A temporary file in directory (ANSI, may be empty for the current one), entered on the
// open-name list and opened for reading and writing; its OEM name in *oemName.
Result MakeStagingFile(const std::string& ansiDirectory, std::string* oemName, FileHandle* handle) {
    const std::string ansi = os::GetTempFileName(ansiDirectory, "QVT");
    if (ansi.empty()) return QV_E_WRITE;
    std::string oem = os::AnsiToOem(ansi);
    if (!AddOpenName(oem).ok()) {
        os::DeleteFile(ansi);
        return QV_E_WRITE;
    }
    *oemName = oem;
    *handle = os::CreateFile(ansi, os::kGenericReadWrite, os::kShareNone, os::kOpenExisting,
                             os::kFlagRandomAccess);
    return *handle == kInvalidHandle ? Result(QV_E_WRITE) : Result(QV_OK);
}

void DropStagingFile(std::string* oemName, FileHandle* handle) {
    if (*handle != kInvalidHandle) {
        os::CloseHandle(*handle);
        *handle = kInvalidHandle;
    }
    if (!oemName->empty()) {
        DeleteOemFile(*oemName);
        RemoveOpenName(*oemName);
        oemName->clear();
    }
}

}  // namespace

std::string ExistingSpelling(std::string_view ansiName) {
    os::FindData found;
    const os::FindHandle search = os::FindFirstFile(ansiName, &found);
    if (search == os::kInvalidFind) return std::string(ansiName);
    os::FindClose(search);
    const PathParts parts = SplitPath(ansiName);
    return parts.drive + parts.directory + found.name;
}

StagedArchive::~StagedArchive() { Discard(); }

void StagedArchive::Discard() {
    DropStagingFile(&directoryName_, &directory_);
    DropStagingFile(&bodyName_, &body_);
}

Result StagedArchive::Create(std::string_view archiveOemName) {
    Discard();
    members_ = 0;
    // Beside the archive, so the body can be renamed over it without crossing file systems.
    const PathParts parts = SplitPath(os::OemToAnsi(archiveOemName));
    const std::string directory = parts.drive + parts.directory;
    QV_TRY(MakeStagingFile(directory, &bodyName_, &body_));
    return MakeStagingFile(directory, &directoryName_, &directory_);
}

Result StagedArchive::ReserveMember() {
    if (members_ >= kMaxMembers) return QV_E_TOO_MANY;
    QV_TRY(CheckSize());
    ++members_;
    return QV_OK;
}

Result StagedArchive::CheckSize() const {
    // Sizes of 4 GiB and more cannot be reported in 32 bits at all.
    const uint32_t size = os::GetFileSize(body_);
    if (size == os::kInvalidPosition) return QV_E_TOO_LONG;
    return QV_OK;
}

Result StagedArchive::CopyMember(FileHandle archive, CentralEntry entry) {
    QV_TRY(ReserveMember());
    const uint64_t room = kMaxArchiveSize - os::GetFileSize(body_);
    // The member's own length is known before copying: refuse what cannot fit.
    if (uint64_t{format::kLocalHeaderSize} + entry.record.compressedSize + 24 > room)
        return QV_E_TOO_LONG;
    return MoveMember(archive, body_, directory_, &entry.record, entry.name, entry.extra,
                      entry.comment);
}

Result StagedArchive::Finish(std::string_view comment) {
    // Sizes that cannot be reported in 32 bits are past the limit; a failed seek is a failure.
    const uint32_t directoryOffset = os::GetFileSize(body_);
    const uint32_t directorySize = os::GetFileSize(directory_);
    if (directoryOffset == os::kInvalidPosition || directorySize == os::kInvalidPosition)
        return QV_E_TOO_LONG;
    if (os::SetFilePointer(body_, 0, os::kFileEnd) != directoryOffset) return QV_E_FILE;
    if (uint64_t{directoryOffset} + directorySize + format::kEndRecordSize + comment.size() >
        kMaxArchiveSize)
        return QV_E_TOO_LONG;
    if (os::SetFilePointer(directory_, 0, os::kFileBegin) == os::kInvalidPosition) return QV_E_FILE;
    QV_TRY(CopyBytes(directory_, body_, static_cast<int32_t>(directorySize)));
    EndRecord end;
    end.entriesOnDisk = end.entriesTotal = static_cast<uint16_t>(members_);
    end.directorySize = directorySize;
    end.directoryOffset = directoryOffset;
    end.commentLength = static_cast<uint16_t>(comment.size());
    QV_TRY(WriteEndRecord(body_, end, comment));
    // Whatever lay behind this point (there is nothing in a fresh file) is not the archive's.
    if (!os::SetEndOfFile(body_)) return QV_E_WRITE;
    DropStagingFile(&directoryName_, &directory_);
    return QV_OK;
}

Result StagedArchive::ReplaceArchive(ArchiveRecord& record, ArchiveHandle* handle) {
    // The body must be closed for the rename on every system.
    if (!os::CloseHandle(body_)) {
        body_ = kInvalidHandle;
        return QV_E_WRITE;
    }
    body_ = kInvalidHandle;
    const std::string target = ExistingSpelling(os::OemToAnsi(record.name));
    const std::string bodyAnsi = os::OemToAnsi(bodyName_);

    // The new archive is no more open to others than the old one was.
    if (!os::CopyAccessRights(target, bodyAnsi)) return QV_E_FILE;
    record.flags &= ~AR_LOCATED;
    FileHandle h = record.handle;
    if (!os::ReleaseHandle(h)) return QV_E_FILE;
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
    if (!replaced || !reopened) return QV_E_FILE;
    return QV_OK;
}

}  // namespace qv
