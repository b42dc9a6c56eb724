// Changes that leave member data alone: the archive comment in place, member comments and
// the directories of stored names through a copy. Peers read every result, members keep their
// bytes (data descriptors included), local and central names agree, and failed I/O calls
// leave the archive as it was (the in-place comment: the old or the new one, never a mix).
#include "archive_edits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"
#include "zip_builder.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

ResultCode NewComment(const std::string& zip, const char* comment, uint32_t mode = QV_OPEN_CHOOSE) {
    ArchiveHandle h = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(zip.c_str(), mode, &h);
    if (opened != QV_OK) return opened;
    const ResultCode r = Qv4ZipNewComment(h, comment);
    Qv4ZipClose(&h);
    return r;
}

ResultCode NewFileComment(const std::string& zip, const char* spec, const char* comment,
                          uint32_t mode = QV_OPEN_CHOOSE) {
    ArchiveHandle h = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(zip.c_str(), mode, &h);
    if (opened != QV_OK) return opened;
    const ResultCode r = Qv4ZipNewFileComment(&h, spec, comment);
    Qv4ZipClose(&h);
    return r;
}

// The member comment of a central record as ParseZip keeps it.
std::string CentralComment(const ZipMember& m) {
    const size_t at = 46u + Get16(m.central, 28) + Get16(m.central, 30);
    return std::string(m.central.begin() + at, m.central.end());
}

// The local name of a member and what follows it (extra field, data, descriptor).
std::string LocalName(const ZipMember& m) {
    return std::string(m.span.begin() + 30, m.span.begin() + 30 + Get16(m.span, 26));
}
Bytes AfterLocalName(const ZipMember& m) {
    return Bytes(m.span.begin() + 30 + Get16(m.span, 26), m.span.end());
}

// An archive of our own with directories (see the delete pass tests), names in capitals.
std::string MakeTreeArchive(const ScratchDir& dir) {
    fs::create_directories(dir.path() / "src" / "docs" / "sub");
    fs::create_directories(dir.path() / "src" / "other");
    fs::create_directories(dir.path() / "src" / "caf\xc3\xa9");  // "café"
    qvtest::WriteFile(dir.file("src/a.txt"), qvtest::TextBytes(5000, 1));
    qvtest::WriteFile(dir.file("src/docs/a.txt"), qvtest::TextBytes(7000, 2));
    qvtest::WriteFile(dir.file("src/docs/sub/b.txt"), qvtest::RandomBytes(3000, 3));
    qvtest::WriteFile(dir.file("src/other/c.txt"), qvtest::TextBytes(100, 4));
    qvtest::WriteFile(dir.file("src/caf\xc3\xa9/d.txt"), qvtest::TextBytes(100, 5));
    const std::string zip = dir.file("tree.zip");
    EXPECT_EQ(Qv4QZip(zip.c_str(), (dir.file("src") + "/*").c_str(), "-r -p"), QV_OK);
    fs::remove_all(dir.path() / "src");
    return zip;
}

TEST(ArchiveComment, IsReplacedInPlaceWithNothingOfTheOldLeft) {
    ScratchDir dir;
    const std::string zip = dir.file("c.zip");
    const Bytes withComment = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    const ZipView v = ParseZip(withComment);
    ASSERT_FALSE(v.comment.empty());
    const size_t endAt = withComment.size() - v.comment.size() - 22;
    const std::string longest(65535, 'L');
    struct {
        const char* label;
        const char* comment;
        Bytes expected;
    } cases[] = {
        {"removed by null", nullptr, {}},
        {"removed by empty", "", {}},
        {"shorter", "short", B("short")},
        {"longer", "A much longer archive comment than the one before, with a second line.\r\n",
         B("A much longer archive comment than the one before, with a second line.\r\n")},
        {"the longest the length can state", longest.c_str(), B(longest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::WriteFile(zip, withComment);
        ASSERT_EQ(NewComment(zip, c.comment), QV_OK);
        const Bytes after = qvtest::ReadFile(zip);
        // Everything up to the length field as it was, then the length and the comment only.
        ASSERT_EQ(after.size(), endAt + 22 + c.expected.size());
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + endAt + 20, withComment.begin()));
        EXPECT_EQ(Get16(after, endAt + 20), c.expected.size());
        EXPECT_EQ(Bytes(after.begin() + endAt + 22, after.end()), c.expected);
        EXPECT_EQ(PeerFailures(zip), "");
        // Read back through the library (whose comment buffer holds 8192 bytes).
        if (c.expected.size() >= 8192) continue;
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_READ, &h), QV_OK);
        std::vector<char> text(70000, '?');
        EXPECT_EQ(Qv4ZipComment(h, text.data(), static_cast<uint32_t>(text.size())), QV_OK);
        EXPECT_EQ(std::string(text.data()), std::string(c.expected.begin(), c.expected.end()));
        Qv4ZipClose(&h);
    }
    // A comment of an archive that had none; then one its 16-bit length cannot state.
    qvtest::WriteFile(zip,
                      qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip")));
    ASSERT_EQ(NewComment(zip, "new"), QV_OK);
    EXPECT_EQ(ParseZip(qvtest::ReadFile(zip)).comment, B("new"));
    const Bytes before = qvtest::ReadFile(zip);
    const std::string tooLong(65536, 'x');
    EXPECT_EQ(NewComment(zip, tooLong.c_str()), QV_E_TOO_LONG);
    EXPECT_EQ(qvtest::ReadFile(zip), before);
    // A comment ending in what reads as an end record whose own comment (0x0101 bytes) reaches
    // exactly to its end: readers would take it for the archive's. Refused; so is changing an
    // archive that carries one.
    const std::string forged =
        "text PK\x05\x06" + std::string(16, 'i') + "\x01\x01" + std::string(0x0100, 'c');
    EXPECT_EQ(NewComment(zip, (forged + "c").c_str()), QV_E_NO_DIRECTORY);
    EXPECT_EQ(qvtest::ReadFile(zip), before);
    ASSERT_EQ(NewComment(zip, forged.c_str()), QV_OK);  // one byte short of it
    Bytes carrying = qvtest::ReadFile(zip);
    const size_t lengthAt = carrying.size() - forged.size() - 2;
    ASSERT_EQ(Get16(carrying, lengthAt), forged.size());
    carrying[lengthAt] += 1;  // the archive's comment one byte longer, and that byte there
    carrying.push_back('c');
    qvtest::WriteFile(zip, carrying);
    qvtest::WriteFile(dir.file("NEW.TXT"), std::string("new"));
    EXPECT_EQ(Qv4QZip(zip.c_str(), dir.file("NEW.TXT").c_str(), ""), QV_E_NO_DIRECTORY);
    EXPECT_EQ(qvtest::ReadFile(zip), carrying);
    ASSERT_EQ(NewComment(zip, "new"), QV_OK);
    EXPECT_EQ(NewComment(zip, "x", QV_OPEN_READ), QV_E_ACCESS_MODE);
    EXPECT_EQ(qvtest::ReadFile(zip), before);
    EXPECT_EQ(Qv4ZipNewComment(4242, "x"), QV_E_HANDLE);
    // Without its end record there is no comment field to write: the file stays as it is.
    const Bytes noEnd(before.begin(), before.end() - 22 - 3);
    qvtest::WriteFile(zip, noEnd);
    ArchiveHandle h = QV_NO_HANDLE;
    if (Qv4ZipOpen(zip.c_str(), QV_OPEN_UPDATE, &h) == QV_OK) {
        EXPECT_EQ(Qv4ZipNewComment(h, "a new comment"), QV_E_EOF);
        Qv4ZipClose(&h);
    }
    EXPECT_EQ(qvtest::ReadFile(zip), noEnd);
}

// Each write, seek and truncation of the in-place edit failed in turn, growing and shrinking:
// the archive afterwards holds the old comment or the new one, with the length that states it.
TEST(ArchiveComment, AFailedEditLeavesTheOldCommentOrTheNew) {
    ScratchDir dir;
    const std::string zip = dir.file("walk.zip");
    const Bytes original = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    for (const char* comment :
         {"", "short", "a comment longer than the forty-five bytes of the old one"}) {
        SCOPED_TRACE(comment);
        qvtest::WriteFile(zip, original);
        qv::os::InjectFault(0);
        ASSERT_EQ(NewComment(zip, comment), QV_OK);
        const uint32_t points = qv::os::FaultPointsPassed();
        const Bytes edited = qvtest::ReadFile(zip);
        ASSERT_GE(points, 3u);
        for (uint32_t n = 1; n <= points; ++n) {
            qvtest::WriteFile(zip, original);
            qv::os::InjectFault(n);
            const ResultCode r = NewComment(zip, comment);
            qv::os::InjectFault(0);
            const Bytes now = qvtest::ReadFile(zip);
            if (r == QV_OK) {
                EXPECT_EQ(now, edited) << "fault " << n;
            } else {
                EXPECT_EQ(now, original) << "fault " << n << " gave " << r;
            }
        }
    }
}

#if !defined(_WIN32)
// The edit killed at each of its writes, seeks and truncations in turn (the process ends
// there, as under a kill or a file-size limit): the archive left behind always opens, lists
// every member and holds the old comment, none or the new one.
TEST(ArchiveComment, AKilledEditLeavesASoundArchive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const std::string zip = dir.file("kill.zip");
    const Bytes original = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    std::string oldComment(512, '\0');
    {
        qvtest::WriteFile(zip, original);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_READ, &h), QV_OK);
        ASSERT_EQ(Qv4ZipComment(h, oldComment.data(), 512), QV_OK);
        Qv4ZipClose(&h);
        oldComment.resize(std::strlen(oldComment.c_str()));
    }
    const size_t members = ParseZip(original).members.size();
    for (const std::string& comment :
         {std::string(), std::string("short"), std::string(3000, 'c')}) {
        SCOPED_TRACE(comment.size());
        qvtest::WriteFile(zip, original);
        qv::os::InjectFault(0);
        ASSERT_EQ(NewComment(zip, comment.c_str()), QV_OK);
        const uint32_t points = qv::os::FaultPointsPassed();
        for (uint32_t n = 1; n <= points; ++n) {
            SCOPED_TRACE(n);
            qvtest::WriteFile(zip, original);
            EXPECT_EXIT(
                {
                    qv::os::InjectKill(n);
                    NewComment(zip, comment.c_str());
                    std::_Exit(0);  // the edit ended before the chosen call
                },
                ::testing::ExitedWithCode(qv::os::kKilledExitCode), "");
            ArchiveHandle h = QV_NO_HANDLE;
            ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_READ, &h), QV_OK);
            std::string now(4096, '\0');
            EXPECT_EQ(Qv4ZipComment(h, now.data(), 4096), QV_OK);
            now.resize(std::strlen(now.c_str()));
            EXPECT_TRUE(now.empty() || now == oldComment || now == comment) << now;
            size_t listed = 0;
            DirectoryRecord record;
            char name[QV_NAME_BUFFER_SIZE];
            for (ResultCode r = Qv4ZipFindFirst(h, &record, name, nullptr, 0, nullptr, 0);
                 r == QV_OK; r = Qv4ZipFindNext(h, &record, name, nullptr, 0, nullptr, 0))
                ++listed;
            EXPECT_EQ(listed, members);
            Qv4ZipClose(&h);
            if (qvtest::HaveTool("unzip")) {
                std::string out;
                EXPECT_EQ(qvtest::RunCommand("unzip -tq '" + zip + "' 2>&1", &out), 0) << out;
            }
        }
    }
}
#endif

TEST(MemberComments, MatchingMembersGetTheCommentAndNothingElseChanges) {
    ScratchDir dir;
    const std::string tree = MakeTreeArchive(dir);
    struct {
        const char* label;
        std::string source;
        const char* spec;
        const char* comment;
        std::vector<std::string> changed;
    } cases[] = {
        {"descriptors",
         qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"),
         "*.TXT",
         "text file",
         {"HELLO.TXT", "LINES.TXT"}},
        {"replacing and removing comments",
         qvtest::DataFile("zip/made-infozip-comments.zip"),
         "hello.txt",
         "",
         {"HELLO.TXT"}},
        // Without a wildcard the directory must be the member's own.
        {"exact name in a directory", tree, "DOCS\\A.TXT", "in docs", {"DOCS/A.TXT"}},
        {"exact name at the top", tree, "A.TXT", "at the top", {"A.TXT"}},
        {"directory without a name",
         tree,
         "DOCS\\SUB\\",
         "all",
         {"A.TXT", "DOCS/", "OTHER/", "CAF\x90/", "DOCS/A.TXT", "DOCS/SUB/", "OTHER/C.TXT",
          "DOCS/SUB/B.TXT", "CAF\x90/D.TXT"}},
        {"nothing matches",
         qvtest::DataFile("zip/made-infozip-comments.zip"),
         "NONE.TXT",
         "unused",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string zip = dir.file("work.zip");
        const Bytes before = qvtest::ReadFile(c.source);
        qvtest::WriteFile(zip, before);
        ASSERT_EQ(NewFileComment(zip, c.spec, c.comment), QV_OK);
        const Bytes after = qvtest::ReadFile(zip);
        if (c.changed.empty()) {
            EXPECT_EQ(after, before);
        }
        const ZipView old = ParseZip(before), now = ParseZip(after);
        ASSERT_TRUE(now.ok);
        EXPECT_EQ(Names(now), Names(old));
        EXPECT_EQ(now.comment, old.comment);
        for (const ZipMember& m : now.members) {
            const ZipMember* was = Find(old, m.name);
            ASSERT_NE(was, nullptr);
            EXPECT_EQ(m.span, was->span) << m.name;
            const bool changed =
                std::find(c.changed.begin(), c.changed.end(), m.name) != c.changed.end();
            EXPECT_EQ(CentralComment(m), changed ? std::string(c.comment) : CentralComment(*was))
                << m.name;
            // The rest of the central record is as it was.
            EXPECT_TRUE(std::equal(m.central.begin(), m.central.begin() + 32, was->central.begin()))
                << m.name;
        }
        EXPECT_EQ(PeerFailures(zip), "");
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
}

TEST(MemberComments, RefusalsLeaveTheArchiveAsItWas) {
    ScratchDir dir;
    const std::string zip = dir.file("r.zip");
    const Bytes good = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    const std::string longest(8191, 'c'), tooLong(8192, 'c'), longSpec(260, 'S');
    struct {
        const char* label;
        Bytes archive;
        const char* spec;
        const char* comment;
        uint32_t mode;
        ResultCode result;
    } cases[] = {
        {"comment of 8192", good, "*.*", tooLong.c_str(), QV_OPEN_CHOOSE, QV_E_TOO_LONG},
        {"specification of 260", good, longSpec.c_str(), "c", QV_OPEN_CHOOSE, QV_E_TOO_LONG},
        {"opened to read", good, "*.*", "c", QV_OPEN_READ, QV_E_ACCESS_MODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::WriteFile(zip, c.archive);
        EXPECT_EQ(NewFileComment(zip, c.spec, c.comment, c.mode), c.result);
        EXPECT_EQ(qvtest::ReadFile(zip), c.archive);
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
    // An empty archive file is refused (closing it then removes the empty file).
    qvtest::WriteFile(zip, Bytes{});
    EXPECT_EQ(NewFileComment(zip, "*.*", "c"), QV_E_BAD_NAME);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    // The longest comment is taken.
    qvtest::WriteFile(zip, good);
    ASSERT_EQ(NewFileComment(zip, "LINES.TXT", longest.c_str()), QV_OK);
    EXPECT_EQ(CentralComment(*Find(ParseZip(qvtest::ReadFile(zip)), "LINES.TXT")), longest);
    EXPECT_EQ(PeerFailures(zip), "");
}

TEST(DirectoryPaths, ReplaceDirPrefixRules) {
    struct {
        const char* oldPath;
        const char* newPath;
        const char* name;
        const char* expected;  // null: unchanged
    } cases[] = {
        {"DOCS/", "MANUALS/", "DOCS/A.TXT", "MANUALS/A.TXT"},
        {"DOCS/", "MANUALS/", "DOCS/SUB/B.TXT", "MANUALS/SUB/B.TXT"},
        {"DOCS/", "MANUALS/", "DOCS/", "MANUALS/"},
        {"DOCS/", "MANUALS/", "OTHER/DOCS/A.TXT", nullptr},
        {"DOCS/", "MANUALS/", "DOCSX/A.TXT", nullptr},
        {"DOCS/", "MANUALS/", "A.TXT", nullptr},
        // Byte for byte: a name stored in small letters is not the capitalised old path's.
        {"DOCS/", "MANUALS/", "docs/a.txt", nullptr},
        {"DOCS/", "", "DOCS/SUB/B.TXT", "SUB/B.TXT"},
        {"", "TOP/", "A.TXT", "TOP/A.TXT"},
        {"DOCS/SUB/", "S/", "DOCS/SUB/B.TXT", "S/B.TXT"},
        // Drives: the old path's must be the name's or empty; equal drives take the new one's.
        {"C:DOCS/", "D:NEW/", "C:DOCS/A.TXT", "D:NEW/A.TXT"},
        {"C:DOCS/", "D:NEW/", "E:DOCS/A.TXT", nullptr},
        {"DOCS/", "D:NEW/", "C:DOCS/A.TXT", "C:NEW/A.TXT"},
        {"DOCS/", "MANUALS/", "DOCS/", "MANUALS/"},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        const bool changed = qv::ReplaceDirPrefix(c.oldPath, c.newPath, &name);
        EXPECT_EQ(changed, c.expected != nullptr) << c.oldPath << " " << c.name;
        EXPECT_EQ(name, c.expected ? c.expected : c.name) << c.oldPath << " " << c.name;
    }
}

// Checks one path edit: the expected names, the local name equal to the central one, and
// everything of each member but its name (extra field, data, descriptor; CRC, sizes, dates)
// as it was.
void ExpectRenamed(const Bytes& before, const Bytes& after,
                   const std::vector<std::pair<std::string, std::string>>& renames) {
    const ZipView old = ParseZip(before), now = ParseZip(after);
    ASSERT_TRUE(now.ok);
    ASSERT_EQ(now.members.size(), old.members.size());
    EXPECT_EQ(now.comment, old.comment);
    for (size_t i = 0; i < old.members.size(); ++i) {
        const ZipMember& was = old.members[i];
        const ZipMember& m = now.members[i];
        std::string expected = was.name;
        for (const auto& [from, to] : renames)
            if (from == was.name) expected = to;
        EXPECT_EQ(m.name, expected);
        EXPECT_EQ(LocalName(m), m.name);
        EXPECT_EQ(AfterLocalName(m), AfterLocalName(was)) << m.name;
        EXPECT_TRUE(std::equal(m.central.begin(), m.central.begin() + 28, was.central.begin()))
            << m.name;
        EXPECT_EQ(CentralComment(m), CentralComment(was));
    }
}

TEST(DirectoryPaths, StoredDirectoriesAreReplacedInPlaceOrIntoASecondArchive) {
    ScratchDir dir;
    const std::string tree = MakeTreeArchive(dir);
    const std::string dd = qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip");
    struct {
        const char* label;
        std::string source;
        const char* oldPath;
        const char* newPath;
        bool toSecond;
        std::vector<std::pair<std::string, std::string>> renames;
    } cases[] = {
        {"a directory and its subdirectories",
         tree,
         "docs\\",
         "manuals\\",
         false,
         {{"DOCS/", "MANUALS/"},
          {"DOCS/A.TXT", "MANUALS/A.TXT"},
          {"DOCS/SUB/", "MANUALS/SUB/"},
          {"DOCS/SUB/B.TXT", "MANUALS/SUB/B.TXT"}}},
        {"into a second archive",
         tree,
         "DOCS\\SUB\\",
         "S\\",
         true,
         {{"DOCS/SUB/", "S/"}, {"DOCS/SUB/B.TXT", "S/B.TXT"}}},
        // The old path is capitalised in the host's character set and compared in the
        // stored one: "café" finds the stored "CAFÉ" (CP437 0x90).
        {"outside ASCII",
         tree,
         "caf\xc3\xa9\\",
         "tea/",
         false,
         {{"CAF\x90/", "TEA/"}, {"CAF\x90/D.TXT", "TEA/D.TXT"}}},
        {"every member under a new top directory, with descriptors",
         dd,
         "",
         "top\\",
         false,
         {{"HELLO.TXT", "TOP/HELLO.TXT"},
          {"LINES.TXT", "TOP/LINES.TXT"},
          {"BINARY.DAT", "TOP/BINARY.DAT"}}},
        {"comments kept",
         qvtest::DataFile("zip/made-infozip-comments.zip"),
         "",
         "x\\",
         true,
         {{"HELLO.TXT", "X/HELLO.TXT"},
          {"LINES.TXT", "X/LINES.TXT"},
          {"BINARY.DAT", "X/BINARY.DAT"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string zip = dir.file("work.zip");
        const std::string second = dir.file("second.zip");
        fs::remove(second);
        const Bytes before = qvtest::ReadFile(c.source);
        qvtest::WriteFile(zip, before);
        uint16_t changed = 999;
        ASSERT_EQ(Qv4ChangeDirPaths(zip.c_str(), c.toSecond ? second.c_str() : nullptr, c.oldPath,
                                    c.newPath, 0, &changed),
                  QV_OK);
        EXPECT_EQ(changed, c.renames.size());
        const std::string result = c.toSecond ? second : zip;
        ExpectRenamed(before, qvtest::ReadFile(result), c.renames);
        if (c.toSecond) {
            EXPECT_EQ(qvtest::ReadFile(zip), before);
        }
        EXPECT_EQ(PeerFailures(result), "");
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
}

// Paths are compared with the members' real names and written in the code page that holds
// them: a new directory code page 437 lacks is stored in UTF-8 with flag bit 11, never as
// "_", and a name that was read as UTF-8 stays UTF-8, now marked by the bit.
TEST(DirectoryPaths, NamesOutsideCodePage437AreComparedAndWrittenWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the paths are given in ANSI, and Wine's code page 1252 has no Greek";
#endif
    constexpr uint16_t kBit11 = 0x0800;
    const std::string upperLambdaAlpha = "\xCE\x9B\xCE\x91";  // "ΛΑ"
    std::vector<qvtest::ZipMember> members(4);
    members[0].name = "DOCS/A.TXT";
    members[1].name = upperLambdaAlpha + "/B.TXT";
    members[1].flags = kBit11;
    members[2].name = upperLambdaAlpha + "/\xC3\xA9.TXT";  // "é", from a Unix host
    members[2].versionMadeBy = 0x0314;
    members[3].name = "CAF\x90/D.TXT";  // "CAFÉ" in code page 437
    for (auto& m : members) m.data = B("data of " + m.name);
    ScratchDir dir;
    const std::string zip = dir.file("names.zip");
    qvtest::WriteFile(zip, qvtest::BuildZipArchive(members).bytes);

    struct {
        const char* oldPath;
        const char* newPath;
        uint16_t changed;
        std::vector<std::pair<std::string, uint16_t>> names;  // stored name, flags, in order
    } cases[] = {
        {"docs\\",
         "\xD0\x96\\",  // "Ж"
         1,
         {{"\xD0\x96/A.TXT", kBit11},
          {upperLambdaAlpha + "/B.TXT", kBit11},
          {upperLambdaAlpha + "/\xC3\xA9.TXT", 0},
          {"CAF\x90/D.TXT", 0}}},
        {"\xCE\xBB\xCE\xB1\\",  // "λα", capitalised to the stored "ΛΑ"
         "top\\",
         2,
         {{"\xD0\x96/A.TXT", kBit11},
          {"TOP/B.TXT", kBit11},
          {"TOP/\xC3\xA9.TXT", kBit11},
          {"CAF\x90/D.TXT", 0}}},
        {"caf\xc3\xa9\\",
         "\xC3\xA9t\xC3\xA9\\",  // "café" to "été": code page 437 has it
         1,
         {{"\xD0\x96/A.TXT", kBit11},
          {"TOP/B.TXT", kBit11},
          {"TOP/\xC3\xA9.TXT", kBit11},
          {"\x90T\x90/D.TXT", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oldPath);
        uint16_t changed = 0;
        ASSERT_EQ(Qv4ChangeDirPaths(zip.c_str(), nullptr, c.oldPath, c.newPath, 0, &changed),
                  QV_OK);
        EXPECT_EQ(changed, c.changed);
        const ZipView view = ParseZip(qvtest::ReadFile(zip));
        ASSERT_TRUE(view.ok);
        ASSERT_EQ(view.members.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            const ZipMember& m = view.members[i];
            EXPECT_EQ(m.name, c.names[i].first);
            EXPECT_EQ(m.flags & kBit11, c.names[i].second) << m.name;
            EXPECT_EQ(LocalName(m), m.name);
            EXPECT_EQ(Get16(m.span, 6) & kBit11, c.names[i].second) << m.name;
        }
        EXPECT_EQ(PeerFailures(zip), "");
    }
}

TEST(DirectoryPaths, NothingChangedLeavesTheArchiveAloneWhenCounted) {
    ScratchDir dir;
    const std::string zip = dir.file("n.zip");
    const Bytes source = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    qvtest::WriteFile(zip, source);
    SetTime(zip, 1262347200);
    uint16_t changed = 999;
    ASSERT_EQ(Qv4ChangeDirPaths(zip.c_str(), "", "NONE\\", "X\\", 0, &changed), QV_OK);
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(qvtest::ReadFile(zip), source);
    EXPECT_EQ(GetTime(zip), 1262347200);
    // Without a count the archive is written again (same content, a new time).
    ASSERT_EQ(Qv4ChangeDirPaths(zip.c_str(), zip.c_str(), "NONE\\", "X\\", 0, nullptr), QV_OK);
    EXPECT_EQ(qvtest::ReadFile(zip), source);
    EXPECT_NE(GetTime(zip), 1262347200);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(DirectoryPaths, RefusalsAndDamageLeaveTheArchiveAsItWas) {
    ScratchDir dir;
    const std::string zip = dir.file("r.zip");
    const Bytes good = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    const ZipView v = ParseZip(good);
    Bytes badLocal = good;
    badLocal[v.members[1].localOffset] = 'X';
    Bytes badDirectory = good;
    badDirectory[v.dirOffset] = 'X';
    const std::string longPath(250, 'P');
    struct {
        const char* label;
        Bytes archive;
        std::string newPath;
        ResultCode result;
    } cases[] = {
        {"damaged local header", badLocal, "X\\", QV_E_NO_DIRECTORY},
        {"damaged directory", badDirectory, "X\\", QV_E_NO_DIRECTORY},
        {"new name over 255", good, longPath + "\\", QV_E_TOO_LONG},
        // New directories that would lead names out of the folder they are extracted into.
        {"climbing out", good, "..\\", QV_E_BAD_NAME},
        {"climbing out further down", good, "A/../../", QV_E_BAD_NAME},
        {"rooted", good, "/ETC/", QV_E_BAD_NAME},
        {"rooted the other way", good, "\\X\\", QV_E_BAD_NAME},
        {"with a drive", good, "C:\\X\\", QV_E_BAD_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::WriteFile(zip, c.archive);
        uint16_t changed = 999;
        EXPECT_EQ(Qv4ChangeDirPaths(zip.c_str(), nullptr, "", c.newPath.c_str(), 0, &changed),
                  c.result);
        EXPECT_EQ(changed, 0u);
        EXPECT_EQ(qvtest::ReadFile(zip), c.archive);
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
    // A missing archive is not created.
    EXPECT_NE(Qv4ChangeDirPaths(dir.file("missing.zip").c_str(), nullptr, "", "X\\", 0, nullptr),
              QV_OK);
    EXPECT_FALSE(fs::exists(dir.file("missing.zip")));
}

// Every write, seek, truncation and rename of the copying edits failed in turn: an I/O code
// and the archive (and a second archive's earlier contents) as they were, or success with the
// complete result; never a temporary file left.
TEST(ArchiveEdits, EveryFailedCallLeavesTheArchivesAsTheyWere) {
    ScratchDir dir;
    const std::string zip = dir.file("walk.zip");
    const std::string second = dir.file("second.zip");
    const Bytes original =
        qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    const Bytes earlierSecond = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    struct {
        const char* label;
        std::function<ResultCode()> edit;
    } edits[] = {
        {"member comments", [&] { return NewFileComment(zip, "*.TXT", "comment"); }},
        {"paths in place",
         [&] { return Qv4ChangeDirPaths(zip.c_str(), nullptr, "", "top\\", 0, nullptr); }},
        {"paths to a second archive",
         [&] { return Qv4ChangeDirPaths(zip.c_str(), second.c_str(), "", "top\\", 0, nullptr); }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.label);
        qvtest::WriteFile(zip, original);
        qvtest::WriteFile(second, earlierSecond);
        qv::os::InjectFault(0);
        ASSERT_EQ(e.edit(), QV_OK);
        const uint32_t points = qv::os::FaultPointsPassed();
        const Bytes editedZip = qvtest::ReadFile(zip), editedSecond = qvtest::ReadFile(second);
        ASSERT_GT(points, 3u);
        for (uint32_t n = 1; n <= points; ++n) {
            qvtest::WriteFile(zip, original);
            qvtest::WriteFile(second, earlierSecond);
            qv::os::InjectFault(n);
            const ResultCode r = e.edit();
            qv::os::InjectFault(0);
            if (r == QV_OK) {
                EXPECT_EQ(qvtest::ReadFile(zip), editedZip) << "fault " << n;
                EXPECT_EQ(qvtest::ReadFile(second), editedSecond) << "fault " << n;
            } else {
                EXPECT_TRUE(r == QV_E_WRITE || r == QV_E_FILE || r == QV_E_EOF)
                    << "fault " << n << " gave " << r;
                EXPECT_EQ(qvtest::ReadFile(zip), original) << "fault " << n;
                EXPECT_EQ(qvtest::ReadFile(second), earlierSecond) << "fault " << n;
            }
            EXPECT_TRUE(Leftovers(dir.path()).empty()) << "fault " << n;
        }
    }
}

TEST(CopyFileWithTime, CopiesBytesTimeAndKeptAttributes) {
    ScratchDir dir;
    const std::string from = dir.file("from.bin"), to = dir.file("to.bin");
    const Bytes data = qvtest::RandomBytes(200000, 9);
    qvtest::WriteFile(from, data);
    qvtest::WriteFile(to, std::string("an older, unrelated file"));
    SetTime(from, 1262347200);
    ASSERT_EQ(qv::CopyFileWithTime(from, to), QV_OK);
    EXPECT_EQ(qvtest::ReadFile(to), data);
    EXPECT_EQ(GetTime(to), 1262347200);
    EXPECT_EQ(qv::CopyFileWithTime(dir.file("missing"), to), QV_E_FILE);
    EXPECT_EQ(qvtest::ReadFile(to), data);
    EXPECT_EQ(qv::CopyFileWithTime(from, dir.file("no/such/dir/x")), QV_E_FILE);
}

}  // namespace
