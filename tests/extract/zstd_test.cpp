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
#include "resumable_harness.h"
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
    const extracttest::Driven driven =
        extracttest::DriveDecoder(&qv::zstd::ZstdDecode, state, stream, 0, inStep, outStep);
    Decoded d;
    d.out = driven.out;
    d.result = driven.result;
    d.fault = qv::zstd::ZstdFaultOf(state);
    return d;
}

// The zstd tool's output for data with the given options; from a pipe (no content size in
// the frame header) when piped is set.
Bytes ZstdTool(const Bytes& data, const std::string& options, bool piped = false) {
    qvtest::ScratchDir dir;
    const std::string in = dir.file("in"), out = dir.file("in.zst");
    qvtest::WriteFile(in, data);
    const std::string command = piped ? "zstd -q -c " + options + " < " + in + " > " + out
                                      : "zstd -q -f " + options + " " + in + " -o " + out;
    EXPECT_EQ(qvtest::RunCommand(command), 0) << options;
    return qvtest::ReadFile(out);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A skippable frame of `size` bytes of content.
Bytes Skippable(uint32_t size) {
    Bytes b = {0x53, 0x2A, 0x4D, 0x18};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    b.insert(b.end(), size, 0xAB);
    return b;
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

// Bytes 0-5 only, skewed: Huffman weights stored directly, not FSE-coded.
Bytes FewSymbols(size_t size, uint32_t seed) {
    Bytes data = qvtest::RandomBytes(size, seed);
    for (uint8_t& b : data) b = b < 100 ? 0 : b < 170 ? 1 : b < 210 ? 2 : b < 235 ? 3 : b < 250 ? 4 : 5;
    return data;
}

// 3000 four-byte tokens, then 100000 picked from them: blocks of more than 32512 sequences
// (the three-byte count).
Bytes ShortTokens(uint32_t seed) {
    const Bytes tokens = qvtest::RandomBytes(3000 * 4, seed);
    Bytes data = tokens;
    const Bytes picks = qvtest::RandomBytes(200000, seed + 1);
    for (size_t i = 0; i < 100000; ++i) {
        const size_t t = (picks[2 * i] | picks[2 * i + 1] << 8) % 3000;
        data.insert(data.end(), tokens.begin() + static_cast<std::ptrdiff_t>(4 * t),
                    tokens.begin() + static_cast<std::ptrdiff_t>(4 * t + 4));
    }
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
    const Bytes few = FewSymbols(100000, 52), tokens = ShortTokens(53);
    struct Case {
        const Bytes* data;
        const char* options;
    };
    for (const Case& c : {Case{&mixed, "-1"}, Case{&mixed, "-3 --no-check"}, Case{&mixed, "-9"},
                          Case{&mixed, "-19"}, Case{&text, "--fast=5"}, Case{&text, "-12"},
                          Case{&mixed, "--ultra -22"}, Case{&small, "-19"}, Case{&small, "-1"},
                          Case{&text, "-6 --no-content-size"}, Case{&mixed, "-3 -B4096"},
                          Case{&few, "-19"}, Case{&tokens, "-19"}}) {
        SCOPED_TRACE(c.options);
        const Bytes stream = ZstdTool(*c.data, c.options);
        const Decoded d = Decode(stream, 1u << 24, 1u << 24, 8u << 20);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == *c.data) << d.out.size() << " of " << c.data->size();
    }
}

TEST(Zstd, FramesInARowAnySplitAndSmallWindows) {
    if (!qvtest::HaveTool("zstd")) GTEST_SKIP() << "no zstd tool";
    const Bytes a = Mixed(300000, 44), b = qvtest::TextBytes(70000, 45);
    // Frames, skippable frames between and around them, an empty frame.
    const Bytes frames = Concat({Skippable(0), ZstdTool(a, "-7"), Skippable(100000),
                                 ZstdTool(b, "-3 --no-check", true), ZstdTool({}, "-1"),
                                 ZstdTool(a, "-19", true), Skippable(5)});
    const Bytes expected = Concat({a, b, a});
    // A 128 KiB window over a megabyte: the history area is run through many times, matches
    // reaching from one run into the one before.
    const Bytes big = Mixed(1100000, 46);
    const Bytes smallWindow = ZstdTool(big, "-5 --zstd=wlog=17", true);
    struct Case {
        const Bytes* stream;
        const Bytes* data;
        uint32_t in, out, window;
        uint64_t limit = UINT64_MAX;
    };
    for (const Case c : {Case{&frames, &expected, 1, 65520, 8u << 20},
                         Case{&frames, &expected, 65520, 1, 8u << 20},
                         Case{&frames, &expected, 13, 7, 8u << 20},
                         // Frames with 2 and 8 MiB windows, the output known to be less.
                         Case{&frames, &expected, 1u << 24, 65520, 400000, 670000},
                         Case{&smallWindow, &big, 4096, 65520, 128u << 10},
                         Case{&smallWindow, &big, 3, 100000, 128u << 10}}) {
        SCOPED_TRACE(testing::Message() << "in " << c.in << " out " << c.out << " window " << c.window);
        const Decoded d = Decode(*c.stream, c.in, c.out, c.window, c.limit);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == *c.data) << d.out.size() << " of " << c.data->size();
    }
    // Not known to be less: refused at the first frame that needs more.
    const Decoded d = Decode(frames, 65520, 65520, 400000);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.fault, Fault::kWindow);
    EXPECT_EQ(d.out.size(), a.size());
}

TEST(Zstd, DamageNeverPassesAsIntact) {
    if (!qvtest::HaveTool("zstd")) GTEST_SKIP() << "no zstd tool";
    const Bytes data = Mixed(60000, 47);
    for (const char* options : {"-19", "-1", "--ultra -22 -B2048"}) {
        SCOPED_TRACE(options);
        const Bytes stream = ZstdTool(data, options);
        // Every byte changed in turn (sampled): with the checksum nothing damaged passes; a
        // change that leaves the data the same (the window descriptor) may.
        for (size_t at = 0; at < stream.size(); at += 1 + at / 60) {
            for (uint8_t flip : {0x01, 0x10, 0x80}) {
                Bytes bad = stream;
                bad[at] ^= flip;
                const Decoded d = Decode(bad, 65520, 65520, 60000, 60000);
                if (d.result == 1) {
                    EXPECT_TRUE(d.out == data) << at;
                } else {  // what came out before the damage showed
                    EXPECT_EQ(d.result, -1) << at;
                    EXPECT_LE(d.out.size(), data.size());
                }
            }
        }
        // Cut anywhere: never intact.
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 20) {
            const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            const Decoded d = Decode(part, 4096, 65520, 60000);
            EXPECT_EQ(d.result, -1) << cut;
            EXPECT_EQ(d.fault, Fault::kDamaged) << cut;
        }
        // Trailing bytes that are not a frame.
        EXPECT_EQ(Decode(Concat({stream, {1, 2, 3, 4, 5}}), 65520, 65520, 60000).result, -1);
    }
    // A 1 KiB window over 600 KB: damage in matches that reach from one run of the history
    // area into the one before stays inside the state (checked under the sanitizers).
    const Bytes long_ = Mixed(600000, 51);
    const Bytes wrapping = ZstdTool(long_, "-3 --zstd=wlog=10");
    for (size_t at = 20; at < wrapping.size(); at += 1 + at / 12) {
        Bytes bad = wrapping;
        bad[at] ^= 0x04;
        const Decoded d = Decode(bad, 65520, 65520, 1024);
        if (d.result == 1) {
            EXPECT_TRUE(d.out == long_) << at;
        } else {
            EXPECT_EQ(d.result, -1) << at;
        }
    }
    // The checksum alone changed: the data comes out whole, then the fault.
    Bytes stream = ZstdTool(data, "-3");
    stream.back() ^= 1;
    const Decoded d = Decode(stream, 65520, 65520, 60000);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.fault, Fault::kChecksum);
    EXPECT_TRUE(d.out == data);
}

TEST(Zstd, DictionariesAndLargeWindowsAreRefused) {
    if (!qvtest::HaveTool("zstd")) GTEST_SKIP() << "no zstd tool";
    const Bytes data = qvtest::TextBytes(300000, 48);
    // A dictionary ID written into a frame's header (descriptor bits 0-1: a 1-byte ID after
    // the window descriptor).
    Bytes stream = ZstdTool(data, "-3", true);
    ASSERT_EQ(stream[4] & 0x23, 0);  // no dictionary ID, not single segment
    for (uint8_t id : {0, 7}) {
        Bytes withId = stream;
        withId[4] |= 1;
        withId.insert(withId.begin() + 6, id);
        const Decoded d = Decode(withId, 65520, 65520, 8u << 20);
        EXPECT_EQ(d.result, id ? -1 : 1);  // an ID of 0 names no dictionary
        EXPECT_EQ(d.fault, id ? Fault::kDictionary : Fault::kNone);
        if (id) {
            EXPECT_TRUE(d.out.empty());
        }
    }
    // A 1 MiB window without a content size: more than a 64 KiB state holds, unless the data
    // is known to be no larger.
    const Bytes wide = ZstdTool(data, "-3 --zstd=wlog=20", true);
    Decoded d = Decode(wide, 65520, 65520, 64u << 10);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.fault, Fault::kWindow);
    EXPECT_TRUE(d.out.empty());
    d = Decode(wide, 65520, 65520, 300000, 300000);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.out == data);
    EXPECT_EQ(qv::zstd::ZstdNeededWindow(wide.data(), 20, UINT64_MAX), 1u << 20);
    EXPECT_EQ(qv::zstd::ZstdNeededWindow(wide.data(), 20, 300000), 300000u);
    const Bytes skipped = Concat({Skippable(10), wide});
    EXPECT_EQ(qv::zstd::ZstdNeededWindow(skipped.data(), 30, UINT64_MAX), 1u << 20);
    EXPECT_EQ(qv::zstd::ZstdNeededWindow(skipped.data(), 20, UINT64_MAX), 0u);  // cut short
}

// A member of several frames, a later one larger than the first (as frames of files compressed
// one by one and joined): the window is held for the member's size, not the first frame's.
TEST(Zstd, MemberWhoseLaterFrameNeedsMoreWindow) {
    if (!qvtest::HaveTool("zstd")) GTEST_SKIP() << "no zstd tool";
    using namespace extracttest;
    qvtest::ScratchDir dir;
    const Bytes small = qvtest::TextBytes(1000, 49), large = Mixed(400000, 50);
    const Bytes data = Concat({small, large});
    qvtest::ZipMember m;
    m.name = "joined.bin";
    m.method = 93;
    m.versionNeeded = 63;
    m.data = Concat({ZstdTool(small, "-3"), ZstdTool(large, "-3")});
    m.crc = ~QvCrc32A(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu);
    m.size = static_cast<uint32_t>(data.size());
    const std::string path = dir.file("joined.zip");
    qvtest::WriteFile(path, qvtest::BuildZipArchive({m}).bytes);
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(path.c_str(), dir.path().string().c_str(), "*", "-o"), QV_OK);
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    EXPECT_EQ(qvtest::ReadFile(dir.file("joined.bin")), data);
}

// Frames put together by hand for what the tool seldom writes.
TEST(Zstd, HandMadeBlocks) {
    const Bytes magic = {0x28, 0xB5, 0x2F, 0xFD};
    // Single segment, a 1-byte content size of 20; one compressed block (last, 3 bytes) of RLE
    // literals ('q' 20 times) and no sequences.
    const Bytes rle = Concat({magic, {0x20, 20, 0x1D, 0, 0, 0xA1, 'q', 0}});
    Decoded d = Decode(rle, 1, 1, 64);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.out, Bytes(20, 'q'));
    // The same followed by treeless literals (type 3) with no tree before in the frame.
    const Bytes treeless = Concat({magic, {0x00, 0x00, 0x1D, 0, 0, 0xA3, 0x11, 0x00}});
    d = Decode(treeless, 100, 100, 1024);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.fault, Fault::kDamaged);
    // A raw block and an RLE block in one frame (window 1 KiB, no content size, checksum).
    Bytes raw = Concat({magic, {0x04, 0x00, 0x28, 0, 0, 'a', 'b', 'c', 'd', 'e'}});
    raw.insert(raw.end(), {0x33, 0, 0, 'z'});  // last, RLE, 6 bytes
    const Bytes expected = {'a', 'b', 'c', 'd', 'e', 'z', 'z', 'z', 'z', 'z', 'z'};
    const uint32_t check = static_cast<uint32_t>(qv::zstd::Xxh64(expected.data(), expected.size()));
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<uint8_t>(check >> (8 * i)));
    d = Decode(raw, 3, 2, 1024);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.out, expected);
    // A reserved block type, and a block larger than the window (RLE, 1 KiB and 1 byte).
    EXPECT_EQ(Decode(Concat({magic, {0x00, 0x00, 0x07, 0, 0}}), 100, 100, 1024).result, -1);
    d = Decode(Concat({magic, {0x00, 0x00, 0x0B, 0x20, 0, 'x'}}), 100, 100, 1u << 20);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(d.out.empty());
}

// The committed archives (tests/data/zip/zstd, made by the zstd tool; see PROVENANCE.md).
TEST(Zstd, MembersOfZipArchives) {
    using namespace extracttest;
    qvtest::ScratchDir dir;
    const std::string members = qvtest::DataFile("zip/zstd/made-zstd-members.zip");
    {
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(members.c_str(), dir.path().string().c_str(), "*", "-o"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
    }
    const auto tree = ReadTree(dir.path());
    ASSERT_EQ(tree.size(), 7u);
    EXPECT_EQ(tree.at("prose-19.txt"), tree.at("prose-1-nocheck.txt"));
    EXPECT_EQ(tree.at("prose-19.txt").size(), 6000u);
    EXPECT_EQ(tree.at("noise.bin").size(), 3000u);
    EXPECT_EQ(tree.at("zeros.bin"), Bytes(5000, 0));
    EXPECT_EQ(tree.at("frames.txt").size(), 4300u);
    EXPECT_TRUE(tree.at("empty.txt").empty());
    {
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(members.c_str(), nullptr, "*", "-t"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
    }
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(members.c_str(), QV_OPEN_READ, &h), QV_OK);
    Bytes area(700);
    ASSERT_EQ(Qv4UnZipPtr(h, area.data(), 1500, 700, "mixed-stream.bin", ""), QV_OK);
    const Bytes& mixed = tree.at("mixed-stream.bin");
    EXPECT_TRUE(std::equal(area.begin(), area.end(), mixed.begin() + 1500));
    Qv4ZipClose(&h);

    // Each refused member is a damaged one (-25) and skipped; the good one beside it is not.
    for (const char* name : {"made-zstd-damaged.zip", "made-zstd-dictionary.zip",
                             "made-zstd-large-window.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = qvtest::DataFile(std::string("zip/zstd/") + name);
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(path.c_str(), nullptr, "*", "-t"), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
        const fs::path out = dir.path() / name;
        fs::create_directories(out);
        StatusCapture again;
        EXPECT_EQ(Qv4QUnZip(path.c_str(), out.string().c_str(), "good.txt", "-o"), QV_OK);
        EXPECT_EQ(qvtest::ReadFile((out / "good.txt").string()), tree.at("prose-19.txt"));
    }
}

}  // namespace
