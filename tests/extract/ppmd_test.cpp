// The PPMd decoder on members 7-Zip wrote: orders 2 to 16, a 1 MiB model that is restarted or
// cut down several times as it fills, the end mark 7-Zip puts after the data; every split of
// input and output decodes the same; damaged data never decodes past the declared size nor
// passes its CRC; and PPMd members extract, test and decode to memory through the library,
// damaged or invalid ones refused with -25.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "ppmd_decoder.h"
#include "qvarc32.h"
#include "resumable_harness.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using namespace extracttest;
using qvtest::Bytes;

const char* const kFixtures[] = {"zip/ppmd/made-7z-ppmd-orders.zip",
                                 "zip/ppmd/made-7z-ppmd-restart.zip",
                                 "zip/ppmd/made-7z-ppmd-cutoff.zip"};

uint32_t Le(const Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

// A member as its local header gives it (these fixtures have no data descriptors).
struct Member {
    std::string name;
    Bytes packed;  // the two-byte header and the coded data
    uint32_t crc;
    uint32_t size;
};

std::vector<Member> MembersOf(const Bytes& zip) {
    std::vector<Member> members;
    for (size_t at = 0; at + 30 <= zip.size() && Le(zip, at, 4) == 0x04034B50;) {
        Member m;
        const size_t data = DataStart(zip, at);
        const uint32_t packed = Le(zip, at + 18, 4);
        m.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(at + 30),
                      zip.begin() + static_cast<std::ptrdiff_t>(at + 30 + Le(zip, at + 26, 2)));
        m.packed.assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                        zip.begin() + static_cast<std::ptrdiff_t>(data + packed));
        m.crc = Le(zip, at + 14, 4);
        m.size = Le(zip, at + 22, 4);
        EXPECT_EQ(Le(zip, at + 8, 2), 98u) << m.name;
        members.push_back(m);
        at = data + packed;
    }
    return members;
}

struct Decoded {
    Bytes out;
    int32_t result = 0;
    size_t taken = 0;
};

// Decodes a member's data (after its header) in input pieces and output areas of the sizes
// given, holding the decoder to its protocol.
Decoded Decode(const Bytes& packed, uint64_t outSize, uint32_t inStep, uint32_t outStep) {
    qv::ppmd::Properties props;
    EXPECT_TRUE(qv::ppmd::ReadZipHeader(packed.data(), &props));
    std::vector<uint8_t> block(static_cast<size_t>(qv::ppmd::PpmdStateSize(props.memoryBytes)));
    qv::ppmd::PpmdInit(block.data(), props, outSize);
    const extracttest::Driven driven =
        extracttest::DriveDecoder(&qv::ppmd::PpmdDecode, block.data(), packed, 2, inStep, outStep);
    Decoded d;
    d.out = driven.out;
    d.result = driven.result;
    d.taken = driven.taken;
    return d;
}

uint32_t Crc(const Bytes& b) {
    return ~QvCrc32A(b.data(), static_cast<uint32_t>(b.size()), 0xFFFFFFFFu);
}

TEST(Ppmd, SevenZipMembersDecodeUnderAnySplit) {
    for (const char* fixture : kFixtures) {
        for (const Member& m : MembersOf(qvtest::ReadFile(qvtest::DataFile(fixture)))) {
            SCOPED_TRACE(std::string(fixture) + ": " + m.name);
            const size_t coded = m.packed.size() - 2;
            // Stopped by the declared size: the end mark that follows is left unread.
            const Decoded whole = Decode(m.packed, m.size, 1u << 20, 1u << 20);
            EXPECT_EQ(whole.result, 1);
            ASSERT_EQ(whole.out.size(), m.size);
            EXPECT_EQ(Crc(whole.out), m.crc);
            EXPECT_LT(whole.taken, coded);
            // Without a size, the end mark ends the data, every byte taken.
            const Decoded marked = Decode(m.packed, UINT64_MAX, 65520, 65520);
            EXPECT_EQ(marked.result, 1);
            EXPECT_TRUE(marked.out == whole.out);
            EXPECT_EQ(marked.taken, coded);
            for (const auto& [in, out] : {std::pair{1u, 65520u}, std::pair{65520u, 1u},
                                          std::pair{7u, 13u}, std::pair{300u, 4096u}}) {
                SCOPED_TRACE(testing::Message() << "in " << in << " out " << out);
                const Decoded split = Decode(m.packed, m.size, in, out);
                EXPECT_EQ(split.result, 1);
                EXPECT_TRUE(split.out == whole.out);
            }
        }
    }
}

TEST(Ppmd, ZipHeaderFields) {
    struct Case {
        uint8_t low, high;
        bool valid;
        uint32_t order, memoryMiB, restore;
    };
    for (const Case& c : {Case{0x75, 0x00, true, 6, 8, 0},    // 7-Zip's defaults
                          Case{0x01, 0x10, true, 2, 1, 1},    // the lowest order, cut-off
                          Case{0xFF, 0x1F, true, 16, 256, 1},  // every field at its top
                          Case{0x00, 0x00, false, 1, 1, 0},   // order 1
                          Case{0x05, 0x20, false, 6, 1, 2},   // restore method 2 (freeze)
                          Case{0x05, 0xF0, false, 6, 1, 15}}) {
        SCOPED_TRACE(testing::Message() << std::hex << +c.low << " " << +c.high);
        const uint8_t header[2] = {c.low, c.high};
        qv::ppmd::Properties props;
        EXPECT_EQ(qv::ppmd::ReadZipHeader(header, &props), c.valid);
        EXPECT_EQ(props.order, c.order);
        EXPECT_EQ(props.memoryBytes, c.memoryMiB << 20);
        EXPECT_EQ(props.restoreMethod, c.restore);
        EXPECT_LE(props.memoryBytes, qv::ppmd::kMaxMemory);
    }
}

TEST(Ppmd, DamagedDataNeverPassesNorRunsPastItsSize) {
    const std::vector<Member> members =
        MembersOf(qvtest::ReadFile(qvtest::DataFile("zip/ppmd/made-7z-ppmd-cutoff.zip")));
    ASSERT_EQ(members.size(), 1u);
    const Member& m = members[0];
    // Any changed byte of the coded data: the decoder stops with -1, or decodes something
    // else that its CRC tells.
    for (size_t at = 2; at < m.packed.size(); at += 1 + at / 8) {
        Bytes bad = m.packed;
        bad[at] ^= 0x24;
        const Decoded d = Decode(bad, m.size, 65520, 65520);
        ASSERT_NE(d.result, 0) << at;
        EXPECT_LE(d.out.size(), m.size) << at;
        EXPECT_TRUE(d.result == -1 || d.out.size() < m.size || Crc(d.out) != m.crc) << at;
    }
    // Data cut short: the symbol the input ends in is not decoded.
    for (size_t cut = 2; cut < m.packed.size() - 4; cut += 1 + cut / 4) {
        const Bytes part(m.packed.begin(), m.packed.begin() + static_cast<std::ptrdiff_t>(cut));
        const Decoded d = Decode(part, m.size, 4096, 65520);
        EXPECT_EQ(d.result, -1) << cut;
        EXPECT_LT(d.out.size(), m.size) << cut;
    }
}

// The orders fixture's members in an archive of our making, with the changes given.
std::string ArchiveOf(qvtest::ScratchDir& dir, const std::string& name,
                      void (*change)(qvtest::ZipMember&)) {
    std::vector<qvtest::ZipMember> members;
    for (const Member& m :
         MembersOf(qvtest::ReadFile(qvtest::DataFile("zip/ppmd/made-7z-ppmd-orders.zip")))) {
        qvtest::ZipMember z;
        z.name = m.name;
        z.method = 98;
        z.versionNeeded = 63;
        z.data = m.packed;
        z.crc = m.crc;
        z.size = m.size;
        if (change) change(z);
        members.push_back(z);
    }
    const std::string path = dir.file(name);
    qvtest::WriteFile(path, qvtest::BuildZipArchive(members).bytes);
    return path;
}

TEST(PpmdMembers, ExtractTestAndDecodeToMemoryAs7ZipDoes) {
    qvtest::ScratchDir dir;
    std::vector<std::string> archives;
    for (const char* fixture : kFixtures) archives.push_back(qvtest::DataFile(fixture));
    // The largest model the header can ask for: these members never fill even 1 MiB, so they
    // decode the same in 256 MiB (taken as needed, not all at once).
    archives.push_back(ArchiveOf(dir, "max-memory.zip", [](qvtest::ZipMember& z) {
        z.data[0] = static_cast<uint8_t>(z.data[0] | 0xF0);
        z.data[1] = static_cast<uint8_t>(z.data[1] | 0x0F);
    }));
    int index = 0;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        const fs::path out = dir.path() / ("out" + std::to_string(index));
        const fs::path peer = dir.path() / ("peer" + std::to_string(index++));
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-o"), QV_OK);
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        if (!qvtest::HaveTool("7z")) {
            ADD_FAILURE() << "7z is missing";
            continue;
        }
        ASSERT_EQ(qvtest::RunCommand("7z x -bd -y -o" + Quote(peer.string()) + " " +
                                     Quote(archive) + " > /dev/null"),
                  0);
        EXPECT_TRUE(SameTree(ReadTree(peer), ReadTree(out)));
    }
    // Inside WinZip AES: decrypted, decoded and authenticated.
    const std::string aes = qvtest::DataFile("zip/ppmd/made-7z-ppmd-aes256.zip");
    {
        const fs::path out = dir.path() / "aes", peer = dir.path() / "aes-peer";
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(aes.c_str(), out.string().c_str(), "*", "-o -s'SECRET'"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        if (qvtest::HaveTool("7z")) {
            ASSERT_EQ(qvtest::RunCommand("7z x -bd -y -pSECRET -o" + Quote(peer.string()) + " " +
                                         Quote(aes) + " > /dev/null"),
                      0);
            EXPECT_TRUE(SameTree(ReadTree(peer), ReadTree(out)));
        }
    }
    // To memory: a slice from the middle of the restarted member.
    const std::string restart = qvtest::DataFile("zip/ppmd/made-7z-ppmd-restart.zip");
    const Member m = MembersOf(qvtest::ReadFile(restart))[0];
    const Decoded whole = Decode(m.packed, m.size, 65520, 65520);
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(restart.c_str(), QV_OPEN_READ, &h), QV_OK);
    Bytes area(5000);
    ASSERT_EQ(Qv4UnZipPtr(h, area.data(), 150000, 5000, m.name.c_str(), ""), QV_OK);
    EXPECT_TRUE(std::equal(area.begin(), area.end(), whole.out.begin() + 150000));
    Qv4ZipClose(&h);
}

TEST(PpmdMembers, DamagedOrInvalidMembersAreRefusedWith25) {
    qvtest::ScratchDir dir;
    struct Case {
        const char* what;
        void (*change)(qvtest::ZipMember&);
    };
    const Case cases[] = {
        {"a changed data byte", [](qvtest::ZipMember& z) { z.data[z.data.size() / 2] ^= 0x40; }},
        {"order 1", [](qvtest::ZipMember& z) { z.data[0] &= 0xF0; }},
        {"restore method 2", [](qvtest::ZipMember& z) { z.data[1] = (z.data[1] & 0x0F) | 0x20; }},
        {"the header alone", [](qvtest::ZipMember& z) { z.data.resize(2); }},
        {"data cut short", [](qvtest::ZipMember& z) { z.data.resize(z.data.size() * 2 / 3); }},
        {"a size past the data", [](qvtest::ZipMember& z) { *z.size += 100; }},
        {"a size short of the data", [](qvtest::ZipMember& z) { *z.size -= 100; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = ArchiveOf(dir, std::string(c.what) + ".zip", c.change);
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_W_SKIPPED);
        const std::vector<int16_t> notices = capture.script().NoticeCodes();
        EXPECT_FALSE(notices.empty());
        EXPECT_TRUE(std::all_of(notices.begin(), notices.end(),
                                [](int16_t code) { return code == QV_E_DATA; }));
    }
}

}  // namespace
