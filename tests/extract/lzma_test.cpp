// The LZMA decoder on streams liblzma makes (.lzma files: five property bytes, the size, the
// data with its end marker): several data kinds and lc/lp/pb settings, whole and under tiny
// splits of input and output; the declared size and the end marker; a dictionary cut to the
// data's size; damaged and cut streams, which end within bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lzma_decoder.h"
#include "resumable_harness.h"
#include "test_support.h"

#ifdef QV_HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace {

using qvtest::Bytes;

struct Decoded {
    Bytes out;
    int32_t result = 0;
};

// Decodes a .lzma file's data (past its 13-byte header) offering at most inStep input bytes
// and outStep bytes of output a call.
Decoded Decode(const Bytes& file, uint64_t outSize, bool endMarker, uint32_t inStep,
               uint32_t outStep, uint32_t dictionary = 0) {
    qv::lzma::Properties props;
    EXPECT_TRUE(qv::lzma::ReadProperties(file.data(), &props));
    if (dictionary == 0) dictionary = std::max<uint32_t>(props.dictionarySize, 4096);
    std::vector<uint8_t> block(static_cast<size_t>(qv::lzma::LzmaStateSize(props, dictionary)));
    qv::lzma::LzmaInit(block.data(), props, dictionary, outSize, endMarker);
    const Bytes stream(file.begin() + 13, file.end());
    const extracttest::Driven driven =
        extracttest::DriveDecoder(&qv::lzma::LzmaDecode, block.data(), stream, 0, inStep, outStep);
    Decoded d;
    d.out = driven.out;
    d.result = driven.result;
    return d;
}

#ifdef QV_HAVE_LIBLZMA

Bytes Compress(const Bytes& data, uint32_t lc, uint32_t lp, uint32_t pb, uint32_t dict) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    opt.lc = lc;
    opt.lp = lp;
    opt.pb = pb;
    opt.dict_size = dict;
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&strm, &opt), LZMA_OK);
    Bytes out(data.size() + data.size() / 8 + 1024);
    strm.next_in = data.data();
    strm.avail_in = data.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

Bytes Mixed() {
    Bytes data = qvtest::TextBytes(200000, 21);
    const Bytes random = qvtest::RandomBytes(30000, 22);
    data.insert(data.end(), random.begin(), random.end());
    data.insert(data.end(), 5000, 'z');
    data.insert(data.end(), random.begin(), random.begin() + 20000);  // far repeats
    return data;
}

TEST(Lzma, StreamsOfLiblzmaDecodeExactly) {
    struct Case {
        const char* what;
        Bytes data;
        uint32_t lc, lp, pb;
    };
    const Case cases[] = {
        {"empty", {}, 3, 0, 2},
        {"one byte", {'x'}, 3, 0, 2},
        {"mixed", Mixed(), 3, 0, 2},
        {"mixed, lc 0 lp 2 pb 0", Mixed(), 0, 2, 0},
        {"mixed, lc 4 lp 0 pb 4", Mixed(), 4, 0, 4},
        {"random", qvtest::RandomBytes(100000, 23), 3, 0, 2},
        {"a long run", Bytes(300000, 'q'), 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = Compress(c.data, c.lc, c.lp, c.pb, 1u << 20);
        // With the size known (and the marker allowed), and with the marker alone ending it.
        for (const uint64_t size : {static_cast<uint64_t>(c.data.size()), UINT64_MAX}) {
            const Decoded d = Decode(file, size, true, 1u << 20, 65520);
            EXPECT_EQ(d.result, 1);
            EXPECT_TRUE(d.out == c.data) << d.out.size() << " of " << c.data.size();
        }
    }
}

TEST(Lzma, AnySplitAndAnySmallerDictionaryGiveTheSameBytes) {
    const Bytes data = Mixed();
    const Bytes file = Compress(data, 3, 0, 2, 1u << 22);
    struct Split {
        uint32_t in, out, dictionary;
    };
    const auto size = static_cast<uint32_t>(data.size());
    for (const Split s : {Split{1, 65520, 0}, Split{31, 1, 0}, Split{33, 7, size},
                          Split{100000, 273, size}, Split{5, 65536, size}}) {
        SCOPED_TRACE(testing::Message() << "in " << s.in << " out " << s.out);
        const Decoded d = Decode(file, data.size(), true, s.in, s.out, s.dictionary);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == data);
    }
}

TEST(Lzma, TheDeclaredSizeAndTheEndMarker) {
    const Bytes data = qvtest::TextBytes(50000, 24);
    const Bytes file = Compress(data, 3, 0, 2, 1u << 16);
    // A declared size short of the data ends the stream there, with or without the marker:
    // at a symbol's end as the end (1), with a match across it as damage (-1, the match not
    // delivered); either way what comes out is the data's start, and no byte past the size.
    for (const bool marker : {true, false}) {
        for (const uint64_t size : {1000, 1, 20000}) {
            const Decoded d = Decode(file, size, marker, 1u << 20, 65520);
            ASSERT_LE(d.out.size(), size);
            EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
            EXPECT_EQ(d.result, d.out.size() == size ? 1 : -1);
        }
    }
    EXPECT_EQ(Decode(file, 1, false, 1u << 20, 65520).result, 1);
    // The marker where none may be is damage; where it may be, it ends the data early.
    EXPECT_EQ(Decode(file, data.size() + 10, false, 1u << 20, 65520).result, -1);
    const Decoded early = Decode(file, data.size() + 10, true, 1u << 20, 65520);
    EXPECT_EQ(early.result, 1);
    EXPECT_TRUE(early.out == data);
}

TEST(Lzma, DamagedAndCutStreamsEndWithinBounds) {
    const Bytes data = Mixed();
    const Bytes file = Compress(data, 3, 0, 2, 1u << 20);
    for (size_t cut = 13; cut < file.size(); cut += 1 + cut / 4) {
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        const Decoded d = Decode(part, data.size(), true, 4096, 65520);
        EXPECT_EQ(d.result, -1) << cut;
        EXPECT_LE(d.out.size(), data.size());
    }
    // Changed bytes: the stream ends one way or the other, and never past its size (and the
    // sanitizer build sees every access stay in its buffers, dictionary cut to the size).
    for (size_t at = 13; at < file.size(); at += 1 + at / 6) {
        Bytes bad = file;
        bad[at] ^= 0x41;
        const Decoded d =
            Decode(bad, data.size(), true, 65520, 65520, static_cast<uint32_t>(data.size()));
        EXPECT_NE(d.result, 0);
        EXPECT_LE(d.out.size(), data.size());
    }
}

#endif

TEST(Lzma, PropertiesAndARangeCoderThatStartsWrong) {
    qv::lzma::Properties props;
    const uint8_t good[5] = {93, 0, 0, 1, 0};  // lc 3, lp 0, pb 2; 64 KiB
    ASSERT_TRUE(qv::lzma::ReadProperties(good, &props));
    EXPECT_EQ(props.lc, 3);
    EXPECT_EQ(props.lp, 0);
    EXPECT_EQ(props.pb, 2);
    EXPECT_EQ(props.dictionarySize, 65536u);
    const uint8_t bad[5] = {225, 0, 0, 1, 0};
    EXPECT_FALSE(qv::lzma::ReadProperties(bad, &props));
    // The first byte of the range coder is always zero.
    Bytes file(good, good + 5);
    file.resize(13, 0xFF);
    file.insert(file.end(), {1, 0, 0, 0, 0, 0, 0, 0});
    const Decoded d = Decode(file, 100, true, 100, 100);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(d.out.empty());
}

}  // namespace
