// Name comparison, code pages, temporary files and the copy loop.
#include "file_primitives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "open_names.h"
#include "os.h"
#include "status_reporting.h"
#include "test_support.h"

namespace {

using qvtest::ScratchDir;

// Checks file primitives: names compare without regard to letter case in ASCII and CP437, ANSI
// text converts to OEM and back with underscores for what OEM lacks, and temporary files get
// distinct QVT names kept on the open-name list until removed. CopyBytes copies a count from a
// source's current position, and AttributeMask gives a mask with the asked-for bits cleared. The
// Copy fixture gives each copy test a 1 MiB random source opened for reading and a fresh
// destination, and closes both afterwards.
TEST(CompareNames, IgnoresLetterCaseInBothCodePages) {
    EXPECT_EQ(qv::CompareNames("readme.TXT", "README.txt"), 0);
    // CP437 0x82 is e-acute, 0x90 is E-acute.
    EXPECT_EQ(qv::CompareNames("caf\x82.txt", "CAF\x90.TXT"), 0);
    // The result is checked against -1 and 1 exactly, so any other negative or positive value
    // fails.
    EXPECT_EQ(qv::CompareNames("a", "b"), -1);
    EXPECT_EQ(qv::CompareNames("b", "a"), 1);
    // A name that extends the other sorts after it.
    EXPECT_EQ(qv::CompareNames("ab", "a"), 1);
}

TEST(CodePages, RoundTripAndUnderscoreForWhatOemLacks) {
    const std::string ansi = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x95\x94";  // "Grüße ╔"
    const std::string oem = qv::os::AnsiToOem(ansi);
    EXPECT_EQ(oem, "Gr\x81\xE1" "e \xC9");
    EXPECT_EQ(qv::os::OemToAnsi(oem), ansi);
    // Each bad byte becomes its own underscore, while the three-byte euro becomes only one.
    EXPECT_EQ(qv::os::AnsiToOem("\xE2\x82\xAC and \xFF\xFE"), "_ and __");  // euro, bad bytes
    // Long ASCII runs are skipped eight bytes at a time: the first other byte counts wherever
    // it falls, inside or after a whole eight.
    for (size_t at = 0; at <= 20; ++at) {
        const std::string head(at, 'a');
        const std::string tail = "bcdefghij";
        SCOPED_TRACE(at);
        // With at = 8, the ü comes right after one whole eight; with at = 13, it falls inside the
        // second eight.
        EXPECT_EQ(qv::os::AnsiToOem(head + "\xC3\xBC" + tail), head + "\x81" + tail);
        EXPECT_EQ(qv::os::OemToAnsi(head + "\x81" + tail), head + "\xC3\xBC" + tail);
        EXPECT_TRUE(qv::os::IsUtf8(head + "\xC3\xBC" + tail));
        EXPECT_FALSE(qv::os::IsUtf8(head + "\xFF" + tail));
        EXPECT_FALSE(qv::os::FitsOem(head + "\xE2\x82\xAC" + tail));
        EXPECT_TRUE(qv::os::FitsOem(head + tail));
    }
    // Six bytes leave room for five and the terminator. "ab" and one ü take four, and the next ü
    // would need two more, so it is dropped whole and the call returns false.
    char buf[6];
    EXPECT_FALSE(qv::os::CopyAnsiCut("ab\xC3\xBC\xC3\xBC", buf, sizeof buf));
    EXPECT_STREQ(buf, "ab\xC3\xBC");  // cut before a split character
    EXPECT_TRUE(qv::os::CopyAnsiCut("abc", buf, sizeof buf));
}

TEST(TempNames, AreUniqueQvtFilesOnTheOpenNameList) {
    const std::string a = qv::MakeTempName();
    const std::string b = qv::MakeTempName();
    ASSERT_FALSE(a.empty());
    ASSERT_NE(a, b);
    EXPECT_EQ(qv::SplitPath(a).baseName.substr(0, 3), "QVT");
    // The file exists on disk, not only its name.
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_TRUE(qv::IsOpenName(a));
    qv::RemoveOpenName(a);
    EXPECT_FALSE(qv::IsOpenName(a));
    EXPECT_TRUE(qv::IsOpenName(b));
    qv::RemoveOpenName(b);
    // Taking a name off the list leaves the file in place, so both files are still there to
    // delete, and the list ends empty.
    EXPECT_TRUE(qv::DeleteOemFile(a));
    EXPECT_TRUE(qv::DeleteOemFile(b));
    EXPECT_EQ(qv::OpenNames(), "");
}

class Copy : public ::testing::Test {
protected:
    ScratchDir dir;
    qv::FileHandle src = qv::kInvalidHandle, dst = qv::kInvalidHandle;
    void SetUp() override {
        qvtest::WriteFile(dir.file("src"), qvtest::RandomBytes(1 << 20, 7));
        src = qv::os::CreateFile(dir.file("src"), qv::os::kGenericRead, qv::os::kShareRead,
                                 qv::os::kOpenExisting, 0);
        dst = qv::os::CreateFile(dir.file("dst"), qv::os::kGenericReadWrite, 0, qv::os::kCreateAlways, 0);
        ASSERT_NE(src, qv::kInvalidHandle);
        ASSERT_NE(dst, qv::kInvalidHandle);
    }
    void TearDown() override {
        qv::os::CloseHandle(src);
        qv::os::CloseHandle(dst);
    }
};

TEST_F(Copy, CopiesExactlyTheCountFromTheCurrentPosition) {
    qv::os::SetFilePointer(src, 100, qv::os::kFileBegin);
    ASSERT_EQ(qv::CopyBytes(src, dst, 700000), QV_OK);
    qv::os::CloseHandle(dst);
    // Set invalid so TearDown does not close the same handle again.
    dst = qv::kInvalidHandle;
    const auto in = qvtest::ReadFile(dir.file("src"));
    // The copy starts at the pointer set above, so it holds source bytes 100 to 700099.
    EXPECT_EQ(qvtest::ReadFile(dir.file("dst")), qvtest::Bytes(in.begin() + 100, in.begin() + 700100));
}

TEST_F(Copy, EdgeResults) {
    EXPECT_EQ(qv::CopyBytes(src, dst, 0), QV_OK);
    EXPECT_EQ(qv::os::SetFilePointer(src, 0, qv::os::kFileCurrent), 0u);  // nothing read
    EXPECT_EQ(qv::CopyBytes(qv::kInvalidHandle, dst, 10), QV_E_FILE);
    EXPECT_EQ(qv::CopyBytes(src, qv::kInvalidHandle, 10), QV_E_FILE);
    // Asking for one byte more than the 1 MiB source gives QV_E_EOF.
    EXPECT_EQ(qv::CopyBytes(src, dst, (1 << 20) + 1), QV_E_EOF);
    // A cancel request pending when the copy ends wins, and is consumed.
    qv::os::SetFilePointer(src, 0, qv::os::kFileBegin);
    Qv4Cancel();
    EXPECT_EQ(qv::CopyBytes(src, dst, 1000), QV_E_CANCELLED);
    EXPECT_FALSE(qv::CancelPending());
}

TEST(AttributeMask, ClearsTheBitsAskedFor) {
    EXPECT_EQ(qv::AttributeMask(0), 0xFFFFFFFFu);
    // Asking for 0x08 clears 0x01 in the low byte; 0x02, 0x04 and 0x10 together clear 0x86.
    EXPECT_EQ(qv::AttributeMask(0x08) & 0xFF, 0xFEu);
    EXPECT_EQ(qv::AttributeMask(0x02 | 0x04 | 0x10) & 0xFF, 0xFFu & ~0x86u);
}

}  // namespace
