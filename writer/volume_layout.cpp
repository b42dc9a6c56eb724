#include "volume_layout.h"

#include <algorithm>

#include "format_facts.h"
#include "open_names.h"
#include "os.h"
#include "split_index.h"
#include "volume_change.h"
#include "zip_records.h"

namespace qv {
namespace {

// Copies in steps CopyBytes can count (its count is a signed 32-bit value).
constexpr uint32_t kCopyStep = 0x40000000u;

}  // namespace

bool IsCreatedSet(const ArchiveRecord& record) {
    // Opens by name never give write access to these kinds, so a writable record of one of
    // them was made by Qv4ZipCreateMV.
    return (record.access & os::kGenericWrite) && (record.flags & (AR_MULTI_VOLUME | AR_SPLIT3));
}

Result DirectoryRoom(const std::vector<MemberSource>& sources, const EncodeOptions& options,
                     uint64_t* room) {
    *room = 0;
    for (const MemberSource& source : sources) {
        EncodedMember member;
        QV_TRY(PrepareMember(source, options, &member));
        *room += format::kCentralHeaderSize + member.name.size() + member.extra.size();
    }
    return QV_OK;
}

void VolumeWriter::FollowHandle(const std::string& oldName) {
    // The host goes on naming the set by the handle of the volume now open, and the open-name
    // list names the file now held.
    if (hostHandle_) *hostHandle_ = record_.handle;
    if (oldName != record_.name) {
        RemoveOpenName(oldName);
        (void)AddOpenName(record_.name);
    }
}

Result VolumeWriter::NextVolume() {
    QV_CHECK(record_.diskNumber < format::kLastVolumeNumber, QV_E_WRITE);
    ++record_.diskNumber;
    const std::string oldName = record_.name;
    const Result changed = ChangeVolume(record_, true);
    FollowHandle(oldName);
    QV_TRY(changed);
    // A disk may hold a file of this name from an earlier set: the volume starts empty.
    QV_CHECK(SeekTo(record_.handle, 0) && os::SetEndOfFile(record_.handle), QV_E_WRITE);
    // A volume that can take nothing would only lead to the next one, and the next.
    QV_CHECK(record_.volumeCapacity != 0, QV_E_WRITE);
    return QV_OK;
}

Result VolumeWriter::FirstVolumeAgain() {
    if (record_.diskNumber == 1) {
        QV_CHECK(SeekTo(record_.handle, 0), QV_E_FILE);
        return QV_OK;
    }
    record_.diskNumber = 1;
    const std::string oldName = record_.name;
    const Result changed = ChangeVolume(record_, false);
    FollowHandle(oldName);
    return changed;
}

Result VolumeWriter::Write(const void* data, uint32_t size) {
    QV_CHECK(record_.volumeCapacity >= size, QV_E_WRITE);
    QV_CHECK(os::SetFilePointer(record_.handle, 0, os::kFileEnd) != os::kInvalidPosition,
             QV_E_WRITE);
    QV_CHECK(WriteBytes(record_.handle, data, size) == 0, QV_E_WRITE);
    record_.volumeCapacity -= size;
    return QV_OK;
}

Result VolumeWriter::CopyOnto(FileHandle source, uint32_t size) {
    while (size > 0) {
        if (record_.volumeCapacity == 0) QV_TRY(NextVolume());
        QV_CHECK(os::SetFilePointer(record_.handle, 0, os::kFileEnd) != os::kInvalidPosition,
                 QV_E_WRITE);
        // What fits here goes here, to the last byte; the rest continues on the next volume.
        const uint32_t piece = std::min({size, record_.volumeCapacity, kCopyStep});
        QV_TRY(CopyBytes(source, record_.handle, static_cast<int32_t>(piece)));
        record_.volumeCapacity -= piece;
        size -= piece;
    }
    return QV_OK;
}

Result VolumeWriter::Start(const DirectoryRoomFn& room) {
    QV_CHECK(SeekTo(record_.handle, 0) && os::SetEndOfFile(record_.handle), QV_E_WRITE);
    if (record_.flags & AR_SPANNED) {
        uint8_t marker[4];
        PutLe32(marker, format::kSpanningMarker);
        QV_TRY(Write(marker, sizeof marker));
    } else if (record_.flags & AR_SPLIT12) {
        // The index header's place; the header is written when the set is complete.
        const uint8_t placeholder[kSplitIndexHeaderSize] = {};
        QV_TRY(Write(placeholder, sizeof placeholder));
    }
    if (!(record_.flags & (AR_SPLIT12 | AR_DIRVOLUME))) return QV_OK;
    uint64_t directoryRoom = 0;
    QV_TRY(room(&directoryRoom));
    const uint32_t start = os::GetFileSize(record_.handle);
    QV_CHECK(start != os::kInvalidPosition, QV_E_FILE);
    QV_CHECK(directoryRoom <= record_.volumeCapacity && start + directoryRoom <= 0x7FFFFFFFu,
             QV_E_TOO_MANY);
    QV_CHECK(os::SetFilePointer(record_.handle, static_cast<int32_t>(start + directoryRoom),
                                os::kFileBegin) != os::kInvalidPosition &&
                 os::SetEndOfFile(record_.handle),
             QV_E_WRITE);
    record_.volumeCapacity -= static_cast<uint32_t>(directoryRoom);
    directoryStart_ = start;
    directoryRoom_ = directoryRoom;
    return QV_OK;
}

Result VolumeWriter::Place(FileHandle body, uint32_t start, CentralRecord* record) {
    const uint32_t end = os::GetFileSize(body);
    QV_CHECK(end != os::kInvalidPosition && end >= start, QV_E_FILE);
    // A local header never starts in the last 29 bytes of a disk (readers of spanned sets
    // look for a whole header where a member begins); a split file only needs one byte.
    const uint32_t least = (record_.flags & AR_SPLIT12) ? 1 : format::kLocalHeaderSize;
    if (record_.volumeCapacity < least) QV_TRY(NextVolume());

    const uint32_t at = os::SetFilePointer(record_.handle, 0, os::kFileEnd);
    QV_CHECK(at != os::kInvalidPosition, QV_E_FILE);
    record->diskStart = static_cast<uint16_t>(record_.diskNumber - 1);
    record->localHeaderOffset = at;
    record->localHeaderOffset64 = at;
    record->commentLength = 0;

    QV_CHECK(SeekTo(body, start), QV_E_FILE);
    QV_TRY(CopyOnto(body, end - start));
    QV_CHECK(SeekTo(body, start) && os::SetEndOfFile(body), QV_E_WRITE);
    return QV_OK;
}

Result VolumeWriter::Finish(std::string_view directory, uint32_t memberCount) {
    QV_CHECK(directory.size() < os::kInvalidPosition, QV_E_TOO_LONG);
    const auto directorySize = static_cast<uint32_t>(directory.size());
    const bool roomFirst = (record_.flags & (AR_SPLIT12 | AR_DIRVOLUME)) != 0;
    // The room was counted from the very records the encoder made; never let the directory
    // run into the first member behind it.
    if (roomFirst) QV_CHECK(directorySize <= directoryRoom_, QV_E_TOO_MANY);

    EndRecord end;
    end.entriesOnDisk = end.entriesTotal = static_cast<uint16_t>(memberCount);
    end.directorySize = directorySize;
    if (record_.flags & (AR_SPANNED | AR_DIRVOLUME)) {
        const bool spanned = (record_.flags & AR_SPANNED) != 0;
        const uint64_t needed = spanned ? uint64_t{directorySize} + format::kEndRecordSize
                                        : kFillerRecordSize + format::kEndRecordSize;
        if (record_.volumeCapacity < needed) {
            QV_TRY(NextVolume());
            QV_CHECK(record_.volumeCapacity >= needed, QV_E_WRITE);
        }
        const uint32_t at = os::SetFilePointer(record_.handle, 0, os::kFileEnd);
        QV_CHECK(at != os::kInvalidPosition, QV_E_FILE);
        end.diskNumber = static_cast<uint16_t>(record_.diskNumber - 1);
        if (spanned) {
            // The directory and the end record together on the last disk.
            end.directoryDisk = end.diskNumber;
            end.directoryOffset = at;
            if (directorySize != 0) QV_TRY(Write(directory.data(), directorySize));
        } else {
            // The directory is on the first disk, from offset 0.
            uint8_t filler[kFillerRecordSize];
            EncodeFillerRecord(filler);
            QV_TRY(Write(filler, sizeof filler));
        }
        uint8_t endBytes[format::kEndRecordSize];
        end.signature = format::kEndRecordSignature;
        EncodeEndRecord(end, endBytes);
        QV_TRY(Write(endBytes, sizeof endBytes));
    }
    if (!roomFirst) return QV_OK;

    const uint16_t volumes = record_.diskNumber;
    QV_TRY(FirstVolumeAgain());
    if (record_.flags & AR_DIRVOLUME) {
        QV_CHECK(SeekTo(record_.handle, directoryStart_), QV_E_FILE);
        return directorySize == 0 ? Result(QV_OK)
                                  : WriteBytes(record_.handle, directory.data(), directorySize);
    }
    return WriteSplitIndex(record_.handle, directory, static_cast<uint16_t>(memberCount), volumes,
                           versionInfo_);
}

}  // namespace qv
