// Archives made to mislead a reader: members that decode to more than they declare, members
// that share their bytes with others, members of kinds that are only listed, and directories
// that carry data. Each is refused or reported, never written silently or beyond its size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_handles.h"
#include "extraction_harness.h"
#include "member_bounds.h"
#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;
using qvtest::ZipMember;

class Hostile : public ::testing::Test {
protected:
    std::string Write(const Bytes& bytes, const std::string& name = "h.zip") {
        const std::string path = dir_.file(name);
        qvtest::WriteFile(path, bytes);
        return path;
    }
    fs::path Out() const { return dir_.path() / "out"; }
    ResultCode Run(const std::string& archive, const char* options) {
        return Qv4QUnZip(archive.c_str(), Out().string().c_str(), "*", options);
    }
    ScratchDir dir_;
};

// ---- Declared sizes are limits ----------------------------------------------------------------

#ifdef QV_HAVE_ZLIB
// A member declared as 1000 bytes whose data holds far more. The CRC recorded is that of the
// first 1000 bytes, so only the size can tell: the file never grows past its declared size,
// and the member is reported as damaged.
TEST_F(Hostile, AMemberThatDecodesToMoreThanItDeclaresIsCutAndReported) {
    const Bytes big(20u << 20, 'A');
    const Bytes random = qvtest::RandomBytes(5000, 3);
    struct Case {
        const char* label;
        Bytes whole;  // what the data decodes to
        uint16_t method;
    };
    const Case cases[] = {
        {"deflated, 20 MB", big, 8},
        {"stored, 5000 bytes", random, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZipMember m;
        m.name = "bomb.bin";
        m.method = c.method;
        m.versionNeeded = 20;
        m.data = c.method == 8 ? Deflate(c.whole) : c.whole;
        const Bytes head(c.whole.begin(), c.whole.begin() + 1000);
        m.size = 1000;
        m.crc = qvtest::Crc32(head);
        ZipMember good;
        good.name = "good.txt";
        good.data = Text("fine");
        const std::string archive = Write(qvtest::BuildZipBytes({m, good}));
        for (const char* mode : {"-o", "-t"}) {
            SCOPED_TRACE(mode);
            fs::remove_all(Out());
            StatusCapture capture;
            EXPECT_EQ(Run(archive, mode), QV_W_SKIPPED);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
            if (std::string(mode) == "-o") {
                EXPECT_TRUE(
                    SameTree({{"bomb.bin", head}, {"good.txt", Text("fine")}}, ReadTree(Out())));
            } else {
                EXPECT_FALSE(fs::exists(Out()));
            }
        }
    }
}
#endif

// ---- Members that share their bytes -----------------------------------------------------------

// Three small stored members, the third the "kernel" the broken directories point at.
qvtest::ZipArchive ThreeMembers() {
    std::vector<ZipMember> members(3);
    const char* names[] = {"one.txt", "two.txt", "three.txt"};
    for (int i = 0; i < 3; ++i) {
        members[i].name = names[i];
        members[i].data = Text(std::string(100 + 10 * i, static_cast<char>('a' + i)));
    }
    return qvtest::BuildZipArchive(members);
}

// Where fields of central record i lie.
size_t CentralCompressedSize(const qvtest::ZipArchive& a, int i) {
    return a.centralOffsets[i] + 20;
}
size_t CentralLocalOffset(const qvtest::ZipArchive& a, int i) {
    return a.centralOffsets[i] + 42;
}

TEST_F(Hostile, OverlappingMembersAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* label;
        void (*bend)(qvtest::ZipArchive&);
    };
    const Case cases[] = {
        // Two records share one local header and its data: the plain zip bomb.
        {"two records, one member",
         [](qvtest::ZipArchive& a) {
             qvtest::Set32(a.bytes, CentralLocalOffset(a, 0), a.localOffsets[2]);
         }},
        // A member's data takes in the next member's local header (the quoted overlap).
        {"data over the next header",
         [](qvtest::ZipArchive& a) {
             qvtest::Set32(a.bytes, CentralCompressedSize(a, 1),
                           qvtest::Get32(a.bytes, CentralCompressedSize(a, 1)) + 1);
         }},
        // A record that points into the central directory itself.
        {"into the directory",
         [](qvtest::ZipArchive& a) {
             qvtest::Set32(a.bytes, CentralLocalOffset(a, 1), a.dirOffset + 46);
         }},
        // The last member's data runs into the central directory.
        {"data over the directory",
         [](qvtest::ZipArchive& a) {
             qvtest::Set32(a.bytes, CentralCompressedSize(a, 2),
                           qvtest::Get32(a.bytes, CentralCompressedSize(a, 2)) + 1);
         }},
        // Starts inside another member's data, listed first.
        {"inside a later member",
         [](qvtest::ZipArchive& a) {
             qvtest::Set32(a.bytes, CentralLocalOffset(a, 0), a.localOffsets[1] + 40);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::ZipArchive a = ThreeMembers();
        c.bend(a);
        const std::string archive = Write(a.bytes);
        for (const char* mode : {"-o", "-t"}) {
            fs::remove_all(Out());
            StatusCapture capture;
            EXPECT_EQ(Run(archive, mode), QV_E_NO_DIRECTORY) << mode;
            EXPECT_FALSE(fs::exists(Out())) << mode;
        }
        ArchiveHandle handle = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &handle), QV_OK);
        Bytes area(4096, 0);
        EXPECT_EQ(Qv4UnZipPtr(handle, area.data(), 0, -1, "three.txt", ""), QV_E_NO_DIRECTORY);
        // Listing still works: every record is there.
        uint16_t count = 0;
        EXPECT_EQ(Qv4ZipCount(handle, &count), QV_OK);
        EXPECT_EQ(count, 3);
        DirectoryRecord record{};
        char name[QV_NAME_BUFFER_SIZE] = {};
        int listed = 0;
        for (ResultCode r = Qv4ZipFindFirst(handle, &record, name, nullptr, 0, nullptr, 0);
             r == QV_OK; r = Qv4ZipFindNext(handle, &record, name, nullptr, 0, nullptr, 0))
            ++listed;
        EXPECT_EQ(listed, 3);
        Qv4ZipClose(&handle);
    }
    // Unbent, the same archive extracts whole.
    EXPECT_EQ(Run(Write(ThreeMembers().bytes), "-o"), QV_OK);
    EXPECT_EQ(ReadTree(Out()).size(), 3u);
}

// Members that merely touch, and members streamed with data descriptors, are apart.
TEST_F(Hostile, StreamedMembersWithDescriptorsAreNotMistakenForOverlaps) {
    if (!qvtest::HaveTool("zip")) GTEST_FAIL() << "zip is missing";
    const fs::path source = dir_.path() / "src";
    fs::create_directories(source);
    qvtest::WriteFile((source / "a.txt").string(), qvtest::TextBytes(3000, 1));
    qvtest::WriteFile((source / "b.txt").string(), std::string("b"));
    const std::string archive = dir_.file("streamed.zip");
    // Written to a pipe, zip cannot go back to the local headers: every member gets a
    // descriptor.
    ASSERT_EQ(qvtest::RunCommand("cd " + Quote(source.string()) +
                                 " && zip -q -X - a.txt b.txt | cat > " + Quote(archive)),
              0);
    const Bytes bytes = qvtest::ReadFile(archive);
    ASSERT_NE(qvtest::Get16(bytes, 6) & 8, 0) << "no descriptor written";
    EXPECT_EQ(Run(archive, "-o"), QV_OK);
    EXPECT_EQ(ReadTree(Out()).size(), 2u);
}

// In a multi-volume set offsets count from the start of each volume: members on different
// volumes may start at the same offset, members on one volume may not.
TEST_F(Hostile, MembersOfMultiVolumeSetsAreComparedPerVolume) {
    struct Case {
        const char* label;
        uint16_t secondDisk;
        uint32_t secondOffset;  // where the second member's local header starts
        ResultCode result;
    };
    const Case cases[] = {
        {"same offset, other volume", 1, 0, QV_OK},
        {"same offset, same volume", 0, 0, QV_E_NO_DIRECTORY},
        {"inside the first, same volume", 0, 50, QV_E_NO_DIRECTORY},
        {"behind the first, same volume", 0, 30 + 7 + 100, QV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZipMember a, b;
        a.name = "one.txt";
        a.data = Text(std::string(100, 'a'));
        b.name = "two.txt";
        b.data = Text(std::string(100, 'b'));
        qvtest::ZipArchive zip = qvtest::BuildZipArchive({a, b});
        qvtest::Set16(zip.bytes, zip.centralOffsets[1] + 34, c.secondDisk);
        qvtest::Set32(zip.bytes, zip.centralOffsets[1] + 42, c.secondOffset);
        // The listing of a spanned set: its central directory and end record alone.
        const Bytes listing(zip.bytes.begin() + zip.dirOffset, zip.bytes.end());
        const std::string path = Write(listing, "listing.bin");
        qv::ArchiveRecord record;
        record.flags = qv::AR_SPANNED | qv::AR_LOCATED;
        record.listingHandle = qv::os::CreateFile(path, qv::os::kGenericRead, qv::os::kShareRead,
                                                  qv::os::kOpenExisting, 0);
        ASSERT_NE(record.listingHandle, qv::kInvalidHandle);
        record.dirOffset = 0;
        record.endOffset = zip.endOffset - zip.dirOffset;
        EXPECT_EQ(qv::CheckMembersApart(record).code, c.result);
        qv::os::CloseHandle(record.listingHandle);
    }
}

// ---- Members that hide ------------------------------------------------------------------------

// A record marked as a directory that carries data under a file's name is a file: its data is
// tested and extracted, its CRC checked. A true directory entry stays a directory.
TEST_F(Hostile, ADirectoryMarkWithDataDoesNotHideAMember) {
    ZipMember hidden;
    hidden.name = "hidden";
    hidden.data = Text("payload");
    hidden.externalAttributes = 0x10;
    ZipMember folder;
    folder.name = "folder";
    folder.externalAttributes = 0x10;
    const std::string good = Write(qvtest::BuildZipBytes({hidden, folder}), "good.zip");
    hidden.crc = qvtest::Crc32(Text("payload")) ^ 1;
    const std::string bad = Write(qvtest::BuildZipBytes({hidden, folder}), "bad.zip");

    for (const char* mode : {"-o", "-t"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(Out());
        StatusCapture capture;
        EXPECT_EQ(Run(bad, mode), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
    }
    fs::remove_all(Out());
    EXPECT_EQ(Run(good, "-t"), QV_OK);
    EXPECT_EQ(Run(good, "-o -d"), QV_OK);
    EXPECT_EQ(qvtest::ReadFile((Out() / "hidden").string()), Text("payload"));
    EXPECT_FALSE(fs::is_regular_file(Out() / "folder"));
}

// A member named as a directory that carries data keeps its directory, and its data is
// tested: damaged data is reported, never passed over.
TEST_F(Hostile, DataBehindADirectoryNameIsTested) {
    ZipMember dir;
    dir.name = "dir/";
    dir.data = Text("not a directory's");
    dir.externalAttributes = 0x10;
    const std::string good = Write(qvtest::BuildZipBytes({dir}), "good.zip");
    dir.crc = qvtest::Crc32(dir.data) ^ 1;
    const std::string bad = Write(qvtest::BuildZipBytes({dir}), "bad.zip");
    for (const char* mode : {"-t", "-o -d"}) {
        SCOPED_TRACE(mode);
        fs::remove_all(Out());
        {
            StatusCapture capture;
            EXPECT_EQ(Run(bad, mode), QV_W_SKIPPED);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
        }
        fs::remove_all(Out());
        StatusCapture capture;
        EXPECT_EQ(Run(good, mode), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
    }
    EXPECT_TRUE(SameTree({{"dir/", {}}}, ReadTree(Out())));
}

// ---- Members of kinds that are only listed ----------------------------------------------------

// LHA, ARJ and ARC members are listed but have no decoder here: each file member is refused
// with the unknown-method notice and nothing is written, to files or to memory.
TEST_F(Hostile, MembersOfListedOnlyKindsAreRefusedOneByOne) {
    for (const char* fixture :
         {"made-sample-m1.arj", "made-sample.arc", "made-sample-h0-lh5.lzh",
          "made-sample-h1-lh5.lzh", "made-sample-h2-lh7.lzh", "lharc113_subdir.lzh"}) {
        SCOPED_TRACE(fixture);
        const std::string archive = qvtest::DataFile(fixture);
        ArchiveHandle handle = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &handle), QV_OK);
        DirectoryRecord record{};
        char name[QV_NAME_BUFFER_SIZE] = {};
        std::string firstFile;
        size_t files = 0;
        for (ResultCode r = Qv4ZipFindFirst(handle, &record, name, nullptr, 0, nullptr, 0);
             r == QV_OK; r = Qv4ZipFindNext(handle, &record, name, nullptr, 0, nullptr, 0)) {
            if (record.externalAttributes & 0x18) continue;
            if (firstFile.empty()) firstFile = name;
            ++files;
        }
        ASSERT_GT(files, 0u);
        {
            StatusCapture capture;
            Bytes area(1 << 16, 0x5A);
            EXPECT_EQ(Qv4UnZipPtr(handle, area.data(), 0, -1, firstFile.c_str(), ""), QV_E_METHOD);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_METHOD});
            EXPECT_EQ(area, Bytes(1 << 16, 0x5A));
        }
        Qv4ZipClose(&handle);
        for (const char* mode : {"-o", "-t", "-o -d"}) {
            SCOPED_TRACE(mode);
            fs::remove_all(Out());
            StatusCapture capture;
            // Refused and skipped, as a ZIP member of a method without a decoder.
            EXPECT_EQ(Run(archive, mode), QV_W_SKIPPED);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>(files, QV_E_METHOD));
            for (const auto& [path, data] : ReadTree(Out()))
                EXPECT_EQ(path.back(), '/') << "file written: " << path;
        }
    }
}

// ---- Claims the file cannot hold --------------------------------------------------------------

// An end record's counts and comment length are claims: the work they cause is bounded by the
// bytes that are there, never by the numbers.
TEST_F(Hostile, AnEndRecordsClaimsCostNoMoreThanTheFileHolds) {
    // 22 bytes claiming 65535 members: the directory it points at is the end record itself.
    Bytes claim;
    qvtest::Put32(claim, 0x06054B50);
    qvtest::Put16(claim, 0), qvtest::Put16(claim, 0);
    qvtest::Put16(claim, 0xFFFF), qvtest::Put16(claim, 0xFFFF);
    qvtest::Put32(claim, 0), qvtest::Put32(claim, 0);
    qvtest::Put16(claim, 0);
    const std::string empty = Write(claim, "claim.zip");
    EXPECT_EQ(Run(empty, "-t"), QV_E_NOTHING);
    ArchiveHandle handle = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(empty.c_str(), QV_OPEN_READ, &handle), QV_OK);
    uint16_t count = 0;
    EXPECT_EQ(Qv4ZipCount(handle, &count), QV_OK);  // the claim, as a number only
    Bytes area(16, 0);
    EXPECT_EQ(Qv4UnZipPtr(handle, area.data(), 0, -1, "*", ""), QV_E_NOTHING);
    Qv4ZipClose(&handle);

    // A comment length that runs 65525 bytes past the end of the file.
    ZipMember m;
    m.name = "a.txt";
    m.data = Text("abc");
    Bytes cut = qvtest::BuildZipBytes({m}, "0123456789");
    qvtest::Set16(cut, cut.size() - 12, 0xFFFF);
    const std::string comment = Write(cut, "comment.zip");
    ASSERT_EQ(Qv4ZipOpen(comment.c_str(), QV_OPEN_READ, &handle), QV_OK);
    std::vector<char> text(70000, 'x');
    EXPECT_EQ(Qv4ZipComment(handle, text.data(), 65535u), QV_E_EOF);
    Qv4ZipClose(&handle);
    // The members are still there to extract.
    EXPECT_EQ(Run(comment, "-o"), QV_OK);
    EXPECT_TRUE(SameTree({{"a.txt", Text("abc")}}, ReadTree(Out())));
}

}  // namespace
