// Zip64 archives and archives with data in front of them, made by other tools, listed, tested
// and extracted through the exported calls; and a crafted member larger than 4 GiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "le_bytes.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Every member's name ("/" separators) and uncompressed size, as the Find calls list them.
std::map<std::string, uint32_t> Listing(const std::string& archive, int* result) {
    std::map<std::string, uint32_t> members;
    ArchiveHandle h = QV_NO_HANDLE;
    *result = Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h);
    if (*result != QV_OK) return members;
    DirectoryRecord r;
    char name[QV_NAME_BUFFER_SIZE];
    ResultCode got = Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0);
    while (got == QV_OK) {
        members[Replace(name, "\\", "/")] = r.uncompressedSize;
        got = Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0);
    }
    *result = got == QV_E_NOTHING ? 0 : got;
    Qv4ZipClose(&h);
    return members;
}

struct Maker {
    const char* what;
    const char* tool;
    // Run in the source folder; ARCHIVE is the archive to make, STUB a file of data to put
    // in front (a shell script), EXE a file that begins with "MZ".
    std::string command;
    uint16_t type;              // what Qv4IdentifyFile says
    bool unchangeable = false;  // the writer refuses to add to it
};

const char* kPythonZip64 = R"(python3 - ARCHIVE <<'EOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in sorted(os.walk('.')):
        for d in sorted(dirs):
            z.write(os.path.join(top, d)[2:])
        for f in sorted(files):
            p = os.path.join(top, f)[2:]
            info = zipfile.ZipInfo.from_file(p, p)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(p, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:
                dst.write(src.read())
EOF)";

std::vector<Maker> Makers() {
    const std::string zip = "zip -q -r -X";
    return {
        {"zip -fz", "zip", zip + " -fz ARCHIVE .", QV_TYPE_ZIP},
        {"zip -fz to a pipe", "zip", zip + " -fz - . | cat > ARCHIVE", QV_TYPE_ZIP},
        {"python force_zip64", "python3", kPythonZip64, QV_TYPE_ZIP},
        {"7z", "7z",
         "7z a -tzip -bd -y ARCHIVE.tmp.zip . > /dev/null && mv ARCHIVE.tmp.zip ARCHIVE",
         QV_TYPE_ZIP},
        {"script in front, not adjusted", "zip",
         zip + " ARCHIVE.tmp.zip . && cat STUB ARCHIVE.tmp.zip > ARCHIVE", QV_TYPE_ZIP, true},
        {"script in front, with a comment", "zip",
         zip + " ARCHIVE.tmp.zip . && echo 'the comment' | zip -q -z ARCHIVE.tmp.zip"
               " && cat STUB ARCHIVE.tmp.zip > ARCHIVE",
         QV_TYPE_ZIP, true},
        {"program in front, adjusted", "zip",
         zip + " ARCHIVE.tmp.zip . && cat EXE ARCHIVE.tmp.zip > ARCHIVE && zip -q -A ARCHIVE",
         QV_TYPE_EXE},
        {"program in front, adjusted, with a comment", "zip",
         zip + " ARCHIVE.tmp.zip . && echo 'the comment' | zip -q -z ARCHIVE.tmp.zip"
               " && cat EXE ARCHIVE.tmp.zip > ARCHIVE && zip -q -A ARCHIVE",
         QV_TYPE_EXE},
        {"program in front of a 7z archive, not adjusted", "7z",
         "7z a -tzip -bd -y ARCHIVE.tmp.zip . > /dev/null && cat EXE ARCHIVE.tmp.zip > ARCHIVE",
         QV_TYPE_EXE, true},
        {"script in front of a zip -fz archive, not adjusted", "zip",
         zip + " -fz ARCHIVE.tmp.zip . && cat STUB ARCHIVE.tmp.zip > ARCHIVE", QV_TYPE_ZIP, true},
    };
}

TEST(Zip64AndPrefixed, PeerArchivesListTestAndExtract) {
    ScratchDir dir;
    const fs::path source = dir.path() / "src";
    MakeSourceTree(source);
    const auto expected = ReadTree(source);
    qvtest::WriteFile(dir.file("stub.sh"), std::string(1000, '#') + "\nexit 0\n");
    Bytes exe = qvtest::RandomBytes(3000, 7);
    exe[0] = 'M', exe[1] = 'Z';
    qvtest::WriteFile(dir.file("stub.exe"), exe);
    int index = 0;
    for (const Maker& m : Makers()) {
        SCOPED_TRACE(m.what);
        if (!qvtest::HaveTool(m.tool)) {
            ADD_FAILURE() << m.tool << " is missing";
            continue;
        }
        const std::string archive = dir.file("made" + std::to_string(index) + ".zip");
        const fs::path out = dir.path() / ("out" + std::to_string(index++));
        std::string command = Replace(m.command, "ARCHIVE", Quote(archive));
        command = Replace(command, "STUB", Quote(dir.file("stub.sh")));
        command = Replace(command, "EXE", Quote(dir.file("stub.exe")));
        ASSERT_EQ(qvtest::RunCommand("cd " + Quote(source.string()) + " && " + command), 0);

        uint16_t type = 0;
        EXPECT_EQ(Qv4IdentifyFile(archive.c_str(), &type), QV_OK);
        EXPECT_EQ(type, m.type);

        int listed = 0;
        const auto members = Listing(archive, &listed);
        EXPECT_EQ(listed, QV_OK);
        for (const auto& [name, data] : expected) {
            const auto it = members.find(name);
            if (it == members.end()) {
                ADD_FAILURE() << name << " is not listed";
                continue;
            }
            EXPECT_EQ(it->second, data.size()) << name;
        }

        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        EXPECT_TRUE(SameTree(expected, ReadTree(out)));
        // One member into memory finds its local header through the corrected offsets too.
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
        char hello[15] = {};
        EXPECT_EQ(Qv4UnZipPtr(h, hello, 0, sizeof hello, "hello.txt", ""), QV_OK);
        EXPECT_EQ(std::string(hello, sizeof hello), "Hello, world!\r\n");
        Qv4ZipClose(&h);
        // Adding to an archive whose offsets leave out the data in front is refused, and the
        // archive stays as it was.
        if (m.unchangeable) {
            const Bytes before = qvtest::ReadFile(archive);
            EXPECT_NE(Qv4QZip(archive.c_str(), (source / "hello.txt").string().c_str(), ""), QV_OK);
            EXPECT_EQ(qvtest::ReadFile(archive), before);
        }
    }
}

// ---- A member of more than 4 GiB ----------------------------------------------------------

// The CRC-32 of count zero bytes, by raising the operator of one zero byte to that power
// (polynomial arithmetic over GF(2)), so that no 4 GiB need be run through a CRC here.
uint32_t Gf2Times(const uint32_t* matrix, uint32_t vector) {
    uint32_t sum = 0;
    for (int i = 0; vector != 0; ++i, vector >>= 1)
        if (vector & 1) sum ^= matrix[i];
    return sum;
}
void Gf2Square(uint32_t* square, const uint32_t* matrix) {
    for (int n = 0; n < 32; ++n) square[n] = Gf2Times(matrix, matrix[n]);
}
uint32_t CrcOfZeros(uint64_t count) {
    uint32_t op[32], tmp[32];
    op[0] = 0xEDB88320u;  // one zero bit
    for (int n = 1; n < 32; ++n) op[n] = 1u << (n - 1);
    for (int k = 0; k < 3; ++k) {  // 2, 4, 8 bits: one byte
        Gf2Square(tmp, op);
        std::memcpy(op, tmp, sizeof op);
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (; count != 0; count >>= 1) {
        if (count & 1) crc = Gf2Times(op, crc);
        Gf2Square(tmp, op);
        std::memcpy(op, tmp, sizeof op);
    }
    return ~crc;
}

TEST(Zip64AndPrefixed, CrcOfZerosMatchesTheBitwiseCrc) {
    for (size_t n : {0, 1, 7, 258, 1000}) EXPECT_EQ(CrcOfZeros(n), qvtest::Crc32(Bytes(n, 0))) << n;
}

// One dynamic deflate block of count = 1 + 258 * matches zero bytes: a literal 0, then
// matches of length 258 at distance 1. Its codes: length 258 (symbol 285) takes 1 bit,
// literal 0 and the end of the block 2 bits each, distance 1 one bit, so each match costs
// two bits (about 4 MiB for 4 GiB).
Bytes DeflatedZeros(uint64_t matches) {
    qvtest::BitWriter w;
    w.Bits(1, 1).Bits(2, 2);               // last block, dynamic codes
    w.Bits(29, 5).Bits(1, 5).Bits(14, 4);  // 286 literal/length, 2 distance, 18 CL codes
    // Code length code lengths in their fixed order (16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2
    // 14 1): 18 takes 1 bit, 1 and 2 take 2 bits ("0"; "10", "11").
    const uint32_t order[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (uint32_t length : order) w.Bits(length, 3);
    const auto zeros = [&](uint32_t n) { w.Code(0, 1).Bits(n - 11, 7); };  // code 18
    w.Code(3, 2);                                                          // literal 0: length 2
    zeros(138);                                                            // 1..138
    zeros(117);                                                            // 139..255
    w.Code(3, 2);                                                          // end of block: length 2
    zeros(28);                                                             // 257..284
    w.Code(2, 2);                                                          // 285: length 1
    w.Code(2, 2).Code(2, 2);  // distances 0 and 1: length 1
    // Literal/length codes: 285 "0", literal 0 "10", end of block "11"; distance 0 "0".
    w.Code(2, 2);
    for (uint64_t i = 0; i < matches / 16; ++i) w.Bits(0, 32);
    for (uint64_t i = 0; i < matches % 16; ++i) w.Bits(0, 2);
    w.Code(3, 2);
    return w.bytes();
}

// A Zip64 archive of two members: "zeros.bin" (1 + 258 * matches zero bytes, deflated) and
// the stored "after.txt", built to lie at file offset base. Its offsets count base when
// adjusted, else they start at 0 as if nothing were in front. Every size and offset that does
// not fit 32 bits is all ones and lives in the Zip64 field, in the fixed order and only where
// marked; the end record says "see Zip64" in every field.
struct Crafted {
    Bytes bytes;
    uint64_t size = 0;  // of zeros.bin
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    uint64_t smallAt = 0;  // local header of after.txt, as the file has it
};

Crafted CraftZip64(uint64_t matches, uint64_t base, bool adjusted) {
    using qvtest::Put16;
    using qvtest::Put32;
    const auto put64 = [](Bytes& b, uint64_t v) {
        Put32(b, static_cast<uint32_t>(v));
        Put32(b, static_cast<uint32_t>(v >> 32));
    };
    const auto fit = [](uint64_t v) {
        return v < 0xFFFFFFFFu ? static_cast<uint32_t>(v) : 0xFFFFFFFFu;
    };
    Crafted c;
    const Bytes packed = DeflatedZeros(matches);
    c.size = 1 + 258 * matches;
    c.crc = CrcOfZeros(c.size);
    c.packedSize = packed.size();
    const Bytes small = Text("after");
    const uint64_t shift = adjusted ? base : 0;

    struct Member {
        std::string name;
        uint16_t method;
        uint32_t crc;
        uint64_t packedSize, size, at;
    };
    std::vector<Member> members;
    Bytes& zip = c.bytes;
    const auto local = [&](const Member& m, bool zip64) {
        Put32(zip, 0x04034B50), Put16(zip, 45), Put16(zip, 0), Put16(zip, m.method);
        Put16(zip, 0x6000), Put16(zip, 0x5A21), Put32(zip, m.crc);
        // A local Zip64 field holds both sizes.
        Put32(zip, zip64 ? 0xFFFFFFFF : fit(m.packedSize));
        Put32(zip, zip64 ? 0xFFFFFFFF : fit(m.size));
        Put16(zip, static_cast<uint32_t>(m.name.size())), Put16(zip, zip64 ? 20 : 0);
        qvtest::PutText(zip, m.name);
        if (zip64) Put16(zip, 1), Put16(zip, 16), put64(zip, m.size), put64(zip, m.packedSize);
    };
    members.push_back({"zeros.bin", 8, c.crc, packed.size(), c.size, shift + zip.size()});
    local(members.back(), c.size >= 0xFFFFFFFFu);
    zip.insert(zip.end(), packed.begin(), packed.end());
    c.smallAt = base + zip.size();
    members.push_back({"after.txt", 0, qvtest::Crc32(small), 5, 5, shift + zip.size()});
    local(members.back(), false);
    zip.insert(zip.end(), small.begin(), small.end());

    const uint64_t dirAt = zip.size();
    for (const Member& m : members) {
        Bytes extra;
        if (m.size >= 0xFFFFFFFFu) put64(extra, m.size);
        if (m.packedSize >= 0xFFFFFFFFu) put64(extra, m.packedSize);
        if (m.at >= 0xFFFFFFFFu) put64(extra, m.at);
        Put32(zip, 0x02014B50), Put16(zip, 45), Put16(zip, 45), Put16(zip, 0);
        Put16(zip, m.method), Put16(zip, 0x6000), Put16(zip, 0x5A21), Put32(zip, m.crc);
        Put32(zip, fit(m.packedSize)), Put32(zip, fit(m.size));
        Put16(zip, static_cast<uint32_t>(m.name.size()));
        Put16(zip, extra.empty() ? 0 : static_cast<uint32_t>(extra.size() + 4));
        Put16(zip, 0), Put16(zip, 0), Put16(zip, 0), Put32(zip, 0x20), Put32(zip, fit(m.at));
        qvtest::PutText(zip, m.name);
        if (!extra.empty()) {
            Put16(zip, 1), Put16(zip, static_cast<uint32_t>(extra.size()));
            zip.insert(zip.end(), extra.begin(), extra.end());
        }
    }
    const uint64_t zip64EndAt = zip.size();
    // Zip64 end record, locator, and an end record whose fields all say "see Zip64".
    Put32(zip, 0x06064B50), put64(zip, 44), Put16(zip, 45), Put16(zip, 45), Put32(zip, 0);
    Put32(zip, 0), put64(zip, 2), put64(zip, 2), put64(zip, zip64EndAt - dirAt);
    put64(zip, shift + dirAt);
    Put32(zip, 0x07064B50), Put32(zip, 0), put64(zip, shift + zip64EndAt), Put32(zip, 1);
    Put32(zip, 0x06054B50), Put16(zip, 0), Put16(zip, 0), Put16(zip, 0xFFFF), Put16(zip, 0xFFFF);
    Put32(zip, 0xFFFFFFFF), Put32(zip, 0xFFFFFFFF), Put16(zip, 0);
    return c;
}

// Writes bytes at offset base of a new file; what lies before is a hole (no disk is used for
// it where the file system keeps holes).
void WriteAt(const std::string& path, uint64_t base, const Bytes& bytes) {
    qvtest::WriteFile(path, Bytes{});
    fs::resize_file(path, base);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

TEST(Zip64AndPrefixed, MemberLargerThan4GiBIsListedTestedAndFound) {
    constexpr uint64_t kMatches = 16650000;  // 4,295,700,001 bytes
    const Crafted c = CraftZip64(kMatches, 0, true);
    ASSERT_GT(c.size, 0xFFFFFFFFull);
    ScratchDir dir;
    const std::string archive = dir.file("big.zip");
    qvtest::WriteFile(archive, c.bytes);

    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
    DirectoryRecord r;
    char name[QV_NAME_BUFFER_SIZE];
    ASSERT_EQ(Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0), QV_OK);
    EXPECT_STREQ(name, "zeros.bin");
    EXPECT_EQ(uint32_t{r.uncompressedSize}, 0xFFFFFFFFu);  // does not fit: as the archive has it
    EXPECT_EQ(uint32_t{r.compressedSize}, c.packedSize);
    EXPECT_EQ(uint32_t{r.crc32}, c.crc);
    ASSERT_EQ(Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0), QV_OK);
    EXPECT_STREQ(name, "after.txt");
    EXPECT_EQ(uint32_t{r.localHeaderOffset}, c.smallAt);
    EXPECT_EQ(Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0), QV_E_NOTHING);
    // The first bytes of the big member, decoded into memory.
    uint8_t first[16];
    std::memset(first, 0xAA, sizeof first);
    EXPECT_EQ(Qv4UnZipPtr(h, first, 0, sizeof first, "zeros.bin", ""), QV_OK);
    EXPECT_EQ(Bytes(first, first + sizeof first), Bytes(sizeof first, 0));
    Qv4ZipClose(&h);

    // Testing decodes all 4 GiB and more, and checks the CRC over all of them.
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    if (const char* keep = std::getenv("QV_KEEP_BIG_ZIP")) qvtest::WriteFile(keep, c.bytes);
    // A CRC one off is found: the member was decoded to its end, not cut at 4 GiB.
    Bytes damaged = c.bytes;
    qvtest::Set32(damaged, 14, c.crc + 1);
    qvtest::Set32(damaged, c.bytes.size() - 22 - 20 - 56 - (46 + 9) - (46 + 9 + 12) + 16,
                  c.crc + 1);
    const std::string bad = dir.file("bad.zip");
    qvtest::WriteFile(bad, damaged);
    EXPECT_EQ(Qv4QUnZip(bad.c_str(), nullptr, "*", "-t"), QV_W_SKIPPED);
    EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
    const fs::path out = dir.path() / "out";
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "after.txt", "-o"), QV_OK);
    EXPECT_EQ(qvtest::ReadFile((out / "after.txt").string()), Text("after"));
}

// Archives that lie past 4 GiB into their file (behind a hole): with their offsets counting
// what is in front (they need the Zip64 fields for them), and without.
TEST(Zip64AndPrefixed, ArchivesPast4GiBIntoTheirFile) {
    constexpr uint64_t kBase = 0x100000000ull + 12345;
    ScratchDir dir;
    for (const bool adjusted : {true, false}) {
        SCOPED_TRACE(adjusted ? "adjusted" : "not adjusted");
        const Crafted c = CraftZip64(1000, kBase, adjusted);
        const std::string archive = dir.file(adjusted ? "adjusted.zip" : "prefixed.zip");
        WriteAt(archive, kBase, c.bytes);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
        DirectoryRecord r;
        char name[QV_NAME_BUFFER_SIZE];
        ASSERT_EQ(Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0), QV_OK);
        EXPECT_STREQ(name, "zeros.bin");
        EXPECT_EQ(uint32_t{r.uncompressedSize}, c.size);
        EXPECT_EQ(uint32_t{r.localHeaderOffset}, 0xFFFFFFFFu);  // past what 32 bits can say
        EXPECT_EQ(Qv4GetCDR(h), -1);
        ASSERT_EQ(Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0), QV_OK);
        EXPECT_STREQ(name, "after.txt");
        EXPECT_EQ(Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0), QV_E_NOTHING);
        Qv4ZipClose(&h);
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
        const fs::path out = dir.path() / (adjusted ? "out1" : "out2");
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-o"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        EXPECT_EQ(qvtest::ReadFile((out / "after.txt").string()), Text("after"));
        EXPECT_EQ(qvtest::ReadFile((out / "zeros.bin").string()), Bytes(c.size, 0));
        fs::remove(archive);
    }
}
}  // namespace
