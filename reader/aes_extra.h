// aes_extra.h - WinZip's AES extra field (0x9901): how an AES-encrypted member (method 99)
// says which AES it uses and how its data was compressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct AesField {
    uint16_t vendorVersion = 0;  // format::kAesVendorAe1 or kAesVendorAe2
    uint8_t strength = 0;        // 1, 2 or 3: AES-128, -192, -256
    uint16_t method = 0;         // the real compression method

    // AE-2 members store no CRC: their authentication code is the only check.
    bool CrcKept() const;
};

// The field of the first 0x9901 block of extra, walking it block by block; nothing when there
// is none or it is not a valid field (data size 7, vendor version 1 or 2, vendor "AE",
// strength 1-3). The walk ends at a block that claims more bytes than remain.
std::optional<AesField> FindAesField(std::string_view extra);

// The 11-byte block: ID, data size 7, and the field.
std::string MakeAesBlock(const AesField& field);

// Sets the real method of the first valid AES field in extra; false when there is none.
bool SetAesFieldMethod(std::string& extra, uint16_t method);

}  // namespace qv
