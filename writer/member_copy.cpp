/*
 * Copies one existing member byte for byte from a source archive into a destination file,
 * optionally giving its local header a new name and extra flags, and builds central directory
 * records into a string. The local header's own name and extra field are read first. The data
 * length comes from the central record, and any data descriptor behind the data is copied too.
 * AppendCentralRecord leaves the directory unchanged when any part fails.
 */
#include "member_copy.h"

#include "data_descriptor.h"
#include "format_facts.h"
#include "path_parts.h"

namespace qv {
namespace {

// A rewritten local header keeps names shorter than a path and extra fields that fit a
// member buffer.
constexpr uint16_t kLongestRewrittenExtra = 8192;

// Appends exactly `length` bytes of the span. A zero length appends nothing, even when the span is
// empty.
Result AppendPart(std::string* out, std::string_view bytes, uint16_t length) {
    if (length == 0) return QV_OK;
    QV_CHECK(bytes.size() >= length, QV_E_WRITE);  // the caller's span is shorter than stated
    out->append(bytes.data(), length);
    return QV_OK;
}

}  // namespace

Result CopyLocalMember(FileHandle source, FileHandle destination, const CentralRecord& record,
                       const std::string_view* newName, uint16_t addFlags) {
    uint8_t fixed[format::kLocalHeaderSize];
    QV_CHECK(ReadBytes(source, fixed, sizeof fixed) == sizeof fixed, QV_E_EOF);
    LocalHeader h = DecodeLocalHeader(fixed);
    QV_CHECK(h.signature == format::kLocalHeaderSignature, QV_E_NO_DIRECTORY);
    // The limits are checked before anything is written, so an oversized header gives -18 with the
    // destination untouched.
    if (newName)
        QV_CHECK(h.nameLength < kMaxPath && h.extraLength <= kLongestRewrittenExtra,
                 QV_E_TOO_LONG);

    // Name and extra field as the local header has them (they may differ from the central
    // ones); the extra field tells whether a descriptor holds 8-byte sizes.
    std::string variable(uint32_t{h.nameLength} + h.extraLength, '\0');
    if (!variable.empty()) {
        const auto n = static_cast<uint32_t>(variable.size());
        QV_CHECK(ReadBytes(source, variable.data(), n) == n, QV_E_EOF);
    }
    // The local extra field follows the name and may differ from the central one. It is kept so
    // its Zip64 field still decides the descriptor's size form.
    const std::string_view extra = std::string_view(variable).substr(h.nameLength);
    if (newName) {
        // Only the name length and flags change. The extra field is written back as read, so
        // extraLength stays valid.
        h.nameLength = static_cast<uint16_t>(newName->size());
        h.flags |= addFlags;
        EncodeLocalHeader(h, fixed);
        QV_TRY(WriteBytes(destination, fixed, sizeof fixed));
        if (!newName->empty())
            QV_TRY(WriteBytes(destination, newName->data(), static_cast<uint32_t>(newName->size())));
        if (!extra.empty())
            QV_TRY(WriteBytes(destination, extra.data(), static_cast<uint32_t>(extra.size())));
    } else {
        QV_TRY(WriteBytes(destination, fixed, sizeof fixed));
        if (!variable.empty())
            QV_TRY(WriteBytes(destination, variable.data(), static_cast<uint32_t>(variable.size())));
    }
    // The central record's size is used because a piped member's local header may state 0.
    QV_TRY(CopyLong(source, destination, record.compressedSize64));
    if (!(record.flags & format::kFlagDataDescriptor)) return QV_OK;

    // 24 bytes is signature, CRC and two 8-byte sizes. The read may be short near the end of file,
    // so DataDescriptorLength decides how many bytes belong to the member.
    uint8_t descriptor[24];
    const uint32_t got = ReadBytes(source, descriptor, sizeof descriptor);
    const uint32_t length = DataDescriptorLength(record, HasZip64Field(extra), descriptor, got);
    QV_CHECK(got >= length, QV_E_EOF);
    return WriteBytes(destination, descriptor, length);
}

Result AppendCentralRecord(std::string* directory, CentralRecord record, std::string_view name,
                           std::string_view extra, std::string_view comment) {
    record.signature = format::kCentralHeaderSignature;
    uint8_t bytes[format::kCentralHeaderSize];
    EncodeCentralRecord(record, bytes);
    // If any part is short, the directory is resized back to this size, so no partial record
    // remains.
    const size_t before = directory->size();
    directory->append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    Result r = AppendPart(directory, name, record.nameLength);
    if (r.ok()) r = AppendPart(directory, extra, record.extraLength);
    if (r.ok()) r = AppendPart(directory, comment, record.commentLength);
    if (!r.ok()) directory->resize(before);
    return r;
}

}  // namespace qv
