// Damaged archives as they come from other tools and interrupted transfers: central records
// that announce descriptors their local headers do not have, members shorter than they
// declare, archives cut short or wrapped in other bytes. What can be read is read; what is
// damaged is reported, and a run that met damage never ends as a success.
#include <gtest/gtest.h>

#include <filesystem>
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
    const std::string archive = qvtest::DataFile("zip/test_read_format_zip.zip");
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
        qvtest::DataFile("zip/test_read_format_zip_uncompressed_size_off_by_4gib.zip");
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
