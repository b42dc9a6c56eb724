// The seams the archive writer stands on: replacing a file in one step, and making a chosen
// write, seek, truncation or rename fail.
#include <gtest/gtest.h>

#include <string>

#include "os.h"
#include "test_support.h"

namespace {

using namespace qv::os;
using qvtest::ScratchDir;

std::string Contents(const std::string& path) {
    const qvtest::Bytes b = qvtest::ReadFile(path);
    return std::string(b.begin(), b.end());
}

TEST(ReplaceFile, PutsTheNewFileInPlaceOrChangesNothing) {
    ScratchDir dir;
    const std::string target = dir.file("archive.zip");
    const std::string fresh = dir.file("new.tmp");

    // A target that does not exist yet.
    qvtest::WriteFile(fresh, std::string("one"));
    ASSERT_TRUE(ReplaceFile(fresh, target));
    EXPECT_EQ(Contents(target), "one");
    EXPECT_EQ(GetFileAttributes(fresh), kInvalidAttributes);

    // Over an existing target.
    qvtest::WriteFile(fresh, std::string("two"));
    ASSERT_TRUE(ReplaceFile(fresh, target));
    EXPECT_EQ(Contents(target), "two");
    EXPECT_EQ(GetFileAttributes(fresh), kInvalidAttributes);

    // The target held open without delete sharing: refused, both files untouched.
    qvtest::WriteFile(fresh, std::string("three"));
    const FileHandle held = CreateFile(target, kGenericRead, kShareRead, kOpenExisting, 0);
    ASSERT_NE(held, kInvalidHandle);
    EXPECT_FALSE(ReplaceFile(fresh, target));
    CloseHandle(held);
    EXPECT_EQ(Contents(target), "two");
    EXPECT_EQ(Contents(fresh), "three");

    // A replacement that does not exist.
    EXPECT_FALSE(ReplaceFile(dir.file("missing.tmp"), target));
    EXPECT_EQ(Contents(target), "two");
}

TEST(FaultSeam, FailsExactlyTheNthCountedCall) {
    ScratchDir dir;
    const std::string name = dir.file("f.bin");
    const FileHandle h = CreateFile(name, kGenericReadWrite, kShareNone, kCreateAlways, 0);
    ASSERT_NE(h, kInvalidHandle);
    // write, seek, truncate, write: four counted calls.
    auto run = [&]() {
        uint32_t done = 0;
        const bool w1 = WriteFile(h, "abcdef", 6, &done);
        const bool s = SetFilePointer(h, 3, kFileBegin) != kInvalidPosition;
        const bool t = SetEndOfFile(h);
        const bool w2 = WriteFile(h, "xy", 2, &done);
        return std::string{w1 ? '1' : '0', s ? '1' : '0', t ? '1' : '0', w2 ? '1' : '0'};
    };
    InjectFault(0);
    EXPECT_EQ(run(), "1111");
    EXPECT_EQ(FaultPointsPassed(), 4u);
    const char* expected[] = {"0111", "1011", "1101", "1110"};
    for (uint32_t n = 1; n <= 4; ++n) {
        InjectFault(n);
        EXPECT_EQ(run(), expected[n - 1]) << "fault at call " << n;
    }
    InjectFault(1);
    uint32_t done = 7;
    EXPECT_FALSE(WriteFile(h, "z", 1, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(LastError(), kErrorDiskFull);
    InjectFault(0);
    CloseHandle(h);

    // Renames count too: the replacement stays where it was.
    qvtest::WriteFile(dir.file("a"), std::string("a"));
    InjectFault(1);
    EXPECT_FALSE(ReplaceFile(dir.file("a"), dir.file("b")));
    InjectFault(0);
    EXPECT_EQ(Contents(dir.file("a")), "a");
    EXPECT_EQ(GetFileAttributes(dir.file("b")), kInvalidAttributes);
}

}  // namespace
