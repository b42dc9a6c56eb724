// The XZ decoder on streams liblzma makes: every check type it verifies (none, CRC-32,
// CRC-64, SHA-256), many blocks, uncompressed LZMA2 chunks, under tiny splits of input and
// output; a damaged header, check, index or footer ends with -1; the delta and x86 filters
// ahead of LZMA2 are undone, alone and chained, and other filters are refused; and XZ members
// of a ZIP archive decode through the library, those the xz tool filtered as 7-Zip reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "extraction_harness.h"
#include "qvarc32.h"
#include "resumable_harness.h"
#include "test_support.h"
#include "xz_decoder.h"
#include "zip_builder.h"

#ifdef QV_HAVE_LIBLZMA
#include <lzma.h>
#endif

namespace {

using qvtest::Bytes;

struct Decoded {
    Bytes out;
    int32_t result = 0;
};

[[maybe_unused]] Decoded Decode(const Bytes& stream, uint32_t inStep, uint32_t outStep,
                                uint32_t dictionary) {
    std::vector<uint8_t> block(static_cast<size_t>(qv::xz::XzStateSize(dictionary)));
    qv::xz::XzInit(block.data(), dictionary);
    const extracttest::Driven driven =
        extracttest::DriveDecoder(&qv::xz::XzDecode, block.data(), stream, 0, inStep, outStep);
    Decoded d;
    d.out = driven.out;
    d.result = driven.result;
    return d;
}

#ifdef QV_HAVE_LIBLZMA

// An XZ stream of `data` with the check, in blocks of blockSize bytes (0: one block).
Bytes Compress(const Bytes& data, lzma_check check, uint64_t blockSize = 0, uint32_t preset = 6) {
    lzma_mt mt{};
    mt.threads = 1;
    mt.block_size = blockSize;
    mt.preset = preset;
    mt.check = check;
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK);
    // Each block adds its header, padding, check and index record.
    Bytes out(data.size() * 2 + (blockSize != 0 ? data.size() / blockSize * 128 : 0) + 4096);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

Bytes Mixed() {
    Bytes data = qvtest::TextBytes(150000, 31);
    const Bytes random = qvtest::RandomBytes(40000, 32);  // stored as uncompressed chunks
    data.insert(data.end(), random.begin(), random.end());
    data.insert(data.end(), 70000, 'w');
    return data;
}

TEST(Xz, EveryCheckManyBlocksAnySplit) {
    const Bytes data = Mixed();
    struct Case {
        lzma_check check;
        uint64_t blockSize;
        uint32_t in, out;
    };
    const auto size = static_cast<uint32_t>(data.size());
    for (const Case c :
         {Case{LZMA_CHECK_NONE, 0, 1u << 20, 65520}, Case{LZMA_CHECK_CRC32, 0, 1, 65520},
          Case{LZMA_CHECK_CRC64, 50000, 13, 7}, Case{LZMA_CHECK_SHA256, 100000, 100000, 1},
          Case{LZMA_CHECK_CRC64, 1, 65520, 65520}}) {  // 7-byte blocks
        SCOPED_TRACE(testing::Message() << "check " << c.check << " blocks " << c.blockSize
                                        << " in " << c.in << " out " << c.out);
        const Bytes part = c.blockSize == 1 ? Bytes(data.begin(), data.begin() + 3000) : data;
        const Bytes stream = Compress(part, c.check, c.blockSize == 1 ? 7 : c.blockSize);
        const Decoded d = Decode(stream, c.in, c.out, size);
        EXPECT_EQ(d.result, 1);
        EXPECT_TRUE(d.out == part) << d.out.size() << " of " << part.size();
    }
    // An empty stream: no blocks.
    EXPECT_EQ(Decode(Compress({}, LZMA_CHECK_CRC64), 100, 100, 1).result, 1);
}

TEST(Xz, DamageAnywhereEndsWithMinusOne) {
    const Bytes data = qvtest::TextBytes(60000, 33);
    const Bytes stream = Compress(data, LZMA_CHECK_CRC32, 20000);
    // Every byte changed in turn (sampled): the headers, data, checks, index and footer are
    // all covered by a CRC or a check, so nothing damaged passes.
    for (size_t at = 0; at < stream.size(); at += 1 + at / 40) {
        Bytes bad = stream;
        bad[at] ^= 0x10;
        const Decoded d = Decode(bad, 65520, 65520, 60000);
        EXPECT_EQ(d.result, -1) << at;
        EXPECT_LE(d.out.size(), data.size());
    }
    for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 20) {
        const Decoded d =
            Decode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), 4096,
                   65520, 60000);
        EXPECT_EQ(d.result, -1) << cut;
    }
}

// An XZ stream of `data` through `chain` (LZMA2 at preset 6 is added last).
Bytes CompressWith(const Bytes& data, std::vector<lzma_filter> chain) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    chain.push_back({LZMA_FILTER_LZMA2, &opt});
    chain.push_back({LZMA_VLI_UNKNOWN, nullptr});
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_encoder(&s, chain.data(), LZMA_CHECK_CRC32), LZMA_OK);
    Bytes out(data.size() * 2 + 4096);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// Bytes shaped like x86 code: random bytes with calls and jumps (E8, E9) to near addresses
// (operand top byte 00 or FF), some of them back to back or overlapping.
Bytes CodeLike(size_t size, uint32_t seed) {
    Bytes code = qvtest::RandomBytes(size, seed);
    const Bytes pick = qvtest::RandomBytes(size, seed + 1);
    for (size_t at = 0; at + 5 <= size; at += 1 + pick[at] % 9) {
        code[at] = (pick[at] & 1) ? 0xE8 : 0xE9;
        code[at + 4] = (pick[at] & 2) ? 0x00 : 0xFF;
    }
    return code;
}

TEST(Xz, DeltaAndX86FiltersAreUndoneUnderAnySplit) {
    const Bytes code = CodeLike(150000, 36);
    Bytes samples;  // 16-bit stereo: delta at distance 4 suits it
    for (uint32_t i = 0; i < 40000; ++i)
        for (const uint32_t v : {i * 37 % 2000, i * 11 % 3000})
            samples.insert(samples.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    lzma_options_bcj start{};
    start.start_offset = 0x12345;
    lzma_options_delta d1{};
    d1.type = LZMA_DELTA_TYPE_BYTE;
    d1.dist = 1;
    lzma_options_delta d4 = d1, d256 = d1;
    d4.dist = 4;
    d256.dist = 256;
    struct Case {
        const char* what;
        const Bytes* data;
        std::vector<lzma_filter> chain;
    };
    const Case cases[] = {
        {"x86", &code, {{LZMA_FILTER_X86, nullptr}}},
        {"x86 from 0x12345", &code, {{LZMA_FILTER_X86, &start}}},
        {"delta 1", &samples, {{LZMA_FILTER_DELTA, &d1}}},
        {"delta 4", &samples, {{LZMA_FILTER_DELTA, &d4}}},
        {"delta 256", &code, {{LZMA_FILTER_DELTA, &d256}}},
        {"delta 4, x86", &code, {{LZMA_FILTER_DELTA, &d4}, {LZMA_FILTER_X86, nullptr}}},
        {"x86, delta 1, x86", &code,
         {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_DELTA, &d1}, {LZMA_FILTER_X86, &start}}},
    };
    for (const Case& c : cases) {
        const Bytes stream = CompressWith(*c.data, c.chain);
        for (const auto& [in, out] : {std::pair{65520u, 65520u}, std::pair{1u, 65520u},
                                      std::pair{65520u, 1u}, std::pair{13u, 7u}}) {
            SCOPED_TRACE(testing::Message() << c.what << ": in " << in << " out " << out);
            const Decoded d = Decode(stream, in, out, 1u << 20);
            EXPECT_EQ(d.result, 1);
            EXPECT_TRUE(d.out == *c.data) << d.out.size() << " of " << c.data->size();
        }
    }
}

TEST(Xz, OtherFiltersAreRefused) {
    const Bytes data = qvtest::TextBytes(20000, 34);
    for (const lzma_vli filter : {LZMA_FILTER_ARM, LZMA_FILTER_SPARC}) {
        const Decoded d = Decode(CompressWith(data, {{filter, nullptr}}), 65520, 65520, 20000);
        EXPECT_EQ(d.result, -1) << filter;
        EXPECT_TRUE(d.out.empty());
    }
}

// Members the xz tool wrote with its filters (tests/data/zip/xz/wrap_xz.py): the library's
// output, its CRCs checked, is 7-Zip's.
TEST(Xz, FilteredMembersComeOutAs7ZipExtractsThem) {
    using namespace extracttest;
    qvtest::ScratchDir dir;
    const std::string archive = qvtest::DataFile("zip/xz/made-xz-filters.zip");
    const fs::path out = dir.path() / "out", peer = dir.path() / "peer";
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-o"), QV_OK);
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    EXPECT_EQ(ReadTree(out).size(), 5u);
    if (!qvtest::HaveTool("7z")) GTEST_FAIL() << "7z is missing";
    ASSERT_EQ(qvtest::RunCommand("7z x -bd -y -o" + Quote(peer.string()) + " " + Quote(archive) +
                                 " > /dev/null"),
              0);
    EXPECT_TRUE(SameTree(ReadTree(peer), ReadTree(out)));
}

TEST(Xz, MembersOfAZipArchive) {
    using namespace extracttest;
    qvtest::ScratchDir dir;
    const Bytes text = qvtest::TextBytes(300000, 35);
    const Bytes mixed = Mixed();
    std::vector<qvtest::ZipMember> members;
    for (const auto& [name, data, check] : {std::tuple{"text.txt", &text, LZMA_CHECK_CRC64},
                                            std::tuple{"mixed.bin", &mixed, LZMA_CHECK_SHA256}}) {
        qvtest::ZipMember m;
        m.name = name;
        m.method = 95;
        m.versionNeeded = 63;
        m.data = Compress(*data, check, 100000);
        m.crc = ~QvCrc32A(data->data(), static_cast<uint32_t>(data->size()), 0xFFFFFFFFu);
        m.size = static_cast<uint32_t>(data->size());
        members.push_back(m);
    }
    const std::string path = dir.file("xz.zip");
    qvtest::WriteFile(path, qvtest::BuildZipArchive(members).bytes);
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(path.c_str(), dir.path().string().c_str(), "*", "-o"), QV_OK);
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    EXPECT_EQ(qvtest::ReadFile(dir.file("text.txt")), text);
    EXPECT_EQ(qvtest::ReadFile(dir.file("mixed.bin")), mixed);
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(path.c_str(), QV_OPEN_READ, &h), QV_OK);
    Bytes area(1000);
    ASSERT_EQ(Qv4UnZipPtr(h, area.data(), 200000, 1000, "mixed.bin", ""), QV_OK);
    EXPECT_TRUE(std::equal(area.begin(), area.end(), mixed.begin() + 200000));
    Qv4ZipClose(&h);
}

#endif

}  // namespace
