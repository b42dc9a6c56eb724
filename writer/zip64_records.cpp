/*
 * Decides, against one process-wide set of limits, which sizes, offsets and counts overflow their
 * plain fields, and builds the Zip64 records that then hold them. Field32 gives every 32-bit field
 * either the value or the Zip64 marker, so the plain field and the Zip64 field always agree on
 * which values moved. PrepareCentralRecord strips any Zip64 block already in an extra field and
 * appends a new one holding only the overflowing values. NeedsZip64End, WriteZip64End and
 * FillEndRecord make the same choice for the archive's end.
 */
#include "zip64_records.h"

#include <algorithm>

#include "byte_order.h"
#include "format_facts.h"

namespace qv {
namespace {

// Every overflow test reads these limits, so a test that swaps them changes the result of all
// later calls until it restores them.
Zip64Limits g_limits;

constexpr uint32_t kZip64FieldHeader = 4;
constexpr uint16_t kLocalZip64FieldData = 16;
// The end record's size field counts only what follows it, leaving out the 4-byte signature and
// the 8-byte size field itself.
constexpr uint64_t kZip64EndRecordRest = format::kZip64EndRecordSize - 12;

// With the default limit 0xFFFFFFFE, a value of 0xFFFFFFFF already overflows, so a plain field
// never holds a real value equal to the marker.
uint32_t Field32(uint64_t v) {
    return OverflowsField(v) ? format::kZip64Marker32 : static_cast<uint32_t>(v);
}

}  // namespace

const Zip64Limits& CurrentZip64Limits() { return g_limits; }

Zip64Limits SetZip64LimitsForTesting(const Zip64Limits& limits) {
    // The previous limits are returned so a test can put them back when it is done.
    const Zip64Limits before = g_limits;
    g_limits = limits;
    return before;
}

bool OverflowsField(uint64_t v) { return v > g_limits.value; }
bool OverflowsCount(uint64_t count) { return count > g_limits.count; }

void SetSizes(CentralRecord& r, uint64_t compressed, uint64_t uncompressed) {
    r.compressedSize64 = compressed;
    r.uncompressedSize64 = uncompressed;
    r.compressedSize = Field32(compressed);
    r.uncompressedSize = Field32(uncompressed);
}

void SetLocalOffset(CentralRecord& r, uint64_t offset) {
    r.localHeaderOffset64 = offset;
    r.localHeaderOffset = Field32(offset);
}

std::string WithoutZip64Field(std::string_view extra) {
    std::string out;
    size_t at = 0;
    // Each pass reads a 4-byte block header (id, then data length) and skips past the whole block.
    while (at + kZip64FieldHeader <= extra.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(extra.data() + at);
        // A block that claims more bytes than remain ends at the end of the extra field: in a
        // 10-byte extra field, a block at 0 claiming 20 bytes covers all 10.
        const size_t end = std::min(extra.size(), at + kZip64FieldHeader + GetLe16(p + 2));
        if (GetLe16(p) != format::kZip64ExtraId) out.append(extra.substr(at, end - at));
        at = end;
    }
    // Bytes too few for a block header travel on as they were.
    out.append(extra.substr(at));
    return out;
}

Result PrepareCentralRecord(CentralRecord* r, std::string_view extra, std::string* outExtra,
                            bool* zip64) {
    std::string values;
    // The values go in the fixed order uncompressed size, compressed size, local header offset,
    // and a value is present only when it overflows.
    if (OverflowsField(r->uncompressedSize64)) AppendLe64(values, r->uncompressedSize64);
    if (OverflowsField(r->compressedSize64)) AppendLe64(values, r->compressedSize64);
    if (OverflowsField(r->localHeaderOffset64)) AppendLe64(values, r->localHeaderOffset64);
    r->uncompressedSize = Field32(r->uncompressedSize64);
    r->compressedSize = Field32(r->compressedSize64);
    r->localHeaderOffset = Field32(r->localHeaderOffset64);
    *zip64 = !values.empty();
    // An extra field without a Zip64 field is kept byte for byte.
    const bool hadField = extra.size() != WithoutZip64Field(extra).size();
    if (!*zip64 && !hadField) {
        outExtra->assign(extra);
    } else {
        *outExtra = WithoutZip64Field(extra);
        if (*zip64) {
            AppendLe16(*outExtra, format::kZip64ExtraId);
            AppendLe16(*outExtra, static_cast<uint16_t>(values.size()));
            outExtra->append(values);
            // The version needed is only raised, never lowered.
            if (r->versionNeeded < kVersionZip64) r->versionNeeded = kVersionZip64;
        }
    }
    QV_CHECK(outExtra->size() <= 0xFFFF, QV_E_TOO_LONG);
    r->extraLength = static_cast<uint16_t>(outExtra->size());
    return QV_OK;
}

std::string LocalZip64Field(uint64_t uncompressed, uint64_t compressed) {
    std::string out;
    AppendLe16(out, format::kZip64ExtraId);
    AppendLe16(out, kLocalZip64FieldData);
    AppendLe64(out, uncompressed);
    AppendLe64(out, compressed);
    return out;
}

bool NeedsZip64End(const DirectoryEnd& d) {
    return d.membersUseZip64 || OverflowsCount(d.entries) || OverflowsField(d.size) ||
           OverflowsField(d.offset);
}

Result WriteZip64End(FileHandle file, const DirectoryEnd& d, uint64_t at) {
    // The array starts zeroed, so the disk numbers that are not written stay 0.
    uint8_t b[format::kZip64EndRecordSize + format::kZip64LocatorSize] = {};
    PutLe32(b, format::kZip64EndRecordSignature);
    PutLe64(b + 4, kZip64EndRecordRest);  // the record's size after this field
    PutLe16(b + 12, kVersionZip64);       // made by (MS-DOS, 4.5)
    PutLe16(b + 14, kVersionZip64);       // needed
    // Disk numbers (16, 20) are 0: one disk.
    PutLe64(b + 24, d.entries);
    PutLe64(b + 32, d.entries);
    PutLe64(b + 40, d.size);
    PutLe64(b + 48, d.offset);
    uint8_t* locator = b + format::kZip64EndRecordSize;
    PutLe32(locator, format::kZip64LocatorSignature);
    // The disk holding the Zip64 end record (4 bytes, 0), its offset, the number of disks.
    PutLe64(locator + 8, at);
    // The total number of disks is 1.
    PutLe32(locator + 16, 1);
    return WriteBytes(file, b, sizeof b);
}

void FillEndRecord(const DirectoryEnd& d, EndRecord* end) {
    const uint16_t count =
        OverflowsCount(d.entries) ? format::kZip64Marker16 : static_cast<uint16_t>(d.entries);
    end->entriesOnDisk = end->entriesTotal = count;
    end->directorySize = Field32(d.size);
    end->directoryOffset = Field32(d.offset);
}

}  // namespace qv
