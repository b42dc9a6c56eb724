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
            EXPECT_TRUE(
                SameTree({{"a.txt", Text("first member")}, {"b.txt", Text("second member")}},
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
    cases.push_back(
        {"Go's test-prefix layout",
         qvtest::ReadFile(qvtest::DataFile("damaged/made-prefix-and-trailing-junk.zip")),
         {{"test.txt", Text("This is a test text file.\n")}, {png.string(), pngBytes}}});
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

namespace {

// ---- Archives cut short: salvage from the local headers ---------------------------------------

// Where each member of a sound archive lies: its local header, the end of its data, and the
// end of all it takes (descriptor included: where the next member or the directory begins).
struct Extent {
    std::string name;
    size_t header = 0, dataStart = 0, dataEnd = 0, end = 0;
};

std::vector<Extent> Extents(const Bytes& zip) {
    const size_t endAt = zip.size() - 22;  // the fixtures carry no archive comment...
    size_t at = endAt;
    while (qvtest::Get32(zip, at) != 0x06054B50) --at;  // ...or find it anyway
    const uint16_t count = qvtest::Get16(zip, at + 10);
    size_t central = qvtest::Get32(zip, at + 16);
    const size_t directory = central;
    std::vector<Extent> out;
    for (uint16_t i = 0; i < count; ++i) {
        Extent e;
        const uint16_t n = qvtest::Get16(zip, central + 28);
        e.name.assign(zip.begin() + central + 46, zip.begin() + central + 46 + n);
        e.header = qvtest::Get32(zip, central + 42);
        e.dataStart =
            e.header + 30 + qvtest::Get16(zip, e.header + 26) + qvtest::Get16(zip, e.header + 28);
        e.dataEnd = e.dataStart + qvtest::Get32(zip, central + 20);
        out.push_back(e);
        central += 46 + n + qvtest::Get16(zip, central + 30) + qvtest::Get16(zip, central + 32);
    }
    for (size_t i = 0; i < out.size(); ++i)
        out[i].end = i + 1 < out.size() ? out[i + 1].header : directory;
    return out;
}

// The fixtures cut at the places that matter around each member: in its header, at and in its
// data, in its descriptor, at its end, and in the directory. The archive is opened with
// salvage; the members that lie whole are listed, tested and extracted byte for byte; the one
// the cut runs through is reported and leaves no file; every run says the archive is damaged.
TEST_F(Damaged, ACutArchiveIsReadFromItsLocalHeaders) {
    for (const char* fixture :
         {"zip/made-infozip-comments.zip", "zip/made-infozip-stream-stored-dd.zip",
          "zip/made-infozip-stream-deflate-dd.zip", "zip/made-infozip-stdin-zip64-dd.zip",
          "zip/test_compat_zip_1.zip", "zip/bla.jar", "zip/dataDescriptor.zip"}) {
        SCOPED_TRACE(fixture);
        const Bytes whole = qvtest::ReadFile(qvtest::DataFile(fixture));
        // What the sound archive extracts to, by stored name.
        ASSERT_EQ(Run(qvtest::DataFile(fixture), "-o -d"), QV_OK);
        const auto reference = ReadTree(Out());
        const std::vector<Extent> members = Extents(whole);
        std::vector<size_t> cuts = {members.back().end, members.back().end + 30};
        for (const Extent& e : members)
            for (size_t cut :
                 {e.header + 10, e.dataStart, e.dataStart + 1, (e.dataStart + e.dataEnd) / 2,
                  e.dataEnd - 1, e.dataEnd, e.dataEnd + 8, e.end})
                if (cut > 0 && cut < whole.size()) cuts.push_back(cut);
        for (const size_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const std::string archive = Write(Bytes(whole.begin(), whole.begin() + cut), "cut.zip");
            size_t headers = 0, lying = 0;
            bool inData = false;  // the cut runs through a member's data
            for (const Extent& e : members) {
                headers += e.dataStart <= cut;
                lying += e.end <= cut;
                inData |= e.dataStart <= cut && cut < e.dataEnd;
            }
            ResultCode opened = 0;
            const auto listed = Listing(archive, &opened, QV_OPEN_READ | QV_OPEN_SALVAGE);
            if (headers == 0) {
                EXPECT_EQ(opened, QV_E_NO_DIRECTORY);
                continue;
            }
            EXPECT_EQ(opened, QV_W_SKIPPED);
            EXPECT_EQ(listed.size(), headers);
            // Without salvage nothing of a directory can be read.
            ResultCode plain = 0;
            EXPECT_TRUE(Listing(archive, &plain).empty());
            EXPECT_EQ(plain, QV_E_NO_DIRECTORY);

            ArchiveHandle h = QV_NO_HANDLE;
            ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ | QV_OPEN_SALVAGE, &h),
                      QV_W_SKIPPED);
            for (const char* mode : {"-t", "-o -d"}) {
                SCOPED_TRACE(mode);
                fs::remove_all(Out());
                StatusCapture capture;
                EXPECT_EQ(Qv4UnZip(&h, Out().string().c_str(), "*", nullptr, mode), QV_W_SKIPPED);
                const auto notices = capture.script().NoticeCodes();
                ASSERT_FALSE(notices.empty());
                EXPECT_EQ(notices[0], QV_E_NO_DIRECTORY);
                // One member at most is cut, and reported. One cut in its descriptor alone
                // may still be whole (its header gave the sizes, the CRC is there).
                EXPECT_LE(notices.size(), 2u);
                if (notices.size() == 2) {
                    EXPECT_TRUE(notices[1] == QV_E_EOF || notices[1] == QV_E_DATA);
                }
                if (inData) {
                    EXPECT_EQ(notices.size(), 2u);
                }
            }
            // Every file left is whole, and every member that lies whole is there.
            const auto tree = ReadTree(Out());
            for (const auto& [path, data] : tree) {
                ASSERT_TRUE(reference.count(path)) << path;
                EXPECT_EQ(data, reference.at(path)) << path;
            }
            size_t files = 0;
            for (const auto& [path, data] : tree) files += path.back() != '/';
            size_t wholeFiles = 0;
            for (size_t i = 0; i < lying; ++i) {
                const char last = members[i].name.back();
                wholeFiles += last != '/' && last != '\\';  // .NET marks folders with "\"
            }
            EXPECT_GE(files, wholeFiles);
            Qv4ZipClose(&h);
        }
    }
}

// Salvage changes nothing for an archive whose directory can be used, and finds nothing in a
// file without local headers.
TEST_F(Damaged, SalvageIsOnlyForArchivesWithoutAUsableDirectory) {
    ResultCode opened = -1;
    const auto members =
        Listing(qvtest::DataFile("zip/bla.jar"), &opened, QV_OPEN_READ | QV_OPEN_SALVAGE);
    EXPECT_EQ(opened, QV_OK);
    EXPECT_EQ(members.size(), 5u);
    EXPECT_EQ(Run(qvtest::DataFile("zip/bla.jar"), "-t"), QV_OK);
    // An end record whose directory lies outside the file is no usable directory.
    Bytes outside = qvtest::ReadFile(qvtest::DataFile("zip/bla.jar"));
    const std::vector<Extent> jar = Extents(outside);
    qvtest::Set32(outside, outside.size() - 22 + 16, static_cast<uint32_t>(outside.size() + 100));
    const std::string pointsOut = Write(outside, "out.jar");
    EXPECT_EQ(Listing(pointsOut, &opened, QV_OPEN_READ | QV_OPEN_SALVAGE).size(), jar.size());
    EXPECT_EQ(opened, QV_W_SKIPPED);
    {
        StatusCapture capture;
        EXPECT_EQ(Run(pointsOut, "-t"), QV_E_EOF);  // without salvage: the directory is cut
    }
    // A self-extractor whose program holds the local-header signature in its own bytes: the
    // walk starts at the first header that can be one.
    Bytes program = Text("MZ program");
    const Bytes fake = {'P', 'K', 3, 4, 0xFF, 0xFF};  // version 255.255, then the data runs out
    program.insert(program.end(), fake.begin(), fake.end());
    program.resize(200, 0);
    qvtest::ZipArchive sfx =
        qvtest::BuildZipArchive({Member("a.txt", "alpha"), Member("b.txt", "beta")}, "", program);
    qvtest::Set32(sfx.bytes, sfx.endOffset + 16, 0x7FFFFFFF);
    const std::string exe = Write(sfx.bytes, "setup.exe");
    EXPECT_EQ(Listing(exe, &opened, QV_OPEN_READ | QV_OPEN_SALVAGE).size(), 2u);
    EXPECT_EQ(opened, QV_W_SKIPPED);
    // "PK\3\4" at the start and nothing a header could be.
    Bytes junk = Text("PK\x03\x04 too short for a header");
    ArchiveHandle h = QV_NO_HANDLE;
    EXPECT_EQ(Qv4ZipOpen(Write(junk).c_str(), QV_OPEN_READ | QV_OPEN_SALVAGE, &h),
              QV_E_NO_DIRECTORY);
    EXPECT_EQ(h, QV_NO_HANDLE);
}

// The rules for hostile archives hold without a directory: a member that decodes to more than
// its header declares, or whose sizes run past the file, is reported and leaves nothing; a
// header that claims a name longer than any the readers take is listed as such; the walk ends
// at bytes that are no header.
TEST_F(Damaged, SalvageKeepsTheHostileInputRules) {
    ZipMember bomb;
    bomb.name = "bomb.bin";
    bomb.method = 8;
    bomb.versionNeeded = 20;
    const Bytes big(4u << 20, 'A');
    bomb.data = Deflate(big);
    bomb.size = 1000;
    bomb.crc = qvtest::Crc32(Bytes(big.begin(), big.begin() + 1000));
    ZipMember liar = Member("liar.txt", "short");
    const ZipMember good = Member("good.txt", "fine");
    qvtest::ZipArchive zip = qvtest::BuildZipArchive({good, bomb, liar});
    // The liar claims a megabyte of data; the directory is cut away.
    qvtest::Set32(zip.bytes, zip.localOffsets[2] + 18, 1u << 20);
    qvtest::Set32(zip.bytes, zip.localOffsets[2] + 22, 1u << 20);
    Bytes cut(zip.bytes.begin(), zip.bytes.begin() + zip.dirOffset);
    const std::string archive = Write(cut);
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ | QV_OPEN_SALVAGE, &h), QV_W_SKIPPED);
    for (const char* mode : {"-t", "-o"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(Out());
        StatusCapture capture;
        EXPECT_EQ(Qv4UnZip(&h, Out().string().c_str(), "*", nullptr, mode), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(),
                  (std::vector<int16_t>{QV_E_NO_DIRECTORY, QV_E_DATA, QV_E_EOF}));
    }
    EXPECT_TRUE(SameTree({{"good.txt", Text("fine")}}, ReadTree(Out())));
    // Into memory: the cut member gives nothing, the sound one all it holds.
    Bytes area(16, 0x5A);
    EXPECT_EQ(Qv4UnZipPtr(h, area.data(), 0, -1, "liar.txt", ""), QV_E_EOF);
    EXPECT_EQ(area, Bytes(16, 0x5A));
    EXPECT_EQ(Qv4UnZipPtr(h, area.data(), 0, 4, "good.txt", ""), QV_OK);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 4), Text("fine"));
    Qv4ZipClose(&h);

    // A name of 300 bytes: the record is refused by the readers (-18) and stepped over.
    ZipMember longName = Member(std::string(300, 'n'), "x");
    zip = qvtest::BuildZipArchive({longName, good});
    cut.assign(zip.bytes.begin(), zip.bytes.begin() + zip.dirOffset);
    cut.insert(cut.end(), 100, 0x55);  // junk where the directory was
    ResultCode opened = 0;
    const auto members = Listing(Write(cut), &opened, QV_OPEN_READ | QV_OPEN_SALVAGE);
    EXPECT_EQ(opened, QV_E_TOO_LONG);
}

}  // namespace
