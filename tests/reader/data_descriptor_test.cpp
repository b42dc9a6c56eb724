// How long a data descriptor is, read from its first bytes.
#include "data_descriptor.h"

#include <gtest/gtest.h>

#include "zip_bytes.h"

namespace {

using readertest::Bytes;

TEST(DataDescriptor, LengthFromItsFirstBytes) {
    qv::CentralRecord r;
    r.flags = 0x0008;
    r.crc = 0x12345678;
    auto head = [](uint32_t a, uint32_t b) {
        Bytes h(24, 0);
        for (int i = 0; i < 4; ++i) {
            h[i] = static_cast<uint8_t>(a >> (8 * i));
            h[4 + i] = static_cast<uint8_t>(b >> (8 * i));
        }
        return h;
    };
    struct {
        uint32_t first, second;
        bool zip64;
        uint32_t length;
    } cases[] = {
        {0x08074B50, 0x12345678, false, 16}, {0x12345678, 0x99, false, 12},
        {0x08074B50, 0x12345678, true, 24},  {0x12345678, 0x99, true, 20},
        // Signed, but the CRC is damaged: the signature still says so.
        {0x08074B50, 0x99, false, 16},
    };
    for (const auto& c : cases) {
        const Bytes h = head(c.first, c.second);
        EXPECT_EQ(qv::DataDescriptorLength(r, c.zip64, h.data(), 24), c.length) << c.first;
    }
    // A CRC that happens to equal the signature: unsigned unless the CRC follows it.
    r.crc = 0x08074B50;
    Bytes h = head(0x08074B50, 0x99);
    EXPECT_EQ(qv::DataDescriptorLength(r, false, h.data(), 24), 12u);
    h = head(0x08074B50, 0x08074B50);
    EXPECT_EQ(qv::DataDescriptorLength(r, false, h.data(), 24), 16u);
    r.flags = 0;
    EXPECT_EQ(qv::DataDescriptorLength(r, false, h.data(), 24), 0u);
}

}  // namespace
