/*
 * Copies members of one archive into another byte for byte and writes their central records to a
 * separate directory file. MoveMember handles one member: it seeks the source to the local header,
 * notes the destination's position, has CopyLocalMember copy the member, then stores that position
 * in the record for WriteCentralRecord. Sizes come from the central record; the local extra field
 * only decides whether descriptor sizes are 8 bytes wide.
 */
#include "member_copy.h"

#include <algorithm>
#include <string>

#include "os.h"

namespace qv {
namespace {

// A zero length writes nothing and accepts any span, so an absent extra field or comment may come
// as an empty view.
Result WritePart(FileHandle file, std::string_view bytes, uint16_t length) {
    if (length == 0) return QV_OK;
    QV_CHECK(bytes.size() >= length, QV_E_WRITE);  // the caller's span is shorter than stated
    return WriteBytes(file, bytes.data(), length);
}

}  // namespace

Result CopyLong(FileHandle source, FileHandle destination, uint64_t count) {
    constexpr uint64_t kPiece = 0x40000000;  // 1 GiB: CopyBytes takes a signed count
    while (count > 0) {
        // Each piece is at most 2^30, so the int32_t cast stays positive. For example, 3.5 GiB
        // goes as three full pieces and one of half a GiB.
        const uint64_t piece = std::min(count, kPiece);
        QV_TRY(CopyBytes(source, destination, static_cast<int32_t>(piece)));
        count -= piece;
    }
    return QV_OK;
}

bool HasZip64Field(std::string_view extra) {
    size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(extra.data() + pos);
        if (GetLe16(p) == format::kZip64ExtraId) return true;
        pos += 4 + size_t{GetLe16(p + 2)};
    }
    return false;
}

uint32_t DataDescriptorLength(const CentralRecord& record, bool zip64, const uint8_t* head,
                              uint32_t headLength) {
    if (!(record.flags & kFlagDataDescriptor)) return 0;
    // CRC and two sizes, 4 or 8 bytes each.
    const uint32_t bare = zip64 ? 20 : 12;
    if (headLength < 4) return bare;
    const bool signature = GetLe32(head) == kDataDescriptorSignature;
    if (!signature) return bare;
    // The signature may be the CRC of an unsigned descriptor: only a CRC behind it settles it.
    const bool crcFirst = GetLe32(head) == record.crc;
    const bool crcSecond = headLength >= 8 && GetLe32(head + 4) == record.crc;
    // Suppose the head starts with the signature and record.crc equals it. If the next 4 bytes are
    // not the CRC too, the result is 12 (or 20), the unsigned length. Otherwise it is 16 (or 24).
    return crcFirst && !crcSecond ? bare : bare + 4;
}

Result CopyLocalMember(FileHandle source, FileHandle destination, const CentralRecord& record) {
    uint8_t bytes[format::kLocalHeaderSize];
    QV_CHECK(ReadBytes(source, bytes, sizeof bytes) == sizeof bytes, QV_E_EOF);
    const LocalHeader h = DecodeLocalHeader(bytes);
    QV_CHECK(h.signature == format::kLocalHeaderSignature, QV_E_NO_DIRECTORY);
    QV_TRY(WriteBytes(destination, bytes, sizeof bytes));

    // Name and extra field as the local header has them (they may differ from the central
    // ones); the extra field tells whether a descriptor holds 8-byte sizes.
    std::string variable(uint32_t{h.nameLength} + h.extraLength, '\0');
    if (!variable.empty()) {
        const auto n = static_cast<uint32_t>(variable.size());
        QV_CHECK(ReadBytes(source, variable.data(), n) == n, QV_E_EOF);
        QV_TRY(WriteBytes(destination, variable.data(), n));
    }
    QV_TRY(CopyLong(source, destination, record.compressedSize));
    if (!(record.flags & kFlagDataDescriptor)) return QV_OK;

    uint8_t descriptor[24];
    // Reads up to 24 bytes, fewer near the end of the file. Reading past the descriptor is
    // harmless because MoveMember seeks the source before each member.
    const uint32_t got = ReadBytes(source, descriptor, sizeof descriptor);
    const bool zip64 = HasZip64Field(std::string_view(variable).substr(h.nameLength));
    const uint32_t length = DataDescriptorLength(record, zip64, descriptor, got);
    QV_CHECK(got >= length, QV_E_EOF);
    return WriteBytes(destination, descriptor, length);
}

Result WriteCentralRecord(FileHandle file, CentralRecord record, std::string_view name,
                          std::string_view extra, std::string_view comment) {
    record.signature = format::kCentralHeaderSignature;
    uint8_t bytes[format::kCentralHeaderSize];
    EncodeCentralRecord(record, bytes);
    QV_TRY(WriteBytes(file, bytes, sizeof bytes));
    QV_TRY(WritePart(file, name, record.nameLength));
    QV_TRY(WritePart(file, extra, record.extraLength));
    return WritePart(file, comment, record.commentLength);
}

Result MoveMember(FileHandle sourceArchive, FileHandle destinationArchive, FileHandle directoryFile,
                  CentralRecord* record, std::string_view name, std::string_view extra,
                  std::string_view comment) {
    QV_CHECK(SeekTo(sourceArchive, record->localHeaderOffset), QV_E_EOF);
    const uint32_t here = os::SetFilePointer(destinationArchive, 0, os::kFileCurrent);
    QV_CHECK(here != os::kInvalidPosition, QV_E_FILE);
    QV_TRY(CopyLocalMember(sourceArchive, destinationArchive, *record));
    // *record changes only after the copy succeeds, so a failed copy leaves the old offset in
    // place.
    record->localHeaderOffset = here;
    return WriteCentralRecord(directoryFile, *record, name, extra, comment);
}

}  // namespace qv
