// zip_builder.h - ZIP archives built byte by byte, for every test that needs one.
//
// Every record is written field by field from a description of its members, so a test can make
// exactly the archive it needs, well-formed or broken in one chosen place, and find the parts it
// wants to break afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "test_support.h"

namespace qvtest {

// One member as it is to be stored.
struct ZipMember {
    std::string name;  // stored bytes (OEM)
    Bytes data;        // stored as is: already compressed or encrypted when method and flags say so
    std::string extra;
    std::string comment;
    uint16_t versionMadeBy = 20;  // MS-DOS
    uint16_t versionNeeded = 10;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = (4 << 11) | (5 << 5) | 3;             // 04:05:06
    uint16_t date = ((2001 - 1980) << 9) | (2 << 5) | 3;  // 2001-02-03
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0x20;
    // The recorded CRC-32 and uncompressed size; by default those of data, for a stored member.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> size;
    // The compressed size the central record claims; by default data's size, as the local one.
    std::optional<uint32_t> centralCompressedSize;
};

// A whole archive and where its parts lie.
struct ZipArchive {
    Bytes bytes;
    std::vector<uint32_t> localOffsets;    // one per member
    std::vector<uint32_t> centralOffsets;  // one per member
    uint32_t dirOffset = 0;
    uint32_t endOffset = 0;
};

// Local headers with their data, then the central directory and the end record (one disk, no
// data descriptors), after `prefix` (a self-extractor's stub, say). Offsets are those in the
// whole file.
inline ZipArchive BuildZipArchive(const std::vector<ZipMember>& members,
                                  const std::string& archiveComment = "",
                                  const Bytes& prefix = {}) {
    ZipArchive a;
    a.bytes = prefix;
    Bytes& z = a.bytes;
    auto fixedFields = [&z](const ZipMember& m, uint32_t compressedSize) {
        Put16(z, m.versionNeeded), Put16(z, m.flags), Put16(z, m.method);
        Put16(z, m.time), Put16(z, m.date);
        Put32(z, m.crc.value_or(Crc32(m.data)));
        Put32(z, compressedSize);
        Put32(z, m.size.value_or(static_cast<uint32_t>(m.data.size())));
        Put16(z, static_cast<uint32_t>(m.name.size())),
            Put16(z, static_cast<uint32_t>(m.extra.size()));
    };
    for (const ZipMember& m : members) {
        a.localOffsets.push_back(static_cast<uint32_t>(z.size()));
        Put32(z, 0x04034B50);  // local file header
        fixedFields(m, static_cast<uint32_t>(m.data.size()));
        PutText(z, m.name);
        PutText(z, m.extra);
        z.insert(z.end(), m.data.begin(), m.data.end());
    }
    a.dirOffset = static_cast<uint32_t>(z.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        a.centralOffsets.push_back(static_cast<uint32_t>(z.size()));
        Put32(z, 0x02014B50);  // central directory file header
        Put16(z, m.versionMadeBy);
        fixedFields(m, m.centralCompressedSize.value_or(static_cast<uint32_t>(m.data.size())));
        Put16(z, static_cast<uint32_t>(m.comment.size()));
        Put16(z, 0), Put16(z, m.internalAttributes);  // disk, internal attributes
        Put32(z, m.externalAttributes), Put32(z, a.localOffsets[i]);
        PutText(z, m.name);
        PutText(z, m.extra);
        PutText(z, m.comment);
    }
    a.endOffset = static_cast<uint32_t>(z.size());
    Put32(z, 0x06054B50);  // end of central directory
    Put16(z, 0), Put16(z, 0);
    Put16(z, static_cast<uint32_t>(members.size())),
        Put16(z, static_cast<uint32_t>(members.size()));
    Put32(z, a.endOffset - a.dirOffset), Put32(z, a.dirOffset);
    Put16(z, static_cast<uint32_t>(archiveComment.size()));
    PutText(z, archiveComment);
    return a;
}

// Just the bytes of BuildZipArchive.
inline Bytes BuildZipBytes(const std::vector<ZipMember>& members,
                           const std::string& archiveComment = "") {
    return BuildZipArchive(members, archiveComment).bytes;
}

}  // namespace qvtest
