// How the POSIX layer finds names: host names ignoring letter case, member names exactly, and
// what a LookupScope keeps for one operation staying right as the layer itself creates,
// deletes and renames.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os.h"
#include "test_support.h"

namespace {

using namespace qv::os;
using qvtest::ScratchDir;

bool Exists(const std::string& name, NameCase names) {
    return GetFileAttributes(name, names) != kInvalidAttributes;
}

qvtest::Bytes Text(const std::string& s) {
    return qvtest::Bytes(s.begin(), s.end());
}

FileHandle Make(const std::string& name, NameCase names) {
    return CreateFile(name, kGenericReadWrite, kShareNone, kCreateNew, kAttrArchive, names);
}

TEST(NameLookup, ExactNamesNeverFindAnotherLettersCase) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("xt_connmark.h"), std::string("lower"));
    // The host's name finds the file; a member's exact name does not.
    EXPECT_TRUE(Exists(dir.file("XT_CONNMARK.H"), NameCase::kFold));
    EXPECT_FALSE(Exists(dir.file("XT_CONNMARK.H"), NameCase::kExact));
    EXPECT_TRUE(Exists(dir.file("xt_connmark.h"), NameCase::kExact));

    // Creating the other spelling makes a second file, not a second open of the first.
    FileHandle upper = Make(dir.file("xt_CONNMARK.h"), NameCase::kFold);
    EXPECT_EQ(upper, kInvalidHandle);  // found ignoring case: it exists
    upper = Make(dir.file("xt_CONNMARK.h"), NameCase::kExact);
    ASSERT_NE(upper, kInvalidHandle);
    uint32_t done = 0;
    ASSERT_TRUE(WriteFile(upper, "UPPER", 5, &done));
    ASSERT_TRUE(CloseHandle(upper));
    EXPECT_EQ(qvtest::ReadFile(dir.file("xt_connmark.h")), Text("lower"));
    EXPECT_EQ(qvtest::ReadFile(dir.file("xt_CONNMARK.h")), Text("UPPER"));

    // Folders and attributes follow the same rule.
    ASSERT_TRUE(CreateDirectory(dir.file("Net"), NameCase::kExact));
    EXPECT_TRUE(CreateDirectory(dir.file("net"), NameCase::kExact));
    EXPECT_FALSE(CreateDirectory(dir.file("NET"), NameCase::kFold));
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
    EXPECT_TRUE(SetFileAttributes(dir.file("xt_CONNMARK.h"), kAttrReadOnly, NameCase::kExact));
    EXPECT_EQ(GetFileAttributes(dir.file("xt_connmark.h"), NameCase::kExact) & kAttrReadOnly, 0u);
    EXPECT_TRUE(SetFileAttributes(dir.file("xt_CONNMARK.h"), kAttrArchive, NameCase::kExact));
    EXPECT_TRUE(DeleteFile(dir.file("xt_CONNMARK.h"), NameCase::kExact));
    EXPECT_TRUE(std::filesystem::exists(dir.file("xt_connmark.h")));
}

// Within a scope each folder is read once; what the layer does itself is seen at once.
TEST(NameLookup, AScopeKeepsFoldersRightAsTheLayerChangesThem) {
    ScratchDir dir;
    const std::string sub = dir.file("Sub");
    ASSERT_TRUE(CreateDirectory(sub));
    LookupScope scope;
    EXPECT_FALSE(Exists(dir.file("sub/Made.txt"), NameCase::kFold));  // the folders are read

    FileHandle h = Make(sub + "/Made.txt", NameCase::kExact);
    ASSERT_NE(h, kInvalidHandle);
    CloseHandle(h);
    EXPECT_TRUE(Exists(dir.file("SUB/made.TXT"), NameCase::kFold));

    ASSERT_TRUE(MoveFile(sub + "/Made.txt", sub + "/Moved.txt"));
    EXPECT_FALSE(Exists(dir.file("sub/MADE.txt"), NameCase::kFold));
    EXPECT_TRUE(Exists(dir.file("sub/MOVED.txt"), NameCase::kFold));

    ASSERT_TRUE(DeleteFile(dir.file("sub/moved.txt")));
    EXPECT_FALSE(std::filesystem::exists(sub + "/Moved.txt"));
    EXPECT_FALSE(Exists(dir.file("sub/MOVED.txt"), NameCase::kFold));

    // Two spellings in one folder: removing one leaves the other to be found.
    h = Make(sub + "/pair.h", NameCase::kExact);
    ASSERT_NE(h, kInvalidHandle);
    CloseHandle(h);
    h = Make(sub + "/PAIR.h", NameCase::kExact);
    ASSERT_NE(h, kInvalidHandle);
    CloseHandle(h);
    ASSERT_TRUE(DeleteFile(sub + "/PAIR.h", NameCase::kExact));
    EXPECT_TRUE(Exists(dir.file("sub/Pair.H"), NameCase::kFold));

    ASSERT_TRUE(CreateDirectory(sub + "/Deeper", NameCase::kExact));
    EXPECT_TRUE(Exists(dir.file("sub/DEEPER"), NameCase::kFold));
    ASSERT_TRUE(RemoveDirectory(dir.file("SUB/deeper")));
    EXPECT_FALSE(Exists(dir.file("sub/DEEPER"), NameCase::kFold));

    // A file made behind the layer's back is not seen while a scope lives, nested or not.
    qvtest::WriteFile(sub + "/Outside.txt", std::string("x"));
    {
        LookupScope inner;  // scopes nest: the outer one still keeps what was read
        EXPECT_FALSE(Exists(dir.file("sub/OUTSIDE.txt"), NameCase::kFold));
    }
    EXPECT_FALSE(Exists(dir.file("sub/OUTSIDE.txt"), NameCase::kFold));
}

TEST(NameLookup, AScopeEndsWithWhatItKept) {
    ScratchDir dir;
    ASSERT_TRUE(CreateDirectory(dir.file("Sub")));
    {
        LookupScope scope;
        EXPECT_FALSE(Exists(dir.file("sub/Late.txt"), NameCase::kFold));
        qvtest::WriteFile(dir.file("Sub/late.txt"), std::string("x"));
    }
    EXPECT_TRUE(Exists(dir.file("sub/Late.txt"), NameCase::kFold));
}

TEST(NameLookup, TheCurrentDirectoryIsReadOnceAndFollowsChanges) {
    ScratchDir dir;
    const std::string before = GetCurrentDirectory();
    ASSERT_TRUE(CreateDirectory(dir.file("Here")));
    {
        LookupScope scope;
        EXPECT_EQ(GetCurrentDirectory(), before);
        ASSERT_TRUE(SetCurrentDirectory(dir.file("here")));
        EXPECT_EQ(GetCurrentDirectory(), std::filesystem::canonical(dir.file("Here")).string());
        // Relative names are looked up in the new current directory.
        qvtest::WriteFile(dir.file("Here/Rel.txt"), std::string("x"));
        EXPECT_TRUE(Exists("rel.TXT", NameCase::kFold));
        ASSERT_TRUE(SetCurrentDirectory(before));
    }
    EXPECT_EQ(GetCurrentDirectory(), before);
}

// A time zone for the length of a test.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        Set(tz);
    }
    ~ZoneForTest() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void Set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> old_;
};

std::vector<FileTime> UtcOf(const std::vector<SystemTime>& locals) {
    std::vector<FileTime> out;
    for (const SystemTime& s : locals) {
        FileTime local = 0, utc = 0;
        EXPECT_TRUE(SystemTimeToFileTime(s, &local));
        EXPECT_TRUE(LocalFileTimeToFileTime(local, &utc));
        out.push_back(utc);
    }
    return out;
}

// Inside a scope the zone offset of the last conversion is tried first: across changes to
// and from summer time, and after the zone itself changes, the results stay the C library's.
TEST(NameLookup, AScopeConvertsLocalTimesAsTheCLibraryDoes) {
    const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
    const char* kEst = "EST5EDT,M3.2.0,M11.1.0";
    ZoneForTest zone(kCet);
    auto at = [](uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
        return SystemTime{2024, month, 0, day, hour, minute, second, 0};
    };
    // Central European summer time in 2024: from 31 March 02:00 (to 03:00) to 27 October
    // 03:00 (to 02:00); in the order given, the offset changes between neighbours.
    const std::vector<SystemTime> locals = {
        at(1, 15, 12, 0, 0), at(3, 31, 1, 59, 58), at(3, 31, 3, 0, 0),
        at(3, 31, 1, 0, 0),  at(6, 1, 12, 0, 0),   at(10, 27, 1, 59, 58),
        at(10, 27, 3, 0, 2), at(10, 26, 23, 0, 0), at(12, 31, 23, 59, 58),
    };
    const std::vector<FileTime> cet = UtcOf(locals);
    FileTime january = 0, june = 0;
    ASSERT_TRUE(SystemTimeToFileTime(locals[0], &january));
    ASSERT_TRUE(SystemTimeToFileTime(locals[4], &june));
    EXPECT_EQ(january - cet[0], 3600 * 10000000ull);
    EXPECT_EQ(june - cet[4], 7200 * 10000000ull);
    ZoneForTest::Set(kEst);
    const std::vector<FileTime> est = UtcOf(locals);
    ASSERT_NE(est, cet);

    LookupScope scope;
    ZoneForTest::Set(kCet);
    EXPECT_EQ(UtcOf(locals), cet);
    EXPECT_EQ(UtcOf(locals), cet);
    ZoneForTest::Set(kEst);
    EXPECT_EQ(UtcOf(locals), est);
    ZoneForTest::Set(kCet);
    EXPECT_EQ(UtcOf(locals), cet);
    // A host that only changes the variable: the C library's conversion sees it, and so do we.
    setenv("TZ", kEst, 1);
    EXPECT_EQ(UtcOf(locals), est);
}

TEST(NameLookup, TheChangeCountMovesWithEveryChange) {
    ScratchDir dir;
    const std::string f = dir.file("c.bin");
    uint64_t last = FileChangeCount();
    auto moved = [&]() {
        const uint64_t now = FileChangeCount();
        const bool changed = now != last;
        last = now;
        return changed;
    };
    FileHandle h = Make(f, NameCase::kExact);
    ASSERT_NE(h, kInvalidHandle);
    uint32_t done = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &done));
    EXPECT_TRUE(moved()) << "write";
    char buf[4];
    SetFilePointer(h, 0, kFileBegin);
    ASSERT_TRUE(ReadFile(h, buf, 4, &done));
    EXPECT_FALSE(moved()) << "read";
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(moved()) << "truncation";
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_TRUE(moved()) << "close";
    ASSERT_TRUE(MoveFile(f, f + ".2"));
    EXPECT_TRUE(moved()) << "move";
    ASSERT_TRUE(CopyFile(f + ".2", f, false));
    EXPECT_TRUE(moved()) << "copy";
    ASSERT_TRUE(DeleteFile(f));
    EXPECT_TRUE(moved()) << "delete";
}

}  // namespace

#endif  // !_WIN32
