/*
 * Reads, builds and patches the WinZip AES extra field in a ZIP extra area, all little-endian.
 * FindAesField and SetAesFieldMethod walk the same chain of 4-byte ID and size headers. The setter
 * checks its block with FindAesField before patching it. MakeAesBlock writes the layout both of
 * them read.
 */
#include "aes_extra.h"

#include "format_facts.h"

namespace qv {
namespace {

uint16_t Get16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

void Put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

}  // namespace

bool AesField::CrcKept() const { return vendorVersion == format::kAesVendorAe1; }

std::optional<AesField> FindAesField(std::string_view extra) {
    size_t at = 0;
    // extra.size() - at cannot wrap: at only moves past blocks that were shown to fit.
    while (extra.size() - at >= 4) {
        const uint16_t id = Get16(extra, at);
        const uint16_t size = Get16(extra, at + 2);
        // Comparing with what remains, not at + 4 + size, keeps the test free of overflow; a block
        // claiming too much ends the walk.
        if (size > extra.size() - at - 4) break;
        if (id == format::kAesExtraId) {
            // A 0x9901 block of the wrong size ends the search rather than letting it look for a
            // later one.
            if (size != format::kAesExtraDataSize) return std::nullopt;
            const std::string_view data = extra.substr(at + 4, size);
            AesField field;
            // Data layout: version at 0, "AE" at 2, strength at 4, method at 5, seven bytes in
            // all.
            field.vendorVersion = Get16(data, 0);
            field.strength = static_cast<uint8_t>(data[4]);
            field.method = Get16(data, 5);
            const bool known = (field.vendorVersion == format::kAesVendorAe1 ||
                                field.vendorVersion == format::kAesVendorAe2) &&
                               data[2] == 'A' && data[3] == 'E' && field.strength >= 1 &&
                               field.strength <= 3;
            if (!known) return std::nullopt;
            return field;
        }
        at += 4 + size_t{size};
    }
    return std::nullopt;
}

bool SetAesFieldMethod(std::string& extra, uint16_t method) {
    size_t at = 0;
    while (extra.size() - at >= 4) {
        const uint16_t id = Get16(extra, at);
        const uint16_t size = Get16(extra, at + 2);
        if (size > extra.size() - at - 4) break;
        if (id == format::kAesExtraId) {
            // Only the first 0x9901 block is considered; if it is not a valid field, no later one
            // is tried.
            if (!FindAesField(extra.substr(at, 4 + size_t{size}))) return false;
            // The method lies after the 4 header bytes and 5 data bytes, at offsets 9 and 10, low
            // byte first.
            extra[at + 9] = static_cast<char>(method & 0xFF);
            extra[at + 10] = static_cast<char>(method >> 8);
            return true;
        }
        at += 4 + size_t{size};
    }
    return false;
}

std::string MakeAesBlock(const AesField& field) {
    std::string out;
    Put16(out, format::kAesExtraId);
    Put16(out, format::kAesExtraDataSize);
    Put16(out, field.vendorVersion);
    out += 'A';
    out += 'E';
    out += static_cast<char>(field.strength);
    Put16(out, field.method);
    return out;
}

}  // namespace qv
