// Decoding a member whose compressed bytes are already in memory (read with its local header)
// gives exactly what decoding it from the archive file gives: the same bytes, CRC and result,
// across chunk boundaries and for damaged data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction_harness.h"
#include "member_decoder.h"
#include "os.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;
namespace os = qv::os;

// Each decoding run yields a result code, a CRC and the output file's bytes; the test compares all
// three between the memory path and the file path.
struct Decoded {
    qv::Result result;
    uint32_t crc = 0;
    Bytes output;
};

// Writes `packed` to packed.bin and decodes it into out.bin, which is created anew on every call
// so no earlier run's output remains. Both paths get the same count, size, method and trailing
// arguments, so only the source of the compressed bytes differs.
Decoded DecodeBoth(const ScratchDir& dir, const Bytes& packed, uint32_t size, qv::MethodCode method,
                   bool fromMemory) {
    const std::string in = dir.file("packed.bin"), out = dir.file("out.bin");
    qvtest::WriteFile(in, packed);
    const os::FileHandle archive =
        os::CreateFile(in, os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
    const os::FileHandle output =
        os::CreateFile(out, os::kGenericReadWrite, os::kShareNone, os::kCreateAlways, 0);
    // These are EXPECT rather than ASSERT because gtest's ASSERT macros need a void function, and
    // this one returns a value.
    EXPECT_NE(archive, os::kInvalidHandle);
    EXPECT_NE(output, os::kInvalidHandle);
    Decoded d;
    const auto count = static_cast<int32_t>(packed.size());
    d.result =
        fromMemory
            ? qv::DecodeMemberToFile(packed.data(), output, count, size, method, 0, &d.crc, false)
            : qv::DecodeMemberToFile(archive, output, count, size, method, 0, &d.crc, false);
    // Both handles are closed before out.bin is read back.
    os::CloseHandle(archive);
    os::CloseHandle(output);
    d.output = qvtest::ReadFile(out);
    return d;
}

TEST(PackedMember, MemoryAndFileDecodeAlike) {
    ScratchDir dir;
    // 200000 bytes in 65520-byte chunks is three full chunks plus 3440 bytes.
    const Bytes text = qvtest::TextBytes(200000, 3);  // several 65520-byte chunks either way
    const Bytes small = Text("a small member");
    Bytes noise(150000);
    uint32_t x = 12345;
    // A fixed linear congruential sequence keeps only its top byte. The result is repeatable and
    // deflates poorly.
    for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    struct Case {
        const char* what;
        Bytes packed;
        uint32_t size;
        qv::MethodCode method;
    };
    // The cases are one chunk exactly (65520 bytes) and three chunks (150000 = 2 × 65520 + 18960),
    // so reads stop on and past a boundary.
    std::vector<Case> cases = {
        {"stored, small", small, static_cast<uint32_t>(small.size()), qv::kCodeStored},
        {"stored, 65520 bytes", Bytes(text.begin(), text.begin() + 65520), 65520, qv::kCodeStored},
        {"stored, three chunks", noise, static_cast<uint32_t>(noise.size()), qv::kCodeStored},
    };
#ifdef QV_HAVE_ZLIB
    // Flipping one middle byte may give any result. The only check is that memory and file
    // decoding agree on it.
    Bytes damaged = Deflate(text);
    damaged[damaged.size() / 2] ^= 0xFF;
    cases.push_back({"deflated text", Deflate(text), static_cast<uint32_t>(text.size()),
                     qv::kCodeDeflateNormal});
    cases.push_back({"deflated noise", Deflate(noise), static_cast<uint32_t>(noise.size()),
                     qv::kCodeDeflateNormal});
    cases.push_back(
        {"deflated, damaged", damaged, static_cast<uint32_t>(text.size()), qv::kCodeDeflateNormal});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded file = DecodeBoth(dir, c.packed, c.size, c.method, false);
        const Decoded memory = DecodeBoth(dir, c.packed, c.size, c.method, true);
        EXPECT_EQ(memory.result, file.result);
        EXPECT_EQ(memory.crc, file.crc);
        EXPECT_EQ(memory.output, file.output);
        // Only undamaged cases must succeed and give exactly `size` bytes.
        if (std::string(c.what).find("damaged") == std::string::npos) {
            EXPECT_EQ(file.result, QV_OK);
            EXPECT_EQ(file.output.size(), c.size);
        }
    }
}

}  // namespace
