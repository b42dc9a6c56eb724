#include "directory_locator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "directory_enumeration.h"
#include "identify.h"
#include "os.h"

namespace qv {
namespace {

constexpr uint64_t kNotFound = 0xFFFFFFFFu;

bool IsSqsEnd(const uint8_t* p) {
    return std::memcmp(p, kSqsEndMagic, 4) == 0;
}
bool IsZipEnd(const uint8_t* p) {
    return GetLe32(p) == format::kEndRecordSignature;
}

// Reads count bytes at offset into bytes: *got the number read (fewer at the end of the
// file). Fails with 105 when the offset lies inside the file and cannot be reached or read.
Result ReadAt(FileHandle file, uint64_t offset, uint8_t* bytes, uint32_t count, uint32_t* got) {
    *got = 0;
    QV_CHECK(SeekTo(file, offset), QV_E_FILE);
    *got = ReadBytes(file, bytes, count);
    // The offset lies inside the file, so nothing read means the read failed.
    QV_CHECK(*got != 0, QV_E_FILE);
    return QV_OK;
}

// True when a central record begins at offset (which must lie inside the file).
Result CentralRecordAt(FileHandle file, uint64_t size, uint64_t offset, bool* there) {
    *there = false;
    if (offset >= size || offset == kNotFound) return QV_OK;
    uint8_t sig[4];
    uint32_t got = 0;
    QV_TRY(ReadAt(file, offset, sig, 4, &got));
    // Fewer than four bytes is a record cut off by the end of the file, no central record.
    *there = got == 4 && GetLe32(sig) == format::kCentralHeaderSignature;
    return QV_OK;
}

// True when the local header of the central record at position stands at its offset moved
// by correction.
Result LocalHeaderAt(FileHandle file, uint64_t size, uint64_t position, uint64_t correction,
                     bool* there) {
    *there = false;
    CentralEntry entry;
    // The archive's own correction is not known yet (0 while locating): the offset is read
    // as stored.
    if (!ReadCentralEntry(file, &position, &entry).ok()) return QV_OK;
    const uint64_t local = entry.record.localHeaderOffset64 + correction;
    if (local >= size || local == kNotFound) return QV_OK;
    uint8_t sig[4];
    uint32_t got = 0;
    QV_TRY(ReadAt(file, local, sig, 4, &got));
    *there = got == 4 && GetLe32(sig) == format::kLocalHeaderSignature;
    return QV_OK;
}

// Where an end record's directory is.
struct DirectoryPlace {
    bool found = false;       // a central record (or an empty directory) is where it says
    bool zip64 = false;       // the place came from a Zip64 end record
    uint64_t offset = 0;      // the first central record, as found in the file
    uint64_t correction = 0;  // bytes in front of the archive its offsets leave out
};

// The Zip64 end record an end record at endOffset leads to through the locator directly
// before it. The locator names the record's offset as the archive counts it; with data in
// front that the offsets leave out, the record is looked for right before the locator
// instead. *found false when there is no Zip64 end record.
Result FindZip64End(FileHandle file, uint64_t endOffset, Zip64EndRecord* out, uint64_t* at,
                    bool* found) {
    *found = false;
    if (endOffset < format::kZip64LocatorSize) return QV_OK;
    uint8_t locator[format::kZip64LocatorSize];
    uint32_t got = 0;
    const uint64_t locatorAt = endOffset - format::kZip64LocatorSize;
    QV_TRY(ReadAt(file, locatorAt, locator, sizeof locator, &got));
    uint64_t stated = 0;
    if (got != sizeof locator || !DecodeZip64Locator(locator, &stated)) return QV_OK;
    const uint64_t behind = locatorAt >= format::kZip64EndRecordSize
                                ? locatorAt - format::kZip64EndRecordSize
                                : kNotFound;
    for (const uint64_t candidate : {stated, behind}) {
        if (candidate == kNotFound || candidate >= locatorAt) continue;
        uint8_t record[format::kZip64EndRecordSize];
        QV_TRY(ReadAt(file, candidate, record, sizeof record, &got));
        if (got == sizeof record && DecodeZip64EndRecord(record, out)) {
            *at = candidate;
            *found = true;
            return QV_OK;
        }
    }
    return QV_OK;
}

// Finds the directory of the ZIP end record at endOffset. Its offset is taken from the Zip64
// end record when there is one, else from the end record. When no central record stands
// there but one stands where the directory must begin to end right before the (Zip64) end
// record, the archive has data in front of it that its offsets leave out, and the
// difference corrects every offset (as Info-ZIP's unzip reads such archives). A directory
// larger than the file is no directory.
Result PlaceDirectory(FileHandle file, uint64_t size, uint64_t endOffset, const uint8_t* end,
                      DirectoryPlace* place) {
    *place = DirectoryPlace{};
    const uint16_t entries = GetLe16(end + 10);
    uint64_t dirSize = GetLe32(end + 12);
    uint64_t dirOffset = GetLe32(end + 16);
    uint64_t dirEnd = endOffset;  // where the directory ends when nothing lies between
    Zip64EndRecord zip64;
    uint64_t zip64At = 0;
    bool isZip64 = false;
    QV_TRY(FindZip64End(file, endOffset, &zip64, &zip64At, &isZip64));
    if (isZip64) {
        place->zip64 = true;
        dirSize = zip64.directorySize;
        dirOffset = zip64.directoryOffset;
        dirEnd = zip64At;
    }
    place->offset = dirOffset;
    if (dirSize >= size) return QV_OK;
    bool there = false;
    QV_TRY(CentralRecordAt(file, size, dirOffset, &there));
    if (there) {
        place->found = true;
        return QV_OK;
    }
    if (dirSize <= dirEnd && dirEnd - dirSize > dirOffset) {
        const uint64_t real = dirEnd - dirSize;
        const uint64_t correction = real - dirOffset;
        QV_TRY(CentralRecordAt(file, size, real, &there));
        // The correction must hold for the members too: the first record's local header
        // is where the corrected offset says. An end record that merely points wrong (at a
        // local header, say) is left as it is.
        if (there) QV_TRY(LocalHeaderAt(file, size, real, correction, &there));
        // An archive without members has no central record to point at: its empty directory
        // ends where the (Zip64) end record begins.
        const bool empty = dirSize == 0 && (isZip64 ? zip64.entriesTotal == 0 : entries == 0);
        if (there || empty) {
            place->found = true;
            place->offset = real;
            place->correction = correction;
            return QV_OK;
        }
    }
    // A streaming writer may mark the offset as kept in a Zip64 end record that it never
    // wrote (Info-ZIP's zip -fz to a pipe): the directory is where it must be, and the
    // members' own offsets stand.
    if (!isZip64 && dirOffset == format::kZip64Marker32 && dirSize <= dirEnd) {
        QV_TRY(CentralRecordAt(file, size, dirEnd - dirSize, &there));
        if (there) {
            place->found = true;
            place->offset = dirEnd - dirSize;
        }
        return QV_OK;
    }
    // An empty directory where the end record says it is.
    if (dirSize == 0 && dirOffset == dirEnd && (isZip64 ? zip64.entriesTotal == 0 : entries == 0))
        place->found = true;
    return QV_OK;
}

}  // namespace

FileHandle DirectoryFile(const ArchiveRecord& record) {
    return (record.flags & (AR_LISTED | AR_SALVAGED)) ? record.listingHandle : record.handle;
}

Result CheckDirectoryAccess(const ArchiveRecord& record) {
    QV_CHECK(!((record.flags & AR_LISTED) && (record.access & os::kGenericWrite)),
             QV_E_ACCESS_MODE);
    return QV_OK;
}

Result CheckDirectoryFound(const ArchiveRecord& record) {
    QV_CHECK(record.endOffset != kNotFound, QV_E_NO_DIRECTORY);
    return QV_OK;
}

Result LocateDirectory(FileHandle archive, uint64_t* dirOffsetOut, uint64_t* endOffsetOut) {
    ArchiveRecord* rec = nullptr;
    QV_TRY(FindArchive(archive, &rec));
    rec->flags &= ~(AR_LOCATED | AR_ZIP64);
    rec->offsetCorrection = 0;
    QV_TRY(CheckDirectoryAccess(*rec));
    const FileHandle file = DirectoryFile(*rec);
    const bool sqs = (rec->flags & AR_SQS) != 0;

    const uint64_t size = os::SetFilePointer64(file, 0, os::kFileEnd);
    QV_CHECK(size != os::kInvalidPosition64, QV_E_FILE);
    const uint32_t tail = sqs ? kSqsEndRecordSize : format::kEndRecordSize;
    QV_CHECK(size >= tail, QV_E_NO_DIRECTORY);

    uint64_t endOffset = kNotFound, dirOffset = kNotFound;
    uint8_t endBytes[format::kEndRecordSize] = {};
    bool found = false;
    DirectoryPlace place;

    // The usual case: the end record closes the file (no archive comment).
    QV_CHECK(SeekTo(file, size - tail) && ReadBytes(file, endBytes, tail) == tail, QV_E_FILE);
    bool closing = sqs ? IsSqsEnd(endBytes) : IsZipEnd(endBytes);
    DirectoryPlace closingPlace;
    if (closing && !sqs) {
        QV_TRY(PlaceDirectory(file, size, size - tail, endBytes, &closingPlace));
        // A record that claims a comment it does not have, or leads to no directory, may be
        // the tail of the real end record's comment: the search below decides, and this
        // record is the fallback when it finds nothing.
        if (GetLe16(endBytes + 20) != 0 || !closingPlace.found) closing = false;
    }
    if (closing) {
        found = true;
        endOffset = size - tail;
        dirOffset = 0;
        if (!sqs) {
            // The record is taken even when its directory is not where it says: the first
            // read there reports that.
            place = closingPlace;
            dirOffset = place.offset;
        }
    } else {
        // A comment or trailing data follows the end record: search the longest stretch a
        // comment can take, nearest to its start first.
        const auto window = static_cast<uint32_t>(
            std::min<uint64_t>(size, sqs ? kSqsSearchWindow : kZipSearchWindow));
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[window]);
        QV_CHECK(buffer, QV_E_MEMORY);
        const uint64_t base = size - window;
        QV_CHECK(SeekTo(file, base) && ReadBytes(file, buffer.get(), window) == window, QV_E_FILE);
        // A hit counts only when its directory is found (an SQS hit always counts).
        const auto tryHit = [&](uint32_t pos) -> Result {
            const uint8_t* p = buffer.get() + pos;
            if (!sqs) QV_TRY(PlaceDirectory(file, size, base + pos, p, &place));
            if (sqs || place.found) {
                std::memcpy(endBytes, p, tail);
                found = true;
                endOffset = base + pos;
                dirOffset = sqs ? 0 : place.offset;
            }
            return QV_OK;
        };
        // An end record whose comment reaches exactly to the end of the file is the archive's
        // own, and is taken before any other (nearest the end first): an end record earlier
        // in the window, inside the data of a member that is itself a ZIP file, would
        // otherwise stand in for it.
        if (!sqs) {
            Result failed = QV_OK;  // a read failure ends the search with its code
            EndRecordEndingTail(buffer.get(), window, [&](const uint8_t* p) {
                failed = tryHit(static_cast<uint32_t>(p - buffer.get()));
                return found || !failed.ok();
            });
            QV_TRY(failed);
        }
        for (uint32_t pos = 0; !found && pos + tail < window; ++pos) {
            const uint8_t* p = buffer.get() + pos;
            if (sqs ? IsSqsEnd(p) : IsZipEnd(p)) QV_TRY(tryHit(pos));
        }
        if (!found && !sqs && IsZipEnd(buffer.get() + window - tail)) {
            std::memcpy(endBytes, buffer.get() + window - tail, tail);
            found = true;
            endOffset = size - tail;
            place = closingPlace;
            dirOffset = place.offset;
        }
    }

    if (found && sqs) {
        QV_CHECK(GetLe16(endBytes + 4) <= kSqsHighestVersion, QV_E_VERSION);
        QV_CHECK(GetLe32(endBytes + 8) >= kSqsEndRecordSize, QV_E_NO_DIRECTORY);
    }
    rec->dirOffset = dirOffset;
    rec->endOffset = endOffset;
    rec->flags |= AR_LOCATED;
    if (found && !sqs) {
        rec->offsetCorrection = place.correction;
        if (place.zip64) rec->flags |= AR_ZIP64;
    }
    if (dirOffsetOut) *dirOffsetOut = dirOffset;
    if (endOffsetOut) *endOffsetOut = endOffset;
    return QV_OK;
}

Result ReadMemberCount(FileHandle archive, uint64_t* count) {
    *count = 0;
    EndRecord end;
    QV_TRY(ReadEndRecord(archive, &end, nullptr, 0));
    *count = end.entriesTotal;
    const ArchiveRecord* rec = FindArchive(archive);
    if (!rec || !(rec->flags & AR_ZIP64)) return QV_OK;
    Zip64EndRecord zip64;
    uint64_t at = 0;
    bool found = false;
    QV_TRY(FindZip64End(DirectoryFile(*rec), rec->endOffset, &zip64, &at, &found));
    if (found) *count = zip64.entriesTotal;
    return QV_OK;
}

Result ReadEndRecord(FileHandle archive, EndRecord* out, char* comment, uint16_t commentSize) {
    if (comment && commentSize != 0) comment[0] = '\0';
    ArchiveRecord* rec = nullptr;
    QV_TRY(FindArchive(archive, &rec));
    if (!(rec->flags & AR_LOCATED)) QV_TRY(LocateDirectory(archive));
    QV_TRY(CheckDirectoryFound(*rec));
    const FileHandle file = DirectoryFile(*rec);
    QV_CHECK(SeekTo(file, rec->endOffset), QV_E_FILE);
    uint8_t bytes[format::kEndRecordSize];
    QV_CHECK(ReadBytes(file, bytes, sizeof bytes) == sizeof bytes, QV_E_EOF);
    *out = DecodeEndRecord(bytes);
    if (out->commentLength == 0 || comment == nullptr) return QV_OK;

    // The whole comment when the buffer is larger than it, else size - 1 bytes.
    const uint32_t want = commentSize > out->commentLength
                              ? out->commentLength
                              : (commentSize == 0 ? 0u : commentSize - 1u);
    bool cut = want < out->commentLength;
    if (want != 0) {
        std::string oem(want, '\0');
        QV_CHECK(ReadBytes(file, oem.data(), want) == want, QV_E_EOF);
        if (!os::CopyAnsiCut(os::OemToAnsi(oem), comment, commentSize)) cut = true;
    } else if (commentSize != 0) {
        comment[0] = '\0';
    }
    return cut ? QV_E_TOO_LONG : QV_OK;
}

}  // namespace qv
