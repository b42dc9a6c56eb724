// Deflate64 through the shared inflate engine: hand-made fixed-code streams that use what only
// Deflate64 has (length symbol 285 with 16 extra bits, distance symbols 30 and 31, a 64 KiB
// window), decoded whole and under tiny splits of input and output, against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "inflate.h"
#include "le_bytes.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using qvtest::Bytes;

// One step of a stream: a literal (length 0) or a back-reference.
struct Op {
    uint32_t length;
    uint32_t distance;  // or the literal byte
};

// Deflate64's distance alphabet: deflate's 30 symbols and two more of 14 extra bits.
const uint32_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                17,   25,   33,   49,    65,    97,    129,   193,
                                257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};

uint32_t DistExtra(uint32_t symbol) {
    return symbol < 4 ? 0 : symbol / 2 - 1;
}

// A literal in the fixed code (the same in both formats).
void PutFixedLiteral(qvtest::BitWriter& w, uint32_t b) {
    if (b < 144)
        w.Code(0x30 + b, 8);
    else
        w.Code(0x190 + (b - 144), 9);
}

// A final block of the fixed code; every length goes as symbol 285 (base 3, 16 extra bits).
Bytes FixedStream(const std::vector<Op>& ops) {
    qvtest::BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (const Op& op : ops) {
        if (op.length == 0) {
            PutFixedLiteral(w, op.distance);
            continue;
        }
        w.Code(0xC0 + (285 - 280), 8).Bits(op.length - 3, 16);
        uint32_t symbol = 31;
        while (kDistBase[symbol] > op.distance) --symbol;
        w.Code(symbol, 5).Bits(op.distance - kDistBase[symbol], DistExtra(symbol));
    }
    w.Code(0, 7);  // end of block
    return w.bytes();
}

Bytes Model(const std::vector<Op>& ops) {
    Bytes out;
    for (const Op& op : ops) {
        if (op.length == 0) {
            out.push_back(static_cast<uint8_t>(op.distance));
            continue;
        }
        for (uint32_t i = 0; i < op.length; ++i) out.push_back(out[out.size() - op.distance]);
    }
    return out;
}

// Decodes `stream` offering at most `inStep` input bytes and `outStep` output bytes a call.
// Returns the output; *ended tells whether the engine reported the end.
Bytes Decode(const Bytes& stream, uint32_t inStep, uint32_t outStep, bool* ended) {
    std::vector<uint8_t> block(qv::inflate::Inflate64StateSize());
    qv::inflate::Inflate64Init(block.data());
    Bytes out, area(outStep);
    size_t at = 0;
    *ended = false;
    for (int calls = 0; calls < 10000000; ++calls) {
        const uint32_t offer = static_cast<uint32_t>(std::min<size_t>(inStep, stream.size() - at));
        uint32_t taken = offer, written = outStep;
        const bool last = at + offer == stream.size();
        const int32_t r = qv::inflate::Inflate64(stream.data(), static_cast<uint32_t>(at), &taken,
                                                 area.data(), 0, &written, block.data(), last);
        EXPECT_LE(taken, offer);
        out.insert(out.end(), area.begin(), area.begin() + written);
        at += taken;
        if (r != 0) {
            *ended = true;
            break;
        }
        if (taken == 0 && written == 0 && last) break;
    }
    return out;
}

std::vector<Op> LongStream() {
    std::vector<Op> ops;
    for (uint32_t b = 0; b < 256; ++b) ops.push_back({0, (b * 37 + 11) & 0xFF});
    ops.push_back({65280, 256});  // fills the first 64 KiB with the pattern
    ops.push_back({0, 'x'});
    ops.push_back({65538, 65536});  // the longest match from the farthest distance (symbol 31)
    ops.push_back({40000, 40001});  // symbol 30
    ops.push_back({3, 1});
    ops.push_back({70, 65535});
    ops.push_back({0, 'y'});
    ops.push_back({65538, 1});  // a run
    ops.push_back({300, 49153});
    return ops;
}

TEST(Inflate64, LongLengthsAndFarDistancesMatchTheModel) {
    const auto ops = LongStream();
    const Bytes stream = FixedStream(ops);
    const Bytes expected = Model(ops);
    struct Split {
        uint32_t in, out;
    };
    for (const Split s : {Split{100000, 65520}, Split{1, 65520}, Split{3, 1000}, Split{100000, 1},
                          Split{17, 65537}}) {
        SCOPED_TRACE(testing::Message() << "in " << s.in << " out " << s.out);
        bool ended = false;
        const Bytes out = Decode(stream, s.in, s.out, &ended);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(out == expected) << out.size() << " of " << expected.size();
    }
}

TEST(Inflate64, DeflateKeepsItsOwnAlphabet) {
    // Plain deflate reads symbol 285 as 258 with no extra bits and refuses distance symbols 30
    // and 31: the same stream is bad data there.
    const Bytes stream = FixedStream(LongStream());
    std::vector<uint8_t> block(QvInflateUCBufSize());
    QvInflateUCInit(block.data());
    Bytes area(400000);
    uint32_t total = 0;
    for (int i = 0; i < 100; ++i) {
        uint32_t written = static_cast<uint32_t>(area.size()) - total;
        uint32_t t = static_cast<uint32_t>(stream.size());
        const int32_t r =
            QvInflateUC(stream.data(), 0, &t, area.data(), total, &written, block.data(), 1);
        total += written;
        if (r != 0) break;
    }
    EXPECT_LT(total, Model(LongStream()).size());
}

// A deflate and a Deflate64 stream of the same (fixed) code lengths, decoded call by call in
// turn on one thread: what symbol 285 and distance codes mean still differs between them, so
// neither may decode with tables built for the other.
TEST(Inflate64, DeflateAndDeflate64InTurnOnOneThread) {
    std::vector<Op> ops;
    for (uint32_t i = 0; i < 1500; ++i) ops.push_back({0, (i * 37 + 11) & 0xFF});
    for (int i = 0; i < 20; ++i) ops.push_back({1000, 1500});
    const Bytes stream64 = FixedStream(ops);
    // The deflate stream: the same literals, then references of 258 (symbol 285 there) from
    // 1500 back (distance symbol 20, 9 extra bits).
    qvtest::BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    std::vector<Op> deflateOps(ops.begin(), ops.begin() + 1500);
    for (const Op& op : deflateOps) PutFixedLiteral(w, op.distance);
    for (int i = 0; i < 80; ++i) {
        w.Code(0xC0 + (285 - 280), 8).Code(20, 5).Bits(1500 - 1025, 9);
        deflateOps.push_back({258, 1500});
    }
    w.Code(0, 7);
    const Bytes stream = w.bytes();
    ASSERT_GE(stream.size(), 1024u);  // enough for the fast loop

    std::vector<uint8_t> block(QvInflateUCBufSize()), block64(qv::inflate::Inflate64StateSize());
    QvInflateUCInit(block.data());
    qv::inflate::Inflate64Init(block64.data());
    Bytes out, out64, area(4096);
    uint32_t at = 0, at64 = 0;
    bool ended = false, ended64 = false;
    for (int calls = 0; calls < 10000 && !(ended && ended64); ++calls) {
        if (!ended) {
            uint32_t taken = static_cast<uint32_t>(stream.size()) - at, written = 4096;
            ended = QvInflateUC(stream.data(), at, &taken, area.data(), 0, &written, block.data(),
                                1) != 0;
            at += taken;
            out.insert(out.end(), area.begin(), area.begin() + written);
        }
        if (!ended64) {
            uint32_t taken = static_cast<uint32_t>(stream64.size()) - at64, written = 4096;
            ended64 = qv::inflate::Inflate64(stream64.data(), at64, &taken, area.data(), 0,
                                             &written, block64.data(), 1) != 0;
            at64 += taken;
            out64.insert(out64.end(), area.begin(), area.begin() + written);
        }
    }
    EXPECT_TRUE(out == Model(deflateOps)) << out.size() << " of " << Model(deflateOps).size();
    EXPECT_TRUE(out64 == Model(ops)) << out64.size() << " of " << Model(ops).size();
}

TEST(Inflate64, DamagedStreamsEndWithinBounds) {
    // Every cut and a run of bit flips end the stream without reading or writing out of
    // bounds (the sanitizer build checks the bounds), and no more than the model's output
    // comes out of a cut stream.
    const auto ops = LongStream();
    const Bytes stream = FixedStream(ops);
    const size_t full = Model(ops).size();
    for (size_t cut = 0; cut < stream.size(); cut += 7) {
        bool ended = false;
        const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_LE(Decode(part, 5, 70000, &ended).size(), full);
    }
    for (size_t bit = 3; bit < stream.size() * 8; bit += 5) {
        Bytes bad = stream;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        bool ended = false;
        Decode(bad, 64, 70000, &ended);
    }
}

}  // namespace
