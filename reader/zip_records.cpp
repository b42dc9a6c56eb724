/*
 * Converts the zip records between their little-endian byte layouts and the structs the reader
 * works with: Decode and Encode functions work on caller buffers, and the Read and Write functions
 * wrap them with file I/O. A CentralRecord keeps each size and the local header offset twice, in
 * 32 and 64 bits. Decoding copies the 32-bit values into the 64-bit ones, ApplyZip64Field then
 * replaces any that carry the Zip64 marker, and CorrectLocalOffset shifts the offset, so callers
 * apply them in that order. The DirectoryRecord and DirectoryRecordVB conversions copy fields one
 * for one and carry no 64-bit values.
 */
#include "zip_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv {

// The buffer must hold 30 bytes: the last field, the extra length, ends at offset 30. The name and
// extra bytes that follow are not read here.
LocalHeader DecodeLocalHeader(const uint8_t* b) {
    LocalHeader h;
    h.signature = GetLe32(b + 0);
    h.versionNeeded = GetLe16(b + 4);
    h.flags = GetLe16(b + 6);
    h.method = GetLe16(b + 8);
    h.time = GetLe16(b + 10);
    h.date = GetLe16(b + 12);
    h.crc = GetLe32(b + 14);
    h.compressedSize = GetLe32(b + 18);
    h.uncompressedSize = GetLe32(b + 22);
    h.nameLength = GetLe16(b + 26);
    h.extraLength = GetLe16(b + 28);
    return h;
}

void EncodeLocalHeader(const LocalHeader& h, uint8_t* b) {
    PutLe32(b + 0, h.signature);
    PutLe16(b + 4, h.versionNeeded);
    PutLe16(b + 6, h.flags);
    PutLe16(b + 8, h.method);
    PutLe16(b + 10, h.time);
    PutLe16(b + 12, h.date);
    PutLe32(b + 14, h.crc);
    PutLe32(b + 18, h.compressedSize);
    PutLe32(b + 22, h.uncompressedSize);
    PutLe16(b + 26, h.nameLength);
    PutLe16(b + 28, h.extraLength);
}

// Reads only the fixed part. The file is left at the name, so the caller reads nameLength and
// extraLength bytes next.
Result ReadLocalHeader(FileHandle file, LocalHeader* out) {
    uint8_t bytes[format::kLocalHeaderSize];
    QV_CHECK(ReadBytes(file, bytes, sizeof bytes) == sizeof bytes, QV_E_EOF);
    *out = DecodeLocalHeader(bytes);
    return QV_OK;
}

// The signature is always overwritten, so callers may pass a header built by LocalHeaderOf. The
// name is written as name.size() bytes whenever it is not empty, whatever nameLength says. The
// extra is written only when both extraLength and extra are non-zero, so the caller keeps the
// lengths equal to what it passes.
Result WriteLocalHeader(FileHandle file, LocalHeader header, std::string_view name,
                        std::string_view extra) {
    header.signature = format::kLocalHeaderSignature;
    uint8_t bytes[format::kLocalHeaderSize];
    EncodeLocalHeader(header, bytes);
    QV_TRY(WriteBytes(file, bytes, sizeof bytes));
    if (!name.empty()) QV_TRY(WriteBytes(file, name.data(), static_cast<uint32_t>(name.size())));
    if (header.extraLength != 0 && !extra.empty())
        QV_TRY(WriteBytes(file, extra.data(), static_cast<uint32_t>(extra.size())));
    return QV_OK;
}

// Uses the 32-bit sizes, not the 64-bit ones, and leaves the signature as a default-constructed
// header has it, which WriteLocalHeader then sets.
LocalHeader LocalHeaderOf(const CentralRecord& r) {
    LocalHeader h;
    h.versionNeeded = r.versionNeeded;
    h.flags = r.flags;
    h.method = r.method;
    h.time = r.time;
    h.date = r.date;
    h.crc = r.crc;
    h.compressedSize = r.compressedSize;
    h.uncompressedSize = r.uncompressedSize;
    h.nameLength = r.nameLength;
    h.extraLength = r.extraLength;
    return h;
}

// The buffer must hold 46 bytes, up to the end of the local header offset. The 64-bit copies start
// equal to the 32-bit fields, so a record without a Zip64 block needs no further step.
CentralRecord DecodeCentralRecord(const uint8_t* b) {
    CentralRecord r;
    r.signature = GetLe32(b + 0);
    r.versionMadeBy = GetLe16(b + 4);
    r.versionNeeded = GetLe16(b + 6);
    r.flags = GetLe16(b + 8);
    r.method = GetLe16(b + 10);
    r.time = GetLe16(b + 12);
    r.date = GetLe16(b + 14);
    r.crc = GetLe32(b + 16);
    r.compressedSize = GetLe32(b + 20);
    r.uncompressedSize = GetLe32(b + 24);
    r.nameLength = GetLe16(b + 28);
    r.extraLength = GetLe16(b + 30);
    r.commentLength = GetLe16(b + 32);
    r.diskStart = GetLe16(b + 34);
    r.internalAttributes = GetLe16(b + 36);
    r.externalAttributes = GetLe32(b + 38);
    r.localHeaderOffset = GetLe32(b + 42);
    r.compressedSize64 = r.compressedSize;
    r.uncompressedSize64 = r.uncompressedSize;
    r.localHeaderOffset64 = r.localHeaderOffset;
    return r;
}

// Only the first Zip64 block is used. Its values appear in a fixed order (uncompressed size,
// compressed size, offset), and only for fields whose 32-bit value is the marker. For example,
// when only the compressed size is the marker, the block's first 8 bytes become compressedSize64.
void ApplyZip64Field(CentralRecord& r, std::string_view extra) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t at = 0;
    // Extra field blocks: a 2-byte ID and a 2-byte length, then that many bytes.
    while (at + 4 <= extra.size()) {
        const uint16_t id = GetLe16(p + at);
        const size_t length = GetLe16(p + at + 2);
        // A block that claims more bytes than the extra holds is cut at the extra's end, so take
        // never reads past it.
        const size_t end = std::min(extra.size(), at + 4 + length);
        if (id != format::kZip64ExtraId) {
            at = end;
            continue;
        }
        size_t field = at + 4;
        const auto take = [&](uint64_t* value) {
            // A value missing from a short block is skipped, and its 64-bit copy keeps the marker
            // value it was decoded with.
            if (field + 8 > end) return;
            *value = GetLe64(p + field);
            field += 8;
        };
        if (r.uncompressedSize == format::kZip64Marker32) take(&r.uncompressedSize64);
        if (r.compressedSize == format::kZip64Marker32) take(&r.compressedSize64);
        if (r.localHeaderOffset == format::kZip64Marker32) take(&r.localHeaderOffset64);
        // The 32-bit fields are recomputed from the 64-bit ones, so both copies agree after a
        // Zip64 block is applied.
        r.uncompressedSize = Fit32(r.uncompressedSize64);
        r.compressedSize = Fit32(r.compressedSize64);
        r.localHeaderOffset = Fit32(r.localHeaderOffset64);
        return;
    }
}

// Adds the number of bytes by which the archive's offsets are off. With zero, the early return
// leaves both copies exactly as they were.
void CorrectLocalOffset(CentralRecord& r, uint64_t correction) {
    if (correction == 0) return;
    r.localHeaderOffset64 += correction;
    r.localHeaderOffset = Fit32(r.localHeaderOffset64);
}

void EncodeCentralRecord(const CentralRecord& r, uint8_t* b) {
    PutLe32(b + 0, r.signature);
    PutLe16(b + 4, r.versionMadeBy);
    PutLe16(b + 6, r.versionNeeded);
    PutLe16(b + 8, r.flags);
    PutLe16(b + 10, r.method);
    PutLe16(b + 12, r.time);
    PutLe16(b + 14, r.date);
    PutLe32(b + 16, r.crc);
    PutLe32(b + 20, r.compressedSize);
    PutLe32(b + 24, r.uncompressedSize);
    PutLe16(b + 28, r.nameLength);
    PutLe16(b + 30, r.extraLength);
    PutLe16(b + 32, r.commentLength);
    PutLe16(b + 34, r.diskStart);
    PutLe16(b + 36, r.internalAttributes);
    PutLe32(b + 38, r.externalAttributes);
    PutLe32(b + 42, r.localHeaderOffset);
}

// Drops the 64-bit copies. FromDirectoryRecord rebuilds them from the 32-bit fields, so a Zip64
// value above 32 bits does not survive the round trip.
DirectoryRecord ToDirectoryRecord(const CentralRecord& r) {
    DirectoryRecord d;
    d.signature = r.signature;
    d.versionMadeBy = r.versionMadeBy;
    d.versionNeeded = r.versionNeeded;
    d.flags = r.flags;
    d.method = r.method;
    d.time = r.time;
    d.date = r.date;
    d.crc32 = r.crc;
    d.compressedSize = r.compressedSize;
    d.uncompressedSize = r.uncompressedSize;
    d.nameLength = r.nameLength;
    d.extraLength = r.extraLength;
    d.commentLength = r.commentLength;
    d.diskStart = r.diskStart;
    d.internalAttributes = r.internalAttributes;
    d.externalAttributes = r.externalAttributes;
    d.localHeaderOffset = r.localHeaderOffset;
    return d;
}

CentralRecord FromDirectoryRecord(const DirectoryRecord& d) {
    CentralRecord r;
    r.signature = d.signature;
    r.versionMadeBy = d.versionMadeBy;
    r.versionNeeded = d.versionNeeded;
    r.flags = d.flags;
    r.method = d.method;
    r.time = d.time;
    r.date = d.date;
    r.crc = d.crc32;
    r.compressedSize = d.compressedSize;
    r.uncompressedSize = d.uncompressedSize;
    r.nameLength = d.nameLength;
    r.extraLength = d.extraLength;
    r.commentLength = d.commentLength;
    r.diskStart = d.diskStart;
    r.internalAttributes = d.internalAttributes;
    r.externalAttributes = d.externalAttributes;
    r.localHeaderOffset = d.localHeaderOffset;
    r.compressedSize64 = r.compressedSize;
    r.uncompressedSize64 = r.uncompressedSize;
    r.localHeaderOffset64 = r.localHeaderOffset;
    return r;
}

// Copies the same fields grouped by width; no value changes.
DirectoryRecordVB ToDirectoryRecordVB(const DirectoryRecord& d) {
    DirectoryRecordVB v;
    v.signature = d.signature;
    v.crc32 = d.crc32;
    v.compressedSize = d.compressedSize;
    v.uncompressedSize = d.uncompressedSize;
    v.externalAttributes = d.externalAttributes;
    v.localHeaderOffset = d.localHeaderOffset;
    v.versionMadeBy = d.versionMadeBy;
    v.versionNeeded = d.versionNeeded;
    v.flags = d.flags;
    v.method = d.method;
    v.time = d.time;
    v.date = d.date;
    v.nameLength = d.nameLength;
    v.extraLength = d.extraLength;
    v.commentLength = d.commentLength;
    v.diskStart = d.diskStart;
    v.internalAttributes = d.internalAttributes;
    return v;
}

DirectoryRecord FromDirectoryRecordVB(const DirectoryRecordVB& v) {
    DirectoryRecord d;
    d.signature = v.signature;
    d.crc32 = v.crc32;
    d.compressedSize = v.compressedSize;
    d.uncompressedSize = v.uncompressedSize;
    d.externalAttributes = v.externalAttributes;
    d.localHeaderOffset = v.localHeaderOffset;
    d.versionMadeBy = v.versionMadeBy;
    d.versionNeeded = v.versionNeeded;
    d.flags = v.flags;
    d.method = v.method;
    d.time = v.time;
    d.date = v.date;
    d.nameLength = v.nameLength;
    d.extraLength = v.extraLength;
    d.commentLength = v.commentLength;
    d.diskStart = v.diskStart;
    d.internalAttributes = v.internalAttributes;
    return d;
}

// The buffer must hold 56 bytes, up to the end of the directory offset at 48. The
// entries-on-this-disk count at 24 is skipped.
bool DecodeZip64EndRecord(const uint8_t* b, Zip64EndRecord* out) {
    if (GetLe32(b) != format::kZip64EndRecordSignature) return false;
    // Signature, record size (8), versions (2 + 2), this disk's number (4), then the fields
    // kept but for the entries on this disk (8).
    out->directoryDisk = GetLe32(b + 20);
    out->entriesTotal = GetLe64(b + 32);
    out->directorySize = GetLe64(b + 40);
    out->directoryOffset = GetLe64(b + 48);
    return true;
}

// The buffer must hold 16 bytes: signature, the 4-byte disk of the Zip64 end record, then its
// 8-byte offset.
bool DecodeZip64Locator(const uint8_t* b, uint64_t* zip64EndOffset) {
    if (GetLe32(b) != format::kZip64LocatorSignature) return false;
    *zip64EndOffset = GetLe64(b + 8);  // after the disk of the Zip64 end record (4)
    return true;
}

// The buffer must hold the 22 fixed bytes. The comment of commentLength bytes follows and is not
// read here.
EndRecord DecodeEndRecord(const uint8_t* b) {
    EndRecord r;
    r.signature = GetLe32(b + 0);
    r.diskNumber = GetLe16(b + 4);
    r.directoryDisk = GetLe16(b + 6);
    r.entriesOnDisk = GetLe16(b + 8);
    r.entriesTotal = GetLe16(b + 10);
    r.directorySize = GetLe32(b + 12);
    r.directoryOffset = GetLe32(b + 16);
    r.commentLength = GetLe16(b + 20);
    return r;
}

void EncodeEndRecord(const EndRecord& r, uint8_t* b) {
    PutLe32(b + 0, r.signature);
    PutLe16(b + 4, r.diskNumber);
    PutLe16(b + 6, r.directoryDisk);
    PutLe16(b + 8, r.entriesOnDisk);
    PutLe16(b + 10, r.entriesTotal);
    PutLe32(b + 12, r.directorySize);
    PutLe32(b + 16, r.directoryOffset);
    PutLe16(b + 20, r.commentLength);
}

// As with WriteLocalHeader, the signature is forced, and the comment is written only when both
// commentLength and the comment are non-zero.
Result WriteEndRecord(FileHandle file, EndRecord record, std::string_view comment) {
    record.signature = format::kEndRecordSignature;
    uint8_t bytes[format::kEndRecordSize];
    EncodeEndRecord(record, bytes);
    QV_TRY(WriteBytes(file, bytes, sizeof bytes));
    if (record.commentLength != 0 && !comment.empty())
        QV_TRY(WriteBytes(file, comment.data(), static_cast<uint32_t>(comment.size())));
    return QV_OK;
}

// The buffer must hold the 4-byte marker followed by sizeof kFillerText bytes.
void EncodeFillerRecord(uint8_t* bytes) {
    PutLe32(bytes, format::kSpanningMarker);
    std::memcpy(bytes + 4, kFillerText, sizeof kFillerText);
}

// Maps a level code to its method, version needed and flag bits; for example, level 1 gives method
// 8, version 20 and flags 0x0006. A code outside 0 to 9 fails with QV_E_METHOD and leaves out
// untouched.
Result ValuesForLevel(int level, LevelValues* out) {
    // Method, version needed and the deflate option bits (1 and 2) by level code.
    static constexpr LevelValues kTable[10] = {
        {0, 10, 0x0000},   // stored
        {8, 20, 0x0006},   // deflated, fastest
        {8, 20, 0x0004},   // deflated, fast
        {8, 20, 0x0000},   // deflated, normal
        {8, 20, 0x0002},   // deflated, maximum
        {10, 80, 0x0000},  // method 10
        {6, 11, 0x0000},   // imploded
        {11, 80, 0x0000},  // method 11
        {12, 80, 0x0000},  // method 12
        {1, 10, 0x0000},   // shrunk
    };
    QV_CHECK(level >= 0 && level <= 9, QV_E_METHOD);
    *out = kTable[level];
    return QV_OK;
}

// Returns true only when the position reported after the seek equals offset, so a failed or short
// seek reads as false.
bool SeekTo(FileHandle file, uint64_t offset) {
    // All bits set in 32 bits is the system's "invalid position", and the offset of a
    // directory that was not found: it can never be reached.
    if (offset == os::kInvalidPosition || offset > uint64_t{INT64_MAX}) return false;
    // Offsets that fit a signed 32-bit value use the 32-bit call. Larger ones, up to INT64_MAX,
    // take the 64-bit one.
    if (offset <= 0x7FFFFFFF)
        return os::SetFilePointer(file, static_cast<int32_t>(offset), os::kFileBegin) == offset;
    return os::SetFilePointer64(file, static_cast<int64_t>(offset), os::kFileBegin) == offset;
}

}  // namespace qv
