// Damaged archives as they come from other tools and interrupted transfers: central records
// that announce descriptors their local headers do not have, members shorter than they
// declare, archives cut short or wrapped in other bytes. What can be read is read; what is
// damaged is reported, and a run that met damage never ends as a success.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "le_bytes.h"
#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;
using qvtest::ZipMember;

class Damaged : public ::testing::Test {
protected:
    std::string Write(const Bytes& bytes, const std::string& name = "d.zip") {
        const std::string path = dir_.file(name);
        qvtest::WriteFile(path, bytes);
        return path;
    }
    fs::path Out() const { return dir_.path() / "out"; }
    ResultCode Run(const std::string& archive, const char* options) {
        fs::remove_all(Out());
        return Qv4QUnZip(archive.c_str(), Out().string().c_str(), "*", options);
    }
    ScratchDir dir_;
};

ZipMember Member(const std::string& name, const std::string& text) {
    ZipMember m;
    m.name = name;
    m.data = Text(text);
    return m;
}

// ---- Descriptors that are not there -----------------------------------------------------------

// libarchive's basic test archive: its central records set the descriptor flag where the local
// headers of dir/ and file1 do not. file1 is sound and file2's CRC is wrong: unzip reports the
// same.
TEST_F(Damaged, CentralDescriptorFlagsDoNotMakeMembersOverlap) {
    const std::string archive = qvtest::DataFile("damaged/test_read_format_zip.zip");
    const Bytes hello = Text("hello\nhello\nhello\n");
    {
        StatusCapture capture;
        EXPECT_EQ(Run(archive, "-t"), QV_W_SKIPPED);
        const auto notices = capture.script().Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].code, QV_E_DATA);
        EXPECT_EQ(notices[0].fileName, "file2");
    }
    EXPECT_EQ(Run(archive, "-o -d"), QV_W_SKIPPED);
    // A member whose CRC does not match is still written, as for any archive.
    EXPECT_TRUE(SameTree({{"dir/", {}}, {"file1", hello}, {"file2", hello}}, ReadTree(Out())));
}

// Where the local header announces a descriptor it is counted, as long as its form must be;
// where only the central record does, nothing is counted.
TEST_F(Damaged, ADescriptorCountsWhereTheLocalHeaderAnnouncesIt) {
    struct Case {
        const char* label;
        bool centralFlag, localFlag;
        size_t gap;  // bytes between the first member's data and the second header
        ResultCode result;
    };
    const Case cases[] = {
        {"central flag only, members touch", true, false, 0, QV_OK},
        {"local flag, 12 bytes of descriptor", true, true, 12, QV_OK},
        {"local flag, no room for a descriptor", true, true, 0, QV_E_NO_DIRECTORY},
        {"local flag, 11 bytes", false, true, 11, QV_E_NO_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZipMember a = Member("a.txt", "first member");
        ZipMember b = Member("b.txt", "second member");
        // The gap is made part of the first member's data for the builder, then given back.
        a.data.resize(a.data.size() + c.gap, 0);
        a.crc = qvtest::Crc32(Text("first member"));
        a.size = 12;
        qvtest::ZipArchive zip = qvtest::BuildZipArchive({a, b});
        qvtest::Set32(zip.bytes, zip.localOffsets[0] + 18, 12);
        qvtest::Set32(zip.bytes, zip.centralOffsets[0] + 20, 12);
        if (c.localFlag) qvtest::Set16(zip.bytes, zip.localOffsets[0] + 6, 8);
        if (c.centralFlag) qvtest::Set16(zip.bytes, zip.centralOffsets[0] + 8, 8);
        const std::string archive = Write(zip.bytes);
        EXPECT_EQ(Run(archive, "-t"), c.result);
        if (c.result == QV_OK) {
            EXPECT_EQ(Run(archive, "-o"), QV_OK);
            EXPECT_TRUE(SameTree({{"a.txt", Text("first member")}, {"b.txt", Text("second member")}},
                                 ReadTree(Out())));
        }
    }
}

// ---- Members shorter than they declare --------------------------------------------------------

// libarchive's sample: a stored member of 5 bytes whose Zip64 field declares 4 GiB + 5. The CRC
// of the 5 bytes matches; only the size tells.
TEST_F(Damaged, AMemberThatEndsBeforeItsDeclaredSizeIsDamaged) {
    const std::string archive =
        qvtest::DataFile("damaged/test_read_format_zip_uncompressed_size_off_by_4gib.zip");
    for (const char* mode : {"-t", "-o"}) {
        SCOPED_TRACE(mode);
        StatusCapture capture;
        EXPECT_EQ(Run(archive, mode), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
    }
    // Short by a few bytes, stored and deflated alike.
    for (const uint16_t method : {0, 8}) {
        SCOPED_TRACE(method);
        const Bytes text = qvtest::TextBytes(5000, 7);
        ZipMember m;
        m.name = "short.txt";
        m.method = method;
        m.versionNeeded = 20;
        m.data = method == 8 ? Deflate(text) : text;
        m.crc = qvtest::Crc32(text);
        m.size = 5003;
        const std::string bad = Write(qvtest::BuildZipBytes({m, Member("ok.txt", "ok")}));
        StatusCapture capture;
        EXPECT_EQ(Run(bad, "-t"), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
    }
}

}  // namespace

namespace {

// ---- Bytes around the archive -----------------------------------------------------------------

// Every member's name and size as the Find calls list them, and how the listing ended.
std::map<std::string, uint32_t> Listing(const std::string& archive, ResultCode* result,
                                        uint32_t openMode = QV_OPEN_READ) {
    std::map<std::string, uint32_t> members;
    ArchiveHandle h = QV_NO_HANDLE;
    *result = Qv4ZipOpen(archive.c_str(), openMode, &h);
    if (h == QV_NO_HANDLE) return members;
    DirectoryRecord r;
    char name[QV_NAME_BUFFER_SIZE];
    ResultCode got = Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0);
    while (got == QV_OK) {
        members[name] = r.uncompressedSize;
        got = Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0);
    }
    if (got != QV_E_NOTHING) *result = got;
    Qv4ZipClose(&h);
    return members;
}

// Padding after the end record, junk after the comment, and data in front that the offsets
// leave out or count: the archive is identified, listed, tested and extracted, as unzip,
// Go and libarchive read these.
TEST_F(Damaged, BytesAfterTheEndRecordAreNotPartOfTheArchive) {
    const Bytes junk = Text("some nonsense\n");
    const Bytes padding = qvtest::RandomBytes(300, 5);
    const Bytes prefix = Text("prefix that could be an executable jar file");
    const ZipMember one = Member("one.txt", "first");
    const ZipMember two = Member("two.txt", "second member");
    struct Case {
        const char* label;
        Bytes bytes;
        std::map<std::string, Bytes> tree;
    };
    // Offsets counted from the start of the file, or left as if the prefix were not there.
    Bytes counted = qvtest::BuildZipArchive({one, two}, "a comment", prefix).bytes;
    Bytes uncounted = prefix;
    const Bytes plain = qvtest::BuildZipArchive({one, two}, "a comment").bytes;
    uncounted.insert(uncounted.end(), plain.begin(), plain.end());
    const std::map<std::string, Bytes> both = {{"one.txt", Text("first")},
                                               {"two.txt", Text("second member")}};
    std::vector<Case> cases = {
        {"junk after the comment", plain, both},
        {"padding, offsets counted", counted, both},
        {"junk, offsets leave the prefix out", uncounted, both},
    };
    cases[0].bytes.insert(cases[0].bytes.end(), junk.begin(), junk.end());
    cases[1].bytes.insert(cases[1].bytes.end(), padding.begin(), padding.end());
    cases[2].bytes.insert(cases[2].bytes.end(), junk.begin(), junk.end());
    const fs::path png = "gophercolor16x16.png";
    Bytes pngBytes;
    for (int i = 0; i < 785; ++i) pngBytes.push_back(static_cast<uint8_t>(i * 37 + 11));
    cases.push_back({"Go's test-prefix layout",
                     qvtest::ReadFile(qvtest::DataFile("damaged/made-prefix-and-trailing-junk.zip")),
                     {{"test.txt", Text("This is a test text file.\n")},
                      {png.string(), pngBytes}}});
    cases.push_back({"libarchive's padded3",
                     qvtest::ReadFile(qvtest::DataFile("damaged/test_read_format_zip_padded3.zip")),
                     {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string archive = Write(c.bytes);
        uint16_t type = 0;
        EXPECT_EQ(Qv4IdentifyFile(archive.c_str(), &type), QV_OK);
        EXPECT_EQ(type, QV_TYPE_ZIP);
        ResultCode listed = -1;
        const auto members = Listing(archive, &listed);
        EXPECT_EQ(listed, QV_OK);
        EXPECT_EQ(members.size(), c.tree.empty() ? 2u : c.tree.size());
        EXPECT_EQ(Run(archive, "-t"), QV_OK);
        EXPECT_EQ(Run(archive, "-o"), QV_OK);
        const auto tree = ReadTree(Out());
        if (!c.tree.empty())
            EXPECT_TRUE(SameTree(c.tree, tree));
        else
            EXPECT_EQ(tree.size(), 2u);
    }
}

}  // namespace
