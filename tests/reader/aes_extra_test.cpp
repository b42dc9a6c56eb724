// WinZip's AES extra field: what counts as a valid field, found among other blocks, and the
// writer's method update.
#include "aes_extra.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Lays out an extra-field block: the 16-bit little-endian id, then the 16-bit little-endian data
// size, then the data. For example, Block(0x9901, 7 bytes) starts 01 99 07 00.
std::string Block(uint16_t id, const std::string& data) {
    std::string out;
    out += static_cast<char>(id & 0xFF);
    out += static_cast<char>(id >> 8);
    out += static_cast<char>(data.size() & 0xFF);
    out += static_cast<char>(data.size() >> 8);
    return out + data;
}

// Lays out the AES field data in 7 bytes: the version as a little-endian 16-bit value (high byte
// 0), the two vendor characters, the strength byte and the 16-bit little-endian method.
std::string Field(uint8_t version, const char* vendor, uint8_t strength, uint16_t method) {
    std::string data;
    data += static_cast<char>(version);
    data += '\0';
    data += vendor;
    data += static_cast<char>(strength);
    data += static_cast<char>(method & 0xFF);
    data += static_cast<char>(method >> 8);
    return data;
}

TEST(AesExtraField, ValidFieldsOnly) {
    const std::string unix = Block(0x5455, std::string(5, '\x01'));
    struct Case {
        const char* what;
        std::string extra;
        bool found;
        uint16_t version;
        uint8_t strength;
        uint16_t method;
    };
    // Only vendor versions 1 and 2, vendor "AE", strengths 1 to 3 and exactly 7 data bytes are
    // accepted. A Unix block whose header claims 2 bytes it lacks swallows the AES block's id and
    // size, so that block is never seen.
    const Case cases[] = {
        {"AE-2 AES-256 deflate", Block(0x9901, Field(2, "AE", 3, 8)), true, 2, 3, 8},
        {"AE-1 AES-128 stored after another block", unix + Block(0x9901, Field(1, "AE", 1, 0)),
         true, 1, 1, 0},
        {"vendor version 3", Block(0x9901, Field(3, "AE", 3, 8)), false, 0, 0, 0},
        {"vendor AX", Block(0x9901, Field(2, "AX", 3, 8)), false, 0, 0, 0},
        {"strength 0", Block(0x9901, Field(2, "AE", 0, 8)), false, 0, 0, 0},
        {"strength 4", Block(0x9901, Field(2, "AE", 4, 8)), false, 0, 0, 0},
        {"data size 8", Block(0x9901, Field(2, "AE", 3, 8) + "x"), false, 0, 0, 0},
        {"block cut short", Block(0x9901, Field(2, "AE", 3, 8)).substr(0, 10), false, 0, 0, 0},
        {"behind a block claiming too much", Block(0x5455, "ab").substr(0, 4) +
                                                 Block(0x9901, Field(2, "AE", 3, 8)),
         false, 0, 0, 0},
        {"none", unix, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto field = qv::FindAesField(c.extra);
        ASSERT_EQ(field.has_value(), c.found) << c.what;
        if (!field) continue;
        EXPECT_EQ(field->vendorVersion, c.version) << c.what;
        EXPECT_EQ(field->strength, c.strength) << c.what;
        EXPECT_EQ(field->method, c.method) << c.what;
        // Among these cases, CrcKept is true exactly when the vendor version is 1.
        EXPECT_EQ(field->CrcKept(), c.version == 1) << c.what;
    }
}

TEST(AesExtraField, MadeAndUpdatedAsFound) {
    // The Unix block takes 4 + 5 = 9 bytes, so MakeAesBlock's output starts at offset 9 and must
    // match the hand-built block byte for byte.
    std::string extra = Block(0x5455, "abcde") + qv::MakeAesBlock({2, 3, 8});
    EXPECT_EQ(extra.substr(9), Block(0x9901, Field(2, "AE", 3, 8)));
    // SetAesFieldMethod changes only the method inside the existing block and leaves the strength
    // alone. It returns false when no AES field is present.
    ASSERT_TRUE(qv::SetAesFieldMethod(extra, 0));
    const auto field = qv::FindAesField(extra);
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->method, 0);
    EXPECT_EQ(field->strength, 3);
    std::string none = Block(0x5455, "abcde");
    EXPECT_FALSE(qv::SetAesFieldMethod(none, 8));
}

}  // namespace
