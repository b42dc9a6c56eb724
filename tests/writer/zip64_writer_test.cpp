// Zip64 records where, and only where, an archive needs them: sizes, offsets and member counts
// past the plain fields' limits, archives that become and stop being Zip64 as they change, and
// the peers' Zip64 archives changed. The limits are lowered here so that small files pass
// them (the records are the same, only the numbers are small); one test with a real file of
// more than 4 GiB runs when QV_LARGE_TESTS is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"
#include "zip64_records.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

constexpr uint64_t kLowValue = 1000;
constexpr uint64_t kLowCount = 4;

// Values over 1000 bytes and more than 4 members take Zip64 records while this lives.
class LowZip64Limits {
public:
    LowZip64Limits() : before_(qv::SetZip64LimitsForTesting({kLowValue, kLowCount, kLowValue})) {}
    ~LowZip64Limits() { qv::SetZip64LimitsForTesting(before_); }

private:
    qv::Zip64Limits before_;
};

bool Contains(const Bytes& bytes, const char* signature) {
    const std::string s(bytes.begin(), bytes.end());
    return s.find(std::string(signature, 4)) != std::string::npos;
}

// The Zip64 end record and its locator.
bool HasZip64End(const std::string& zip) {
    const Bytes bytes = qvtest::ReadFile(zip);
    return Contains(bytes, "PK\x06\x06") && Contains(bytes, "PK\x06\x07");
}

struct Listed {
    DirectoryRecord record{};
    uint64_t size = 0, packed = 0, offset = 0;
    Bytes extra;  // the central record's extra field
};

// The values of the Zip64 field (0x0001) in an extra field, in their order.
std::vector<uint64_t> Zip64Values(const Bytes& extra) {
    std::vector<uint64_t> values;
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = qvtest::Get16(extra, at), length = qvtest::Get16(extra, at + 2);
        if (id == 1)
            for (size_t v = at + 4; v + 8 <= at + 4 + length && v + 8 <= extra.size(); v += 8)
                values.push_back(qvtest::Get32(extra, v) |
                                 (uint64_t{qvtest::Get32(extra, v + 4)} << 32));
        at += 4 + length;
    }
    return values;
}

// Every member as the library lists it, by name, with both counts.
std::map<std::string, Listed> List(const std::string& zip, uint16_t* count16, uint64_t* count64) {
    std::map<std::string, Listed> out;
    ArchiveHandle h = QV_NO_HANDLE;
    EXPECT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_READ, &h), QV_OK);
    EXPECT_EQ(Qv4ZipCount(h, count16), QV_OK);
    EXPECT_EQ(Qv4ZipCount64(h, count64), QV_OK);
    char name[QV_NAME_BUFFER_SIZE];
    uint8_t extra[1024];
    Listed l;
    for (ResultCode r = Qv4ZipFindFirst(h, &l.record, name, extra, sizeof extra, nullptr, 0);
         r == QV_OK; r = Qv4ZipFindNext(h, &l.record, name, extra, sizeof extra, nullptr, 0)) {
        EXPECT_EQ(Qv4ZipMemberSizes64(h, &l.size, &l.packed, &l.offset), QV_OK);
        l.extra.assign(extra, extra + l.record.extraLength);
        out[name] = l;
    }
    EXPECT_EQ(Qv4ZipMemberSizes64(h, &l.size, nullptr, nullptr), QV_E_NOT_STARTED);
    Qv4ZipClose(&h);
    return out;
}

ResultCode Zip(const std::string& zip, const std::string& files, const char* options) {
    return Qv4QZip(zip.c_str(), files.c_str(), options);
}

// The archive is sound by every peer and by the library's own test, and extracts to `files`
// (names as extracted, contents).
void ExpectSound(const std::string& zip, const std::map<std::string, Bytes>& files,
                 const ScratchDir& dir) {
    EXPECT_EQ(PeerFailures(zip), "");
    EXPECT_EQ(Qv4QUnZip(zip.c_str(), nullptr, "*", "-t"), QV_OK);
    const fs::path out = dir.path() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    EXPECT_EQ(Qv4QUnZip(zip.c_str(), (out.string() + "/").c_str(), "*", "-d -o"), QV_OK);
    size_t extracted = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) extracted += e.is_regular_file();
    EXPECT_EQ(extracted, files.size());
    for (const auto& [name, data] : files)
        EXPECT_EQ(qvtest::ReadFile((out / name).string()), data) << name;
}

TEST(Zip64Writer, ArchivesWithinTheLimitsCarryNoZip64Records) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("a.txt"), qvtest::TextBytes(5000, 1));
    qvtest::WriteFile(dir.file("b.bin"), qvtest::RandomBytes(3000, 2));
    const std::string zip = dir.file("plain.zip");
    ASSERT_EQ(Zip(zip, dir.file("*.*"), ""), QV_OK);
    const Bytes bytes = qvtest::ReadFile(zip);
    EXPECT_FALSE(HasZip64End(zip));
    const ZipView v = ParseZip(bytes);
    ASSERT_TRUE(v.ok);
    for (const ZipMember& m : v.members) {
        EXPECT_NE(m.compressedSize, 0xFFFFFFFFu);
        // No extra field at all: no Zip64 field was added.
        EXPECT_EQ(Get16(m.central, 30), 0u) << m.name;
    }
}

// Members whose sizes or offsets pass the limit, and more members than the end record may
// count: the values go to the Zip64 records, the plain fields hold all ones, and the
// archive stays right through every kind of change until it needs Zip64 no longer.
TEST(Zip64Writer, ValuesPastTheLimitsAndEveryChangeAfter) {
    LowZip64Limits low;
    ScratchDir dir;
    fs::create_directories(dir.path() / "in");
    std::map<std::string, Bytes> files = {
        {"A.TXT", qvtest::TextBytes(10, 1)},       {"BIG.BIN", qvtest::RandomBytes(3000, 2)},
        {"TEXT.TXT", qvtest::TextBytes(5000, 3)},  {"C.TXT", qvtest::TextBytes(20, 4)},
        {"D.TXT", qvtest::TextBytes(30, 5)},       {"E.TXT", qvtest::TextBytes(40, 6)},
    };
    for (const auto& [name, data] : files) qvtest::WriteFile(dir.file("in/" + name), data);
    const std::string zip = dir.file("z64.zip");
    ASSERT_EQ(Zip(zip, dir.file("in") + "/*", "-ed3"), QV_OK);

    EXPECT_TRUE(HasZip64End(zip));
    uint16_t count16 = 0;
    uint64_t count64 = 0;
    auto listed = List(zip, &count16, &count64);
    EXPECT_EQ(count16, 0xFFFF);  // six members: more than the (lowered) end record counts
    EXPECT_EQ(count64, 6u);
    ASSERT_EQ(listed.size(), 6u);
    for (const auto& [name, l] : listed) {
        SCOPED_TRACE(name);
        EXPECT_EQ(l.size, files[name].size());
        // The Zip64 field holds exactly the values past the limit, in the order uncompressed
        // size, compressed size, offset (the plain fields hold all ones for them, which the
        // peers check); 4.5 is needed where it is there.
        std::vector<uint64_t> expected;
        for (const uint64_t v : {l.size, l.packed, l.offset})
            if (v > kLowValue) expected.push_back(v);
        EXPECT_EQ(Zip64Values(l.extra), expected);
        if (!expected.empty()) {
            EXPECT_EQ(l.record.versionNeeded, 45);
        }
    }
    EXPECT_GT(listed["BIG.BIN"].packed, kLowValue);  // random bytes are stored
    ExpectSound(zip, files, dir);

    // Each change leaves an archive the peers read, with the Zip64 values right.
    ArchiveHandle h = QV_NO_HANDLE;
    files["NEW.TXT"] = qvtest::TextBytes(2500, 7);
    qvtest::WriteFile(dir.file("in/NEW.TXT"), files["NEW.TXT"]);
    EXPECT_EQ(Zip(zip, dir.file("in/NEW.TXT"), ""), QV_OK);
    ExpectSound(zip, files, dir);

    ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_UPDATE, &h), QV_OK);
    EXPECT_EQ(Qv4ZipNewFileComment(&h, "TEXT.TXT", "a member comment"), QV_OK);
    EXPECT_EQ(Qv4ZipNewComment(h, "the archive's comment"), QV_OK);
    Qv4ZipClose(&h);
    ExpectSound(zip, files, dir);
    char comment[64] = {};
    ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_READ, &h), QV_OK);
    EXPECT_EQ(Qv4ZipComment(h, comment, sizeof comment), QV_OK);
    Qv4ZipClose(&h);
    EXPECT_STREQ(comment, "the archive's comment");

    uint16_t changed = 0;
    EXPECT_EQ(Qv4ChangeDirPaths(zip.c_str(), nullptr, "", "SUB\\", 0, &changed), QV_OK);
    EXPECT_EQ(changed, 7);
    std::map<std::string, Bytes> moved;
    for (const auto& [name, data] : files) moved["SUB/" + name] = data;
    ExpectSound(zip, moved, dir);

    // A delete that leaves members over the limit keeps the Zip64 end record...
    EXPECT_EQ(Zip(zip, "SUB\\C.TXT SUB\\D.TXT SUB\\E.TXT", "-d"), QV_OK);
    listed = List(zip, &count16, &count64);
    EXPECT_EQ(count64, 4u);
    EXPECT_EQ(count16, 4u);
    EXPECT_TRUE(HasZip64End(zip));
    // ... and one that leaves nothing past any limit drops it: the archive is plain again.
    EXPECT_EQ(Zip(zip, "SUB\\BIG.BIN SUB\\TEXT.TXT SUB\\NEW.TXT", "-d"), QV_OK);
    EXPECT_FALSE(HasZip64End(zip));
    listed = List(zip, &count16, &count64);
    EXPECT_EQ(count16, 1u);
    EXPECT_EQ(count64, 1u);
    ExpectSound(zip, {{"SUB/A.TXT", files["A.TXT"]}}, dir);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// Zip64 archives of other tools are changed: members kept are copied byte for byte and read
// back by every peer; an archive made by a streaming writer keeps its data descriptors.
TEST(Zip64Writer, PeerZip64ArchivesAreChanged) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "src");
    const std::map<std::string, Bytes> originals = {
        {"one.txt", qvtest::TextBytes(4000, 11)}, {"two.bin", qvtest::RandomBytes(1500, 12)}};
    for (const auto& [name, data] : originals) qvtest::WriteFile(dir.file("src/" + name), data);
    qvtest::WriteFile(dir.file("added.txt"), qvtest::TextBytes(300, 13));
    const std::string src = "cd '" + dir.file("src") + "' && ";
    struct Maker {
        const char* what;
        const char* tool;
        std::string command;
    } makers[] = {
        {"zip -fz", "zip", src + "zip -q -X -fz '" + dir.file("m1.zip") + "' one.txt two.bin"},
        {"zip -fz to a pipe", "zip",
         src + "zip -q -X -fz - one.txt two.bin | cat > '" + dir.file("m2.zip") + "'"},
        {"python force_zip64", "python3",
         src + "python3 -c \"import zipfile\nwith zipfile.ZipFile('" + dir.file("m3.zip") +
             "', 'w', zipfile.ZIP_DEFLATED) as z:\n  for n in ['one.txt', 'two.bin']:\n"
             "    with open(n, 'rb') as f, z.open(n, 'w', force_zip64=True) as d: "
             "d.write(f.read())\""},
    };
    int index = 0;
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.what);
        ++index;
        if (!qvtest::HaveTool(m.tool)) {
            ADD_FAILURE() << m.tool << " is missing";
            continue;
        }
        ASSERT_EQ(qvtest::RunCommand(m.command), 0);
        const std::string zip = dir.file("m" + std::to_string(index) + ".zip");
        ASSERT_EQ(Zip(zip, dir.file("added.txt"), ""), QV_OK);
        std::map<std::string, Bytes> files = originals;
        files["ADDED.TXT"] = qvtest::ReadFile(dir.file("added.txt"));
        ExpectSound(zip, files, dir);
        ASSERT_EQ(Zip(zip, "one.txt", "-d"), QV_OK);
        files.erase("one.txt");
        ExpectSound(zip, files, dir);
    }
}

// A file of more than 4 GiB (sparse, stored) between two small ones: its sizes and the offset
// of the member behind it pass 32 bits; deleting the first member moves both.
TEST(Zip64Writer, AFileOfMoreThan4GiB) {
    if (!std::getenv("QV_LARGE_TESTS")) GTEST_SKIP() << "set QV_LARGE_TESTS=1 to write 8 GiB";
    ScratchDir dir;
    const uint64_t bigSize = (uint64_t{1} << 32) + 4096;
    { std::ofstream(dir.file("big.bin")); }
    std::error_code ec;
    fs::resize_file(dir.file("big.bin"), bigSize, ec);
    if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
    qvtest::WriteFile(dir.file("a.txt"), qvtest::TextBytes(100, 1));
    qvtest::WriteFile(dir.file("z.txt"), qvtest::TextBytes(200, 2));
    const std::string zip = dir.file("big.zip");
    ASSERT_EQ(Zip(zip, dir.file("a.txt") + " " + dir.file("big.bin") + " " + dir.file("z.txt"),
                  "-et"),
              QV_OK);
    for (const char* step : {"made", "first member deleted"}) {
        SCOPED_TRACE(step);
        uint16_t count16 = 0;
        uint64_t count64 = 0;
        auto listed = List(zip, &count16, &count64);
        EXPECT_EQ(listed["BIG.BIN"].size, bigSize);
        EXPECT_EQ(listed["BIG.BIN"].packed, bigSize);
        EXPECT_EQ(listed["BIG.BIN"].record.uncompressedSize, 0xFFFFFFFFu);
        EXPECT_GT(listed["Z.TXT"].offset, bigSize);
        EXPECT_EQ(listed["Z.TXT"].record.localHeaderOffset, 0xFFFFFFFFu);
        EXPECT_TRUE(HasZip64End(zip));
        // The peers that test without holding a member in memory.
        for (const char* tool : {"unzip", "7z"}) {
            if (!qvtest::HaveTool(tool)) continue;
            EXPECT_EQ(qvtest::RunCommand(std::string(tool) == "unzip"
                                             ? "unzip -tqq '" + zip + "'"
                                             : "7z t -bd '" + zip + "' >/dev/null"),
                      0)
                << tool;
        }
        EXPECT_EQ(Qv4QUnZip(zip.c_str(), nullptr, "*", "-t"), QV_OK);
        if (std::string(step) == "made") {
            ASSERT_EQ(Zip(zip, "A.TXT", "-d"), QV_OK);
        }
    }
}

}  // namespace
