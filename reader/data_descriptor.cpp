#include "data_descriptor.h"

#include "format_facts.h"

namespace qv {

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
    if (!(record.flags & format::kFlagDataDescriptor)) return 0;
    // CRC and two sizes, 4 or 8 bytes each.
    const uint32_t bare = zip64 ? 20 : 12;
    if (headLength < 4) return bare;
    const bool signature = GetLe32(head) == format::kDataDescriptorSignature;
    if (!signature) return bare;
    // The signature may be the CRC of an unsigned descriptor: only a CRC behind it settles it.
    const bool crcFirst = GetLe32(head) == record.crc;
    const bool crcSecond = headLength >= 8 && GetLe32(head + 4) == record.crc;
    return crcFirst && !crcSecond ? bare : bare + 4;
}

}  // namespace qv
