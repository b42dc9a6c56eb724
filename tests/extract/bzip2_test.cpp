// The bzip2 decoder on streams libbz2 makes: every level, many blocks, runs of every length
// around the run-length rule's edges, under tiny splits of input and output; randomised
// blocks (made from a plain one); damaged and cut streams, which end with -1 and never more
// output than the stream holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bzip2_decoder.h"
#include "resumable_harness.h"
#include "test_support.h"

#ifdef QV_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace {

using qvtest::Bytes;

struct Decoded {
    Bytes out;
    int32_t result = 0;  // the last call's
};

// Decodes offering at most inStep input bytes and outStep bytes of output a call.
Decoded Decode(const Bytes& stream, uint32_t inStep, uint32_t outStep) {
    std::vector<uint8_t> block(qv::bzip2::Bzip2StateSize());
    qv::bzip2::Bzip2Init(block.data());
    const extracttest::Driven driven =
        extracttest::DriveDecoder(&qv::bzip2::Bunzip2, block.data(), stream, 0, inStep, outStep);
    Decoded d;
    d.out = driven.out;
    d.result = driven.result;
    return d;
}

#ifdef QV_HAVE_BZIP2

Bytes Compress(const Bytes& data, int level) {
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 50 + 1000);
    Bytes out(size);
    Bytes in = data;
    in.reserve(1);  // a buffer even for no data
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                       reinterpret_cast<char*>(in.data()),
                                       static_cast<unsigned int>(in.size()), level, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

// Runs of every length from 1 to 300 of changing bytes, between text and random data.
Bytes Runs() {
    Bytes data = qvtest::TextBytes(5000, 3);
    for (uint32_t n = 1; n <= 300; ++n) data.insert(data.end(), n, static_cast<uint8_t>(n * 7));
    const Bytes random = qvtest::RandomBytes(5000, 4);
    data.insert(data.end(), random.begin(), random.end());
    return data;
}

TEST(Bzip2, StreamsOfLibbz2DecodeExactly) {
    struct Case {
        const char* what;
        Bytes data;
        int level;
    };
    const Case cases[] = {
        {"empty", {}, 9},
        {"one byte", {'x'}, 1},
        {"runs", Runs(), 9},
        {"text, level 1: many blocks", qvtest::TextBytes(450000, 5), 1},
        {"random, level 2", qvtest::RandomBytes(250000, 6), 2},
        {"one long run: 4 bytes and a count, again and again", Bytes(1000000, 'q'), 9},
        {"two full blocks of text", qvtest::TextBytes(2000000, 7), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = Compress(c.data, c.level);
        const Decoded d = Decode(stream, static_cast<uint32_t>(stream.size()), 65520);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == c.data) << d.out.size() << " of " << c.data.size();
    }
}

TEST(Bzip2, AnySplitGivesTheSameBytes) {
    // Three blocks, the first of the runs.
    Bytes data = Runs();
    const Bytes text = qvtest::TextBytes(150000, 8);
    data.insert(data.end(), text.begin(), text.end());
    const Bytes stream = Compress(data, 1);
    struct Split {
        uint32_t in, out;
    };
    for (const Split s : {Split{1, 65520}, Split{7, 1}, Split{100000, 3}, Split{2, 255}}) {
        SCOPED_TRACE(testing::Message() << "in " << s.in << " out " << s.out);
        const Decoded d = Decode(stream, s.in, s.out);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == data);
    }
}

// bzip2's CRC (most significant bit first).
uint32_t BlockCrc(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

// Writes `n` bits of `value` at bit `at` (most significant first).
void PutBits(Bytes& b, size_t at, uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const size_t bit = at + i;
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((value >> (n - 1 - i)) & 1)
            b[bit / 8] |= mask;
        else
            b[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

TEST(Bzip2, RandomisedBlocksAreDerandomised) {
    // bzip2 writes no randomised blocks any more, so one is made from a plain one: data X
    // without runs of four, and Y = X with the low bit flipped where the format's table says.
    // A plain block of Y, marked randomised and given X's CRCs, must decode to X.
    Bytes x = qvtest::RandomBytes(30000, 9);
    for (size_t i = 3; i < x.size(); ++i)  // no runs of four, before or after the flips
        if (x[i] == x[i - 1] || (x[i] ^ 1) == x[i - 1]) x[i] = static_cast<uint8_t>(x[i - 1] + 2);
    Bytes y = x;
    uint32_t left = 0, index = 0;
    for (auto& b : y) {
        if (left == 0) left = qv::bzip2::kRandomGaps[index++ % 512];
        if (--left == 1) b ^= 1;
    }
    ASSERT_NE(x, y);
    Bytes stream = Compress(y, 9);
    // "BZh9", the block mark (6 bytes), the block CRC (4), then the randomised bit.
    const uint32_t crcY = BlockCrc(y), crcX = BlockCrc(x);
    ASSERT_EQ(stream[10] << 24 | stream[11] << 16 | stream[12] << 8 | stream[13],
              static_cast<int>(crcY));
    PutBits(stream, 80, crcX, 32);
    stream[14] |= 0x80;
    // The stream CRC (one block: the block's) ends the stream, before at most 7 padding bits.
    size_t at = stream.size() * 8 - 32;
    while (at > 0) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 32; ++i)
            v = v << 1 | ((stream[(at + i) / 8] >> (7 - (at + i) % 8)) & 1);
        if (v == crcY) break;
        --at;
    }
    ASSERT_GE(at, stream.size() * 8 - 39);
    PutBits(stream, at, crcX, 32);
    const Decoded d = Decode(stream, 1000, 777);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.out == x);
    // The same block left plain decodes to Y and fails its (now X's) CRC.
    stream[14] &= 0x7F;
    const Decoded plain = Decode(stream, 100000, 65520);
    EXPECT_EQ(plain.result, -1);
}

TEST(Bzip2, DamagedAndCutStreamsEndWithMinusOne) {
    const Bytes data = qvtest::TextBytes(150000, 10);
    const Bytes stream = Compress(data, 1);
    // Cut anywhere: never the end, never more than the data.
    for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 3) {
        const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const Decoded d = Decode(part, 4096, 65520);
        EXPECT_EQ(d.result, -1) << cut;
        EXPECT_LE(d.out.size(), data.size());
    }
    // A changed byte anywhere: a CRC or a check stops it, or the output differs not at all
    // (the byte was padding).
    for (size_t at = 0; at < stream.size(); at += 1 + at / 5) {
        Bytes bad = stream;
        bad[at] ^= 0x24;
        const Decoded d = Decode(bad, 65520, 65520);
        if (d.result == 1)
            EXPECT_TRUE(d.out == data) << at;
        else
            EXPECT_EQ(d.result, -1) << at;
        EXPECT_LE(d.out.size(), 2 * data.size());
    }
    // Data after the end is left untaken.
    Bytes more = stream;
    more.insert(more.end(), {1, 2, 3});
    std::vector<uint8_t> block(qv::bzip2::Bzip2StateSize());
    qv::bzip2::Bzip2Init(block.data());
    Bytes area(data.size());
    uint32_t taken = static_cast<uint32_t>(more.size()),
             written = static_cast<uint32_t>(area.size());
    EXPECT_EQ(qv::bzip2::Bunzip2(more.data(), 0, &taken, area.data(), 0, &written, block.data(), 1),
              1);
    EXPECT_EQ(taken, stream.size());
    EXPECT_EQ(written, data.size());
}

#endif

TEST(Bzip2, HeadersOutOfRangeAreRefused) {
    const std::vector<Bytes> bad = {
        {'B', 'Z', 'h', '0'},
        {'B', 'Z', 'h', ':'},
        {'B', 'Z', '0', '9'},
        {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x58},  // not a block mark
        // An end mark whose combined CRC is not zero (no blocks).
        {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 1},
    };
    for (const Bytes& b : bad) {
        const Decoded d = Decode(b, 100, 100);
        EXPECT_EQ(d.result, -1);
        EXPECT_TRUE(d.out.empty());
    }
    const Bytes empty = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
    EXPECT_EQ(Decode(empty, 1, 1).result, 1);
    // An uninitialised block is refused.
    std::vector<uint8_t> block(qv::bzip2::Bzip2StateSize(), 0x5A);
    uint8_t out[4];
    uint32_t taken = static_cast<uint32_t>(empty.size()), written = 4;
    EXPECT_EQ(qv::bzip2::Bunzip2(empty.data(), 0, &taken, out, 0, &written, block.data(), 1), -1);
    EXPECT_EQ(taken, 0u);
}

}  // namespace
