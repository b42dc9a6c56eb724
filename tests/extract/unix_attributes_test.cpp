// Extraction with Unix attributes ("-.U"), through the exported calls: modes, exact times,
// folders' modes and times, links from Info-ZIP's `zip -ry`, read-only DOS members and NTFS
// times; and links that would lead out of the destination, or a write through a link,
// refused with nothing made outside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "link_safety.h"
#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"

#ifndef _WIN32

namespace {

using namespace extracttest;
using qvtest::ScratchDir;
using qvtest::ZipMember;

struct stat LinkStat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

ZipMember Member(const std::string& name, const std::string& data) {
    ZipMember m;
    m.name = name;
    m.data = Bytes(data.begin(), data.end());
    return m;
}

int Extract(const std::string& archive, const fs::path& destination, const char* options) {
    return Qv4QUnZip(archive.c_str(), destination.string().c_str(), "*", options);
}

// The members of `zip -ry` (times in the extended timestamp) and of 7-Zip (times in the NTFS
// field): each path with its mode, time and (for links) target.
class PeerTree : public ::testing::TestWithParam<const char*> {};

TEST_P(PeerTree, ComesOutWithModesTimesAndLinks) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    StatusCapture capture;
    ASSERT_EQ(Extract(qvtest::DataFile(GetParam()), out, "-d -.U"), QV_OK);
    struct Expected {
        const char* path;
        mode_t mode;  // with the type bits
        time_t time;
        const char* target;  // links only
    };
    const Expected table[] = {
        {"tree", S_IFDIR | 0755, 1551675967, nullptr},
        {"tree/locked", S_IFDIR | 0750, 1531041011, nullptr},
        {"tree/locked/inner.txt", S_IFREG | 0600, 1551675967, nullptr},
        {"tree/ro.txt", S_IFREG | 0444, 1551675967, nullptr},
        {"tree/README", S_IFREG | 0644, 1551675967, nullptr},
        {"tree/bin", S_IFDIR | 0755, 1551675967, nullptr},
        {"tree/bin/run.sh", S_IFREG | 0755, 1577934245, nullptr},
        {"tree/run", S_IFLNK | 0777, 1551675967, "bin/run.sh"},
        {"tree/tools", S_IFLNK | 0777, 1551675967, "bin"},
    };
    for (const Expected& e : table) {
        const struct stat st = LinkStat(out / e.path);
        EXPECT_EQ(st.st_mode, e.mode) << e.path;
        EXPECT_EQ(st.st_mtime, e.time) << e.path;
        if (e.target) {
            EXPECT_EQ(fs::read_symlink(out / e.path).string(), e.target) << e.path;
        }
    }
    EXPECT_EQ(qvtest::ReadFile((out / "tree/run").string()).size(), 19u);  // through the link
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    // Again over the first extraction, overwriting: the links there are the same links.
    ASSERT_EQ(Extract(qvtest::DataFile(GetParam()), out, "-d -.U -o -r+"), QV_OK);
    EXPECT_EQ(fs::read_symlink(out / "tree/run"), "bin/run.sh");
    EXPECT_TRUE(capture.script().NoticeCodes().empty());

    // Without the option the extraction is as it always was: a link is a file of its target.
    const fs::path plain = dir.path() / "plain";
    ASSERT_EQ(Extract(qvtest::DataFile(GetParam()), plain, "-d"), QV_OK);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(plain / "tree/run")));
}

INSTANTIATE_TEST_SUITE_P(UnixExtraction, PeerTree,
                         ::testing::Values("zip/made-infozip-unix-ry.zip",
                                           "zip/made-7z-unix-snl.zip"));

// A read-only member from DOS loses its write bits; an NTFS time is taken to the second.
TEST(UnixExtraction, DosReadOnlyAndNtfsTime) {
    ScratchDir dir;
    ZipMember ro = Member("RO.TXT", "r");
    ro.externalAttributes = 0x21;  // archive, read-only
    ZipMember timed = Member("ntfs.txt", "n");
    timed.versionMadeBy = (10 << 8) | 20;  // Windows NTFS
    // 0x000A: reserved, tag 1 of 24 bytes: modification, access, creation.
    const uint64_t fileTime = 116444736000000000ull + 1234567891ull * 10000000ull;
    std::string ntfs = std::string("\x0a\x00\x20\x00", 4) + std::string(4, '\0') +
                       std::string("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 8; ++b) ntfs += static_cast<char>((fileTime >> (8 * b)) & 0xFF);
    timed.extra = ntfs;
    const std::string archive = dir.file("dos.zip");
    qvtest::WriteFile(archive, qvtest::BuildZipBytes({ro, timed}));
    StatusCapture capture;
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Extract(archive, out, "-.U"), QV_OK);
    EXPECT_EQ(LinkStat(out / "RO.TXT").st_mode & 0222, 0u);
    EXPECT_EQ(LinkStat(out / "ntfs.txt").st_mtime, 1234567891);
}

ZipMember LinkMember(const std::string& name, const std::string& target) {
    ZipMember m = Member(name, target);
    m.versionMadeBy = (3 << 8) | 30;
    m.externalAttributes = (0120777u << 16);
    return m;
}

ZipMember UnixFile(const std::string& name, const std::string& text) {
    ZipMember m = Member(name, text);
    m.versionMadeBy = (3 << 8) | 30;
    m.externalAttributes = (0100644u << 16);
    return m;
}

// Hostile links: whatever the archive says, nothing is made or written outside the
// destination, each refusal is a -8 notice, and the safe parts are still extracted.
TEST(UnixExtraction, HostileLinksLeaveNothingOutside) {
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        std::vector<std::string> refused;  // paths below the destination, not made
        std::vector<std::string> made;     // paths below the destination that must exist
        const char* before = nullptr;      // a link put into the destination first ("OUTSIDE")
        const char* options = "-d -.U";
    };
    ScratchDir dir;
    const fs::path outside = dir.path() / "outside";
    const std::string out = outside.string();
    const std::vector<Case> cases = {
        {"absolute target", {LinkMember("abs", out + "/x")}, {"abs"}, {}},
        {"climbing out", {LinkMember("up", "../outside/x")}, {"up"}, {}},
        {"climbing out from below", {LinkMember("a/b/deep", "../../../outside/x")}, {"a/b/deep"},
         {}},
        {"a step down, then up past a link",
         {LinkMember("r", "."), LinkMember("e", "r/../outside/x")}, {"e"}, {"r"}},
        {"a link, then a member through it",
         {LinkMember("lnk", out), UnixFile("lnk/x", "through")}, {"lnk"}, {"lnk/x"}},
        {"a link there before, a member through it", {UnixFile("pre/x", "through")}, {}, {},
         "pre"},
        {"a dangling link there before, a member at its name", {UnixFile("dang", "at")}, {}, {},
         "dang"},
        {"the same, overwriting", {UnixFile("dang", "at")}, {}, {}, "dang", "-d -o -.U"},
        {"a link there before, below a folder a member was written into",
         {UnixFile("top/x", "in"), UnixFile("top/pre/y", "through")},
         {},
         {"top/x"},
         "top/pre"},
        {"links that stay inside",
         {UnixFile("sub/file", "in"), LinkMember("ok", "sub/file"),
          LinkMember("sub/up", "../sub/file")},
         {},
         {"ok", "sub/up"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(outside);
        const fs::path dest = dir.path() / ("dest" + std::to_string(n));
        const std::string archive = dir.file("hostile" + std::to_string(n++) + ".zip");
        qvtest::WriteFile(archive, qvtest::BuildZipBytes(c.members));
        if (c.before) {
            fs::create_directories((dest / c.before).parent_path());
            fs::create_symlink(std::string(c.before) == "dang" ? outside / "made" : outside,
                               dest / c.before);
        }
        StatusCapture capture;
        const int result = Extract(archive, dest, c.options);
        const bool refusals = !c.refused.empty() || c.before;
        EXPECT_EQ(result, refusals ? QV_W_SKIPPED : QV_OK);
        for (const std::string& p : c.refused)
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest / p))) << p;
        for (const std::string& p : c.made)
            EXPECT_TRUE(fs::exists(fs::symlink_status(dest / p))) << p;
        if (refusals) {
            const auto codes = capture.script().NoticeCodes();
            EXPECT_NE(std::find(codes.begin(), codes.end(), QV_W_SKIPPED), codes.end());
        }
        EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
        fs::remove_all(outside);
    }
}

// The rule itself, for the cases the table above cannot reach on disk.
TEST(UnixExtraction, LinkTargetRule) {
    struct Case {
        const char* link;
        const char* target;
        const char* resolved;  // null: refused
    };
    const Case table[] = {
        {"a", "b", "b"},
        {"d/a", "../b", "b"},
        {"d/a", "./x/./y", "d/x/y"},
        {"d/e/a", "../../b/c", "b/c"},
        {"d/a", "..", ""},
        {"a", "..", nullptr},
        {"a", "/etc/passwd", nullptr},
        {"a", "C:/x", nullptr},
        {"a", "", nullptr},
        {"d/a", "x/../../y", nullptr},
        {"d/a", "../../y", nullptr},
        {"../a", "b", nullptr},
    };
    for (const Case& c : table) {
        const auto got = qv::ContainedLinkTarget(c.link, c.target);
        if (!c.resolved) {
            EXPECT_FALSE(got.has_value()) << c.link << " -> " << c.target;
        } else {
            ASSERT_TRUE(got.has_value()) << c.link << " -> " << c.target;
            EXPECT_EQ(*got, c.resolved);
        }
    }
}

}  // namespace

#endif
