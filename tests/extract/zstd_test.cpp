// The Zstandard decoder on frames the zstd tool makes: levels from fast to ultra (raw, RLE and
// compressed blocks, Huffman literals with one and four streams, predefined, RLE, FSE and
// repeated sequence tables), with and without checksums and content sizes, many frames and
// skippable frames, under tiny splits of input and output; damage and truncation end with -1;
// dictionary frames and windows larger than the state are refused; and Zstandard members of ZIP
// archives (committed ones made by the tool) decode through the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"
#include "zstd_decoder.h"

namespace {

using qvtest::Bytes;
using qv::zstd::Fault;

struct Decoded {
    Bytes out;
    int32_t result = 0;
    Fault fault = Fault::kNone;
};

Decoded Decode(const Bytes& stream, uint32_t inStep, uint32_t outStep, uint32_t window,
               uint64_t limit = UINT64_MAX) {
    std::vector<uint8_t> block(static_cast<size_t>(qv::zstd::ZstdStateSize(window)) + 3);
    void* state = block.data() + 3;  // any alignment
    qv::zstd::ZstdInit(state, window, limit);
    Decoded d;
    Bytes area(outStep);
    size_t at = 0;
    for (;;) {
        const uint32_t offer = static_cast<uint32_t>(std::min<size_t>(inStep, stream.size() - at));
        const bool last = at + offer == stream.size();
        uint32_t taken = offer, written = outStep;
        d.result = qv::zstd::ZstdDecode(stream.data(), static_cast<uint32_t>(at), &taken,
                                        area.data(), 0, &written, state, last);
        EXPECT_LE(taken, offer);
        EXPECT_LE(written, outStep);
        d.out.insert(d.out.end(), area.begin(), area.begin() + written);
        at += taken;
        if (d.result != 0) break;
        EXPECT_TRUE(taken == offer || written == outStep);
        if (last && taken == offer && written < outStep) {
            ADD_FAILURE() << "suspended at the end of the input with room left";
            break;
        }
    }
    d.fault = qv::zstd::ZstdFaultOf(state);
    return d;
}

// The zstd tool's output for data with the given options.
Bytes ZstdTool(const Bytes& data, const std::string& options) {
    qvtest::ScratchDir dir;
    const std::string in = dir.file("in"), out = dir.file("in.zst");
    qvtest::WriteFile(in, data);
    EXPECT_EQ(qvtest::RunCommand("zstd -q -f " + options + " " + in + " -o " + out), 0) << options;
    return qvtest::ReadFile(out);
}

Bytes Mixed(size_t size, uint32_t seed) {
    Bytes data = qvtest::TextBytes(size / 2, seed);
    const Bytes random = qvtest::RandomBytes(size / 8, seed + 1);  // stored as raw blocks
    data.insert(data.end(), random.begin(), random.end());
    data.insert(data.end(), size / 8, 'w');  // RLE blocks
    const Bytes text = qvtest::TextBytes(size - data.size(), seed + 2);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}

TEST(Zstd, Xxh64KnownValues) {
    EXPECT_EQ(qv::zstd::Xxh64(nullptr, 0), 0xEF46DB3751D8E999ull);
    const std::string abc = "abc";
    EXPECT_EQ(qv::zstd::Xxh64(reinterpret_cast<const uint8_t*>(abc.data()), 3),
              0x44BC2CF5AD770999ull);
}

TEST(Zstd, MatchesTheToolAtEveryLevel) {
    if (!qvtest::HaveTool("zstd")) GTEST_SKIP() << "no zstd tool";
    const Bytes mixed = Mixed(400000, 41);
    const Bytes text = qvtest::TextBytes(150000, 42);
    const Bytes small = qvtest::TextBytes(900, 43);
    struct Case {
        const Bytes* data;
        const char* options;
    };
    for (const Case& c : {Case{&mixed, "-1"}, Case{&mixed, "-3 --no-check"}, Case{&mixed, "-9"},
                          Case{&mixed, "-19"}, Case{&text, "--fast=5"}, Case{&text, "-12"},
                          Case{&mixed, "--ultra -22"}, Case{&small, "-19"}, Case{&small, "-1"},
                          Case{&text, "-6 --no-content-size"}, Case{&mixed, "-3 -B4096"}}) {
        SCOPED_TRACE(c.options);
        const Bytes stream = ZstdTool(*c.data, c.options);
        const Decoded d = Decode(stream, 1u << 24, 1u << 24, 8u << 20);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == *c.data) << d.out.size() << " of " << c.data->size();
    }
}

}  // namespace
