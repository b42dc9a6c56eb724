/*
 * Reads the file version of a PE executable image from its version resource, with the image held
 * in memory or opened from a path, and finds a version stored in a ZIP extra field. VersionOfImage
 * does all the parsing through a readAt callback, so the same walk serves both sources, and each
 * caller supplies a reader that refuses any range outside the image. The walk goes from the DOS
 * header to the PE and COFF headers, then to the optional header's resource directory and the
 * section table that maps image addresses to file offsets. From there it descends the three-level
 * resource tree to the version block and scans it for the fixed-info signature. Any check that
 * fails ends the walk with QV_E_ACCESS_MODE.
 */
#include "file_version.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_primitives.h"
#include "owned_file.h"
#include "zip_records.h"

namespace qv {
namespace {

// ---- PE image layout -----------------------------------------------------------------------
constexpr uint16_t kDosMagic = 0x5A4D;          // "MZ"
constexpr uint32_t kDosNewHeaderOffset = 0x3C;  // e_lfanew: where the PE header lies
constexpr uint32_t kPeSignature = 0x00004550;   // "PE\0\0"
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kSectionHeaderSize = 40;
// Larger section counts are refused before the section table is allocated and read.
constexpr uint16_t kMaxSections = 96;                 // the loader's own limit
constexpr uint32_t kResourceDirectoryIndex = 2;       // data directory of the resource table
constexpr uint32_t kResourceTypeVersion = 16;         // RT_VERSION
constexpr uint32_t kSubdirectoryBit = 0x80000000u;    // resource entry points at a directory
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;  // VS_FIXEDFILEINFO.dwSignature
constexpr uint32_t kFixedInfoSize = 52;
// The fixed information sits behind the block's header and its key "VS_VERSION_INFO" (wide
// in 32-bit images, narrow in 16-bit ones); looking this far covers both.
constexpr uint32_t kVersionBlockLookahead = 256;

// Maps one section's image addresses to file bytes; only raw bytes count, so an address in a
// section's virtual-only tail is never found.
struct Section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

// Reads the version of an image through readAt(offset, buffer, count) -> bool.
template <typename ReadAt>
Result VersionOfImage(ReadAt readAt, uint8_t out[kFileVersionBytes]) {
    // 64 bytes cover the DOS header up to and including the 4-byte new-header offset at 0x3C.
    uint8_t dos[64];
    QV_CHECK(readAt(0, dos, sizeof dos) && GetLe16(dos) == kDosMagic, QV_E_ACCESS_MODE);
    const uint64_t peOffset = GetLe32(dos + kDosNewHeaderOffset);

    // The signature plus the COFF header; the section count lies 2 bytes into the COFF header and
    // the optional header's size 16 bytes into it.
    uint8_t coff[4 + kCoffHeaderSize];
    QV_CHECK(readAt(peOffset, coff, sizeof coff) && GetLe32(coff) == kPeSignature,
             QV_E_ACCESS_MODE);
    const uint16_t sectionCount = GetLe16(coff + 4 + 2);
    const uint16_t optionalSize = GetLe16(coff + 4 + 16);
    QV_CHECK(sectionCount <= kMaxSections, QV_E_ACCESS_MODE);

    // Optional header: its magic tells where the data directories begin.
    const uint64_t optionalOffset = peOffset + sizeof coff;
    // Zero-filled and capped at 240 bytes; a shorter optional header reads only its declared size,
    // and the check below refuses one too short to hold the resource entry.
    uint8_t optional[240] = {};
    const uint32_t optionalRead = std::min<uint32_t>(optionalSize, sizeof optional);
    QV_CHECK(optionalRead >= 2 && readAt(optionalOffset, optional, optionalRead), QV_E_ACCESS_MODE);
    uint32_t countField = 0, directories = 0;
    // PE32+ widens earlier fields, so the directory-count field and the first data directory both
    // move by 16 bytes: 92 and 96 become 108 and 112.
    switch (GetLe16(optional)) {
        case kOptionalMagicPe32:
            countField = 92, directories = 96;
            break;
        case kOptionalMagicPe32Plus:
            countField = 108, directories = 112;
            break;
        default:
            QV_FAIL(QV_E_ACCESS_MODE);
    }
    // Data directories are 8 bytes each (address, size), so for PE32 the resource entry starts at
    // 96 + 16 = 112; the directory count must exceed 2 for it to exist.
    const uint32_t resourceEntry = directories + 8 * kResourceDirectoryIndex;
    QV_CHECK(optionalRead >= resourceEntry + 8 &&
                 GetLe32(optional + countField) > kResourceDirectoryIndex,
             QV_E_ACCESS_MODE);
    const uint32_t resourceRva = GetLe32(optional + resourceEntry);
    QV_CHECK(resourceRva != 0, QV_E_ACCESS_MODE);

    std::vector<Section> sections(sectionCount);
    // The table follows the optional header at its declared size, not at the number of bytes that
    // were read.
    const uint64_t sectionTable = optionalOffset + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        uint8_t h[kSectionHeaderSize];
        QV_CHECK(readAt(sectionTable + uint64_t{i} * kSectionHeaderSize, h, sizeof h),
                 QV_E_ACCESS_MODE);
        sections[i] = {GetLe32(h + 12), GetLe32(h + 8), GetLe32(h + 16), GetLe32(h + 20)};
    }
    // File offset of count bytes at an address of the loaded image.
    auto fileOffset = [&](uint64_t rva, uint32_t count, uint64_t* offset) {
        // The first section whose raw data holds all count bytes from rva wins; for example, rva
        // 0x2010 in a section at 0x2000 with raw offset 0x800 gives file offset 0x810.
        for (const Section& s : sections) {
            if (rva < s.virtualAddress) continue;
            const uint64_t into = rva - s.virtualAddress;
            if (into + count > s.rawSize) continue;
            *offset = s.rawOffset + into;
            return true;
        }
        return false;
    };
    auto readRva = [&](uint64_t rva, void* buffer, uint32_t count) {
        uint64_t offset = 0;
        return fileOffset(rva, count, &offset) && readAt(offset, buffer, count);
    };

    // Resource tree: type, then name, then language; offsets are relative to its start. At
    // the first level the version type is looked for; at the other two the first entry serves.
    auto findEntry = [&](uint32_t directory, bool byType, uint32_t* target) {
        uint8_t header[16];
        if (!readRva(uint64_t{resourceRva} + directory, header, sizeof header)) return false;
        // Named and id entries are counted together and follow the 16-byte directory header; the
        // sum is taken in 32 bits.
        const uint32_t count = uint32_t{GetLe16(header + 12)} + GetLe16(header + 14);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t entry[8];
            if (!readRva(uint64_t{resourceRva} + directory + 16 + uint64_t{i} * 8, entry, 8))
                return false;
            if (byType && GetLe32(entry) != kResourceTypeVersion) continue;
            *target = GetLe32(entry + 4);
            return true;
        }
        return false;
    };
    uint32_t next = 0;
    // The type and name levels must lead to subdirectories, and the language level to a data entry
    // (top bit clear) whose offset is again relative to the tree's start.
    QV_CHECK(findEntry(0, true, &next) && (next & kSubdirectoryBit), QV_E_ACCESS_MODE);
    QV_CHECK(findEntry(next & ~kSubdirectoryBit, false, &next) && (next & kSubdirectoryBit),
             QV_E_ACCESS_MODE);
    QV_CHECK(findEntry(next & ~kSubdirectoryBit, false, &next) && !(next & kSubdirectoryBit),
             QV_E_ACCESS_MODE);
    uint8_t dataEntry[16];
    QV_CHECK(readRva(uint64_t{resourceRva} + next, dataEntry, sizeof dataEntry), QV_E_ACCESS_MODE);
    const uint32_t dataRva = GetLe32(dataEntry);
    // The data entry's address is an image address, not relative to the tree; only the first 256
    // bytes are read, and a block shorter than the fixed info is refused.
    const uint32_t dataSize = std::min(GetLe32(dataEntry + 4), kVersionBlockLookahead);
    QV_CHECK(dataSize >= kFixedInfoSize, QV_E_ACCESS_MODE);
    uint8_t block[kVersionBlockLookahead];
    QV_CHECK(readRva(dataRva, block, dataSize), QV_E_ACCESS_MODE);

    // The search steps 4 bytes at a time from offset 4 because the key's length and padding differ
    // between image kinds; the whole 52-byte structure must lie within the bytes read.
    for (uint32_t at = 4; at + kFixedInfoSize <= dataSize; at += 4) {
        if (GetLe32(block + at) != kFixedInfoSignature) continue;
        // The version words follow the signature and structure version; each is written most
        // significant byte first, so a high word of 0x00010002 gives out bytes 00 01 00 02.
        const uint32_t high = GetLe32(block + at + 8), low = GetLe32(block + at + 12);
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<uint8_t>(high >> (24 - 8 * i));
            out[4 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
        }
        return QV_OK;
    }
    QV_FAIL(QV_E_ACCESS_MODE);
}

}  // namespace

// Each block has a 2-byte id and a 2-byte little-endian data size. A match needs the 6-byte
// header, whose size field declares 10 data bytes, and a version that is not all zero; otherwise
// the walk moves on to the next block.
bool FindVersionExtra(const uint8_t* extra, size_t length, size_t* offset) {
    static constexpr uint8_t kHeader[6] = {'Q', 'W', 10, 0, 'V', 'X'};
    size_t pos = 0;
    // A block is examined only while at least 14 bytes (4 header plus 10 data) remain; a null
    // extra gives false.
    while (extra && length - pos >= 14) {
        const uint8_t* block = extra + pos;
        if (std::memcmp(block, kHeader, sizeof kHeader) == 0) {
            const uint8_t* version = block + sizeof kHeader;
            if (std::any_of(version, version + kFileVersionBytes, [](uint8_t b) { return b; })) {
                *offset = pos + sizeof kHeader;
                return true;
            }
        }
        // The loop stops once the declared size runs past length, so pos never exceeds length and
        // the subtraction in the loop test cannot wrap.
        pos += 4 + size_t{GetLe16(block + 2)};
        if (pos > length) break;
    }
    return false;
}

Result ReadImageVersion(const uint8_t* image, size_t size, uint8_t out[kFileVersionBytes]) {
    return VersionOfImage(
        [&](uint64_t offset, void* buffer, uint32_t count) {
            // Testing offset against size first and then subtracting keeps offset + count from
            // overflowing.
            if (offset > size || size - offset < count) return false;
            std::memcpy(buffer, image + offset, count);
            return true;
        },
        out);
}

namespace {

// The version of the image open as file.
Result VersionOfFile(const OwnedFile& file, uint8_t out[kFileVersionBytes]) {
    QV_CHECK(file.valid(), QV_E_ACCESS_MODE);
    // The size is read once and every read is checked against it, so no seek passes the end;
    // because each offset is at most size, the 32-bit cast in SeekTo cannot truncate.
    const uint32_t size = os::GetFileSize(file.get());
    QV_CHECK(size != os::kInvalidPosition, QV_E_ACCESS_MODE);
    return VersionOfImage(
        [&](uint64_t offset, void* buffer, uint32_t count) {
            if (offset > size || size - offset < count) return false;
            return SeekTo(file.get(), static_cast<uint32_t>(offset)) &&
                   ReadBytes(file.get(), buffer, count) == count;
        },
        out);
}

}  // namespace

Result ReadFileVersion(std::string_view oemPath, uint8_t out[kFileVersionBytes]) {
    QV_CHECK(!oemPath.empty(), QV_E_BAD_NAME);
    // The file is opened for reading while others may still read or write it; a failed open
    // becomes QV_E_ACCESS_MODE through VersionOfFile's validity check.
    const OwnedFile file(CreateOemFile(oemPath, os::kGenericRead, os::kShareRead | os::kShareWrite,
                                       os::kOpenExisting, 0));
    return VersionOfFile(file, out);
}

Result ReadFileVersionUtf8(std::string_view utf8Path, uint8_t out[kFileVersionBytes],
                           os::NameCase names) {
    QV_CHECK(!utf8Path.empty(), QV_E_BAD_NAME);
    const OwnedFile file(os::CreateFileUtf8(
        utf8Path, os::kGenericRead, os::kShareRead | os::kShareWrite, os::kOpenExisting, 0, names));
    return VersionOfFile(file, out);
}

}  // namespace qv
