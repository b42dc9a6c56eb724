// Deleting members through Qv4Zip with "-d": what stays is copied byte for byte (data
// descriptors included) and every peer reads it, the comment stays, nothing matched leaves the
// file untouched, deleting everything leaves one end record, the archive's date follows
// "-k" and "-o", and every failed I/O call leaves the archive as it was.
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <string>
#include <vector>

#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

ResultCode Delete(const std::string& zip, const char* spec, const char* exclude,
                  const std::string& options = "-d", uint32_t mode = QV_OPEN_CHOOSE) {
    ArchiveHandle h = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(zip.c_str(), mode, &h);
    if (opened != QV_OK) return opened;
    const ResultCode r = Qv4Zip(&h, spec, exclude, options.c_str());
    Qv4ZipClose(&h);
    return r;
}

// An archive of our own with directories: A.TXT, DOCS/, OTHER/, DOCS/A.TXT, DOCS/SUB/,
// OTHER/C.TXT, DOCS/SUB/B.TXT.
std::string MakeTreeArchive(const ScratchDir& dir) {
    fs::create_directories(dir.path() / "src" / "docs" / "sub");
    fs::create_directories(dir.path() / "src" / "other");
    qvtest::WriteFile(dir.file("src/a.txt"), qvtest::TextBytes(5000, 1));
    qvtest::WriteFile(dir.file("src/docs/a.txt"), qvtest::TextBytes(7000, 2));
    qvtest::WriteFile(dir.file("src/docs/sub/b.txt"), qvtest::RandomBytes(3000, 3));
    qvtest::WriteFile(dir.file("src/other/c.txt"), qvtest::TextBytes(100, 4));
    const std::string zip = dir.file("tree.zip");
    EXPECT_EQ(Qv4QZip(zip.c_str(), (dir.file("src") + "/*").c_str(), "-r -p"), QV_OK);
    fs::remove_all(dir.path() / "src");
    return zip;
}

// What stays must be the old members, byte for byte from local header to the next member
// (data descriptors included), with central records equal but for the offset; local and
// central names agree; the archive comment is the old one.
void ExpectKeptExactly(const Bytes& before, const Bytes& after,
                       const std::vector<std::string>& kept) {
    const ZipView old = ParseZip(before), now = ParseZip(after);
    ASSERT_TRUE(old.ok);
    ASSERT_TRUE(now.ok);
    EXPECT_EQ(Names(now), kept);
    EXPECT_EQ(now.comment, old.comment);
    for (const ZipMember& m : now.members) {
        const ZipMember* was = Find(old, m.name);
        ASSERT_NE(was, nullptr) << m.name;
        EXPECT_EQ(m.span, was->span) << m.name;
        EXPECT_EQ(m.central, was->central) << m.name;
        const size_t nameLength = Get16(m.span, 26);
        EXPECT_EQ(std::string(m.span.begin() + 30, m.span.begin() + 30 + nameLength), m.name);
    }
}

TEST(DeletePass, WhatStaysIsCopiedExactlyAndReadByEveryPeer) {
    ScratchDir dir;
    const std::string tree = MakeTreeArchive(dir);
    struct {
        const char* label;
        std::string source;
        const char* spec;
        const char* exclude;
        const char* options;
        std::vector<std::string> kept;
    } cases[] = {
        // Streamed members: sizes only in the central record and a descriptor behind the data.
        {"descriptors",
         qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"),
         "LINES.TXT",
         nullptr,
         "-d",
         {"HELLO.TXT", "BINARY.DAT"}},
        {"first member",
         qvtest::DataFile("zip/made-infozip-stream-stored-dd.zip"),
         "hello.txt",
         nullptr,
         "-d",
         {"LINES.TXT"}},
        // Member and archive comments; the exclusion spares one of the matches.
        {"exclusion",
         qvtest::DataFile("zip/made-infozip-comments.zip"),
         "*.TXT",
         "HELLO.TXT",
         "-d",
         {"HELLO.TXT", "BINARY.DAT"}},
        {"several specifications",
         qvtest::DataFile("zip/made-infozip-comments.zip"),
         "HELLO.TXT \"BINARY.DAT\"",
         nullptr,
         "-d",
         {"LINES.TXT"}},
        {"extra fields in both headers",
         qvtest::DataFile("zip/extraDataLHandCDentryAndArchiveComments.zip"),
         "nothing*.*",
         nullptr,
         "-d",
         {"small.txt"}},
        // An exact name matches in its own directory only.
        {"exact name in a directory",
         tree,
         "DOCS\\A.TXT",
         nullptr,
         "-d",
         {"A.TXT", "DOCS/", "OTHER/", "DOCS/SUB/", "OTHER/C.TXT", "DOCS/SUB/B.TXT"}},
        {"exact name at the top",
         tree,
         "A.TXT",
         nullptr,
         "-d",
         {"DOCS/", "OTHER/", "DOCS/A.TXT", "DOCS/SUB/", "OTHER/C.TXT", "DOCS/SUB/B.TXT"}},
        // A wildcard reaches every directory; an exclusion without a directory every name.
        {"wildcard with exclusion",
         tree,
         "*.TXT",
         "B.TXT",
         "-d",
         {"DOCS/", "OTHER/", "DOCS/SUB/", "DOCS/SUB/B.TXT"}},
        {"with the archive's date kept",
         qvtest::DataFile("zip/test_compat_zip_1.zip"),
         "tmp.class",
         nullptr,
         "-d -k",
         {"META-INF/MANIFEST.MF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string zip = dir.file("work.zip");
        const Bytes before = qvtest::ReadFile(c.source);
        qvtest::WriteFile(zip, before);
        const ResultCode r = Delete(zip, c.spec, c.exclude, c.options);
        if (c.kept.size() == ParseZip(before).members.size()) {
            // Nothing matched: -7 and the file as it was.
            EXPECT_EQ(r, QV_E_NOTHING);
            EXPECT_EQ(qvtest::ReadFile(zip), before);
            continue;
        }
        ASSERT_EQ(r, QV_OK);
        const Bytes after = qvtest::ReadFile(zip);
        ExpectKeptExactly(before, after, c.kept);
        EXPECT_EQ(PeerFailures(zip), "");
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
}

TEST(DeletePass, DeletingEveryMemberLeavesOneEndRecordWithTheComment) {
    ScratchDir dir;
    const std::string zip = dir.file("all.zip");
    const Bytes before = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    qvtest::WriteFile(zip, before);
    ASSERT_EQ(Delete(zip, "*.*", nullptr), QV_OK);
    const Bytes after = qvtest::ReadFile(zip);
    const ZipView old = ParseZip(before);
    ASSERT_EQ(after.size(), 22 + old.comment.size());
    EXPECT_EQ(Get32(after, 0), 0x06054B50u);
    EXPECT_EQ(Get16(after, 8), 0u);   // entries on this disk
    EXPECT_EQ(Get16(after, 10), 0u);  // entries in all
    EXPECT_EQ(Get32(after, 12), 0u);  // directory size
    EXPECT_EQ(Get32(after, 16), 0u);  // directory offset
    EXPECT_EQ(Bytes(after.begin() + 22, after.end()), old.comment);
    // The library itself still reads it: no members, the comment.
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_READ, &h), QV_OK);
    uint16_t count = 99;
    EXPECT_EQ(Qv4ZipCount(h, &count), QV_OK);
    EXPECT_EQ(count, 0u);
    Qv4ZipClose(&h);
    if (qvtest::HaveTool("python3")) {
        EXPECT_EQ(qvtest::RunCommand(
                      "python3 -c \"import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "assert z.namelist() == [] and z.comment.startswith(b'Archive')\" '" +
                      zip + "'"),
                  0);
    }
}

TEST(DeletePass, RefusalsAndDamageLeaveTheArchiveAsItWas) {
    ScratchDir dir;
    const std::string zip = dir.file("r.zip");
    const Bytes good = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    const ZipView v = ParseZip(good);
    Bytes badDirectory = good;
    badDirectory[v.dirOffset] = 'X';
    // The second member's local header is no local header: the copy of what stays fails.
    Bytes badLocal = good;
    badLocal[v.members[1].localOffset] = 'X';
    // Cut inside the directory: no end record is left (reported as no directory, as adding
    // to such a file always was, not as a file that cannot be read).
    Bytes cut(good.begin(), good.begin() + v.dirOffset + 20);
    struct {
        const char* label;
        Bytes archive;
        const char* spec;
        uint32_t mode;
        ResultCode result;
    } cases[] = {
        {"nothing matches", good, "NONE.TXT", QV_OPEN_CHOOSE, QV_E_NOTHING},
        {"empty specification", good, "", QV_OPEN_CHOOSE, QV_E_NOTHING},
        {"no specification", good, nullptr, QV_OPEN_CHOOSE, QV_E_NOTHING},
        {"opened to read", good, "HELLO.TXT", QV_OPEN_READ, QV_E_ACCESS_MODE},
        {"damaged directory", badDirectory, "HELLO.TXT", QV_OPEN_CHOOSE, QV_E_NO_DIRECTORY},
        {"damaged local header", badLocal, "HELLO.TXT", QV_OPEN_CHOOSE, QV_E_NO_DIRECTORY},
        {"cut directory", cut, "HELLO.TXT", QV_OPEN_CHOOSE, QV_E_NO_DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qvtest::WriteFile(zip, c.archive);
        SetTime(zip, 1262347200);
        EXPECT_EQ(Delete(zip, c.spec, nullptr, "-d", c.mode), c.result);
        EXPECT_EQ(qvtest::ReadFile(zip), c.archive);
        EXPECT_EQ(GetTime(zip), 1262347200);
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
    ArchiveHandle none = 12345;
    EXPECT_EQ(Qv4Zip(&none, "*", nullptr, "-d"), QV_E_HANDLE);
}

TEST(DeletePass, TheArchiveDateFollowsKeepAndLatest) {
    ScratchDir dir;
    const std::string zip = dir.file("d.zip");
    const Bytes source = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    const ZipView v = ParseZip(source);
    // The newest member that stays gives the date with "-o".
    const ZipMember* newest = nullptr;
    for (const ZipMember& m : v.members) {
        if (m.name == "HELLO.TXT") continue;
        if (!newest || m.date > newest->date || (m.date == newest->date && m.time > newest->time))
            newest = &m;
    }
    ASSERT_NE(newest, nullptr);
    qvtest::WriteFile(zip, source);
    SetTime(zip, 1262347200);
    ASSERT_EQ(Delete(zip, "HELLO.TXT", nullptr, "-d -o"), QV_OK);
    uint16_t date = 0, time = 0;
    EXPECT_EQ(Qv4DosGetFileTime(zip.c_str(), &date, &time), QV_OK);
    EXPECT_EQ(date, newest->date);
    EXPECT_EQ(time & ~1u, newest->time & ~1u);

    qvtest::WriteFile(zip, source);
    SetTime(zip, 1262347200);
    ASSERT_EQ(Delete(zip, "HELLO.TXT", nullptr, "-d -k"), QV_OK);
    EXPECT_EQ(GetTime(zip), 1262347200);
}

void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Set16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Layouts that are not one member right behind the other: bytes between two members travel
// with the member before them, and a local header shared by two central records (the copy in
// runs cannot take that) is copied member by member, once for each record.
// Junk between members is carried along; members that share a local header (the bytes of one
// would be copied as the other's) are refused as extraction refuses them, the archive as it was.
TEST(DeletePass, UnusualLayoutsKeepEveryMemberThatStays) {
    ScratchDir dir;
    const Bytes dd = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    const ZipView v = ParseZip(dd);
    ASSERT_TRUE(v.ok);
    const size_t endAt = dd.size() - 22;
    ASSERT_EQ(Get32(dd, endAt), 0x06054B50u);

    // Five bytes of junk in front of the second member.
    Bytes gap = dd;
    const uint32_t at = v.members[1].localOffset;
    gap.insert(gap.begin() + at, {'J', 'U', 'N', 'K', '!'});
    size_t p = v.dirOffset + 5;
    for (size_t i = 0; i < v.members.size(); ++i) {
        if (Get32(gap, p + 42) >= at) Set32(gap, p + 42, Get32(gap, p + 42) + 5);
        p += 46 + Get16(gap, p + 28) + Get16(gap, p + 30) + Get16(gap, p + 32);
    }
    Set32(gap, endAt + 5 + 16, v.dirOffset + 5);

    // A second central record, named HELLO.DUP, for the first member's local header.
    Bytes shared = dd;
    Bytes record = v.members[0].central;
    Set32(record, 42, v.members[0].localOffset);
    std::copy_n("HELLO.DUP", 9, record.begin() + 46);
    shared.insert(shared.begin() + endAt, record.begin(), record.end());
    const size_t sharedEnd = endAt + record.size();
    Set16(shared, sharedEnd + 8, v.members.size() + 1);
    Set16(shared, sharedEnd + 10, v.members.size() + 1);
    Set32(shared, sharedEnd + 12, Get32(dd, endAt + 12) + static_cast<uint32_t>(record.size()));

    const std::string zip = dir.file("odd.zip");
    qvtest::WriteFile(dir.file("NEW.TXT"), std::string("new"));
    const std::vector<std::pair<const char*, std::function<ResultCode()>>> changes = {
        {"delete", [&] { return Delete(zip, "LINES.TXT", nullptr); }},
        {"add", [&] { return Qv4QZip(zip.c_str(), dir.file("NEW.TXT").c_str(), ""); }},
        {"member comment",
         [&] {
             ArchiveHandle h = QV_NO_HANDLE;
             const ResultCode opened = Qv4ZipOpen(zip.c_str(), QV_OPEN_UPDATE, &h);
             const ResultCode r = opened ? opened : Qv4ZipNewFileComment(&h, "*", "note");
             Qv4ZipClose(&h);
             return r;
         }},
        {"path edit",
         [&] { return Qv4ChangeDirPaths(zip.c_str(), nullptr, "", "SUB\\", 0, nullptr); }},
    };
    for (const auto& [what, change] : changes) {
        qvtest::WriteFile(zip, shared);
        EXPECT_EQ(change(), QV_E_NO_DIRECTORY) << what;
        EXPECT_EQ(qvtest::ReadFile(zip), shared) << what;
    }
    for (const Bytes* source : {&gap}) {
        qvtest::WriteFile(zip, *source);
        ASSERT_EQ(Delete(zip, "LINES.TXT", nullptr), QV_OK);
        const ZipView old = ParseZip(*source), now = ParseZip(qvtest::ReadFile(zip));
        ASSERT_TRUE(now.ok);
        std::vector<std::string> kept;
        for (const ZipMember& m : old.members)
            if (m.name != "LINES.TXT") kept.push_back(m.name);
        EXPECT_EQ(Names(now), kept);
        for (const ZipMember& m : now.members) {
            const ZipMember* was = Find(old, m.name);
            ASSERT_NE(was, nullptr);
            EXPECT_EQ(m.span, was->span) << m.name;
            EXPECT_EQ(m.central, was->central) << m.name;
        }
        // Every member still reads back with its CRC through the library.
        EXPECT_EQ(Qv4QUnZip(zip.c_str(), dir.file("out").c_str(), "*", "-t"), QV_OK);
    }
}

// The end record is the old one with new counts, sizes and offset: disk numbers that a
// tool wrote as 1 stay 1.
TEST(DeletePass, TheEndRecordKeepsItsDiskNumbers) {
    ScratchDir dir;
    Bytes source = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    const size_t endAt = source.size() - 22;
    Set16(source, endAt + 4, 1);  // number of this disk
    Set16(source, endAt + 6, 1);  // disk where the directory starts
    const std::string zip = dir.file("disk.zip");
    qvtest::WriteFile(zip, source);
    ASSERT_EQ(Delete(zip, "LINES.TXT", nullptr), QV_OK);
    const Bytes after = qvtest::ReadFile(zip);
    const size_t newEnd = after.size() - 22;
    ASSERT_EQ(Get32(after, newEnd), 0x06054B50u);
    EXPECT_EQ(Get16(after, newEnd + 4), 1u);
    EXPECT_EQ(Get16(after, newEnd + 6), 1u);
    EXPECT_EQ(Get16(after, newEnd + 10), 2u);
}

// Every write, seek, truncation and rename of a delete failed in turn: an I/O code and the
// archive as it was, or success with the complete new archive; never a temporary file left.
TEST(DeletePass, EveryFailedCallLeavesTheArchiveAsItWas) {
    ScratchDir dir;
    const std::string zip = dir.file("walk.zip");
    const Bytes original =
        qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    for (const char* spec : {"LINES.TXT", "*"}) {
        SCOPED_TRACE(spec);
        qvtest::WriteFile(zip, original);
        qv::os::InjectFault(0);
        ASSERT_EQ(Delete(zip, spec, nullptr), QV_OK);
        const uint32_t points = qv::os::FaultPointsPassed();
        const Bytes deleted = qvtest::ReadFile(zip);
        ASSERT_GT(points, 3u);
        for (uint32_t n = 1; n <= points; ++n) {
            qvtest::WriteFile(zip, original);
            qv::os::InjectFault(n);
            const ResultCode r = Delete(zip, spec, nullptr);
            qv::os::InjectFault(0);
            const Bytes now = qvtest::ReadFile(zip);
            if (r == QV_OK) {
                EXPECT_EQ(now, deleted) << "fault " << n;
            } else {
                EXPECT_TRUE(r == QV_E_WRITE || r == QV_E_FILE || r == QV_E_EOF)
                    << "fault " << n << " gave " << r;
                EXPECT_EQ(now, original) << "fault " << n;
            }
            EXPECT_TRUE(Leftovers(dir.path()).empty()) << "fault " << n;
        }
    }
}

}  // namespace
