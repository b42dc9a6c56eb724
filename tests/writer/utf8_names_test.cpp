// Member names and comments the writer stores: code page 437 when that page holds every
// character, else UTF-8 with flag bit 11, never "_" in place of a character. Read back by
// this library and by every installed peer under the names the files have.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"
#include "zip_builder.h"

namespace {

using qvtest::ScratchDir;
using namespace writertest;

constexpr uint16_t kBit11 = 0x0800;

struct NameCase {
    std::string name;  // the file's name (UTF-8, as POSIX spells it)
    bool utf8;         // stored in UTF-8 with bit 11
};

// Latin accents code page 437 has (é, ñ, ü, Å) stay in it; Greek (λ, ψ: code page 437 has
// only a few Greek letters), Cyrillic, CJK and emoji take UTF-8. The two Greek names differ
// only in characters code page 437 lacks: both would be "_.txt" there, and both must come in.
const std::vector<NameCase>& Cases() {
    static const std::vector<NameCase> cases = {
        {"plain.txt", false},
        {"caf\xC3\xA9.txt", false},
        {"ni\xC3\xB1o \xC3\xBC\xC3\x85.txt", false},
        {"\xCE\xBB.txt", true},
        {"\xCF\x88.txt", true},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", true},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", true},
        {"\xF0\x9F\x98\x80.txt", true},
        {"caf\xC3\xA9 \xCE\xBB.txt", true},  // one character outside is enough
    };
    return cases;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

void MakeFiles(const fs::path& src, const std::string& contents) {
    fs::create_directories(src);
    for (const NameCase& c : Cases()) qvtest::WriteFile((src / c.name).string(), contents + c.name);
}

std::set<std::string> CaseNames() {
    std::set<std::string> names;
    for (const NameCase& c : Cases()) names.insert(c.name);
    return names;
}

std::set<std::string> FileNamesBelow(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

// The member names each installed peer lists, by peer. Python reads names without bit 11
// as code page 437; 7-Zip and bsdtar on POSIX pass such bytes through as they are, so
// there the names in UTF-8 are compared and the others only counted.
void ExpectPeersList(const std::string& zip, const std::set<std::string>& expected) {
    struct Lister {
        const char* tool;
        std::string command;
        bool onlyUtf8 = true;
    };
    const std::vector<Lister> listers = {
        {"python3",
         "python3 -c \"import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1])"
         ".namelist(): print(n)\" " +
             Quote(zip),
         false},
        {"7z", "LC_ALL=C.UTF-8 7z l -slt -ba " + Quote(zip) + " | sed -n 's/^Path = //p'"},
        {"bsdtar", "LC_ALL=C.UTF-8 bsdtar -tf " + Quote(zip)},
    };
    for (const Lister& l : listers) {
        if (!qvtest::HaveTool(l.tool)) continue;
        std::string out;
        ASSERT_EQ(qvtest::RunCommand(l.command + " 2>/dev/null", &out), 0) << l.tool;
        const std::set<std::string> listed = Lines(out);
        EXPECT_EQ(listed.size(), expected.size()) << l.tool;
        for (const std::string& name : expected) {
            const bool stayedInCp437 = qv::os::FitsOem(name);
            if (!l.onlyUtf8 || !stayedInCp437) {
                EXPECT_EQ(listed.count(name), 1u) << l.tool << " " << name;
            }
        }
    }
    EXPECT_EQ(PeerFailures(zip), "");
}

TEST(Utf8Names, NamesOutsideCodePage437AreStoredInUtf8) {
    ScratchDir dir;
    const fs::path src = dir.path() / "src";
    MakeFiles(src, "first ");
    const std::string zip = dir.file("names.zip");
    ASSERT_EQ(Qv4QZip(zip.c_str(), (src.string() + "/*").c_str(), "-.L"), QV_OK);

    const ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.members.size(), Cases().size());
    for (const NameCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string stored = c.utf8 ? c.name : qv::os::AnsiToOem(c.name);
        const ZipMember* m = Find(v, stored);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->flags & kBit11, c.utf8 ? kBit11 : 0);
        EXPECT_EQ(stored.find('_'), std::string::npos);
        // The local header agrees with the central record.
        EXPECT_EQ(Get16(m->span, 6) & kBit11, m->flags & kBit11);
        EXPECT_EQ(std::string(m->span.begin() + 30, m->span.begin() + 30 + Get16(m->span, 26)),
                  stored);
    }

    // This library extracts every member under the file's name.
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Qv4QUnZip(zip.c_str(), out.string().c_str(), "*", "-o"), QV_OK);
    EXPECT_EQ(FileNamesBelow(out), CaseNames());
    ExpectPeersList(zip, CaseNames());

    // The same archive made on two worker threads, byte for byte.
    const std::string parallel = dir.file("parallel.zip");
    Qv4SetThreads(2);
    const ResultCode made = Qv4QZip(parallel.c_str(), (src.string() + "/*").c_str(), "-.L");
    Qv4SetThreads(1);
    ASSERT_EQ(made, QV_OK);
    EXPECT_EQ(qvtest::ReadFile(parallel), qvtest::ReadFile(zip));
}

TEST(Utf8Names, AnUpdateReplacesUtf8MembersInsteadOfAddingThem) {
    ScratchDir dir;
    const fs::path src = dir.path() / "src";
    MakeFiles(src, "first ");
    for (const char* options : {"-.L", ""}) {
        SCOPED_TRACE(std::string("options '") + options + "'");
        const std::string zip = dir.file(std::string("update") + (*options ? "L" : "") + ".zip");
        const std::string files = src.string() + "/*";
        ASSERT_EQ(Qv4QZip(zip.c_str(), files.c_str(), options), QV_OK);
        const size_t before = ParseZip(qvtest::ReadFile(zip)).members.size();
        EXPECT_EQ(before, Cases().size());
        MakeFiles(src, "second, longer ");
        ASSERT_EQ(Qv4QZip(zip.c_str(), files.c_str(), options), QV_OK);
        const ZipView v = ParseZip(qvtest::ReadFile(zip));
        ASSERT_EQ(v.members.size(), before);
        for (const ZipMember& m : v.members) EXPECT_GT(m.uncompressedSize, 15u) << m.name;

        // Without long names the names are in capitals, still every character kept.
        std::set<std::string> expected;
        for (const NameCase& c : Cases())
            expected.insert(*options ? c.name : qv::os::CharUpper(c.name));
        const fs::path out = dir.path() / (std::string("out") + (*options ? "L" : ""));
        ASSERT_EQ(Qv4QUnZip(zip.c_str(), out.string().c_str(), "*", "-o"), QV_OK);
        EXPECT_EQ(FileNamesBelow(out), expected);
        ExpectPeersList(zip, expected);
        MakeFiles(src, "first ");
    }
}

TEST(Utf8Names, MemberCommentsKeepEveryCharacter) {
    ScratchDir dir;
    const fs::path src = dir.path() / "src";
    MakeFiles(src, "text ");
    const std::string zip = dir.file("comments.zip");
    ASSERT_EQ(Qv4QZip(zip.c_str(), (src.string() + "/*").c_str(), "-.L"), QV_OK);

    const std::string cyrillic = "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82";
    struct {
        std::string spec, comment;
        std::string member;  // its name as stored afterwards
        bool utf8;           // bit 11 afterwards: name and comment in UTF-8
    } cases[] = {
        // A CP437 member with a Cyrillic comment: the name is stored again, in UTF-8.
        {"caf\xC3\xA9.txt", cyrillic, "caf\xC3\xA9.txt", true},
        // A CP437 member with a CP437 comment stays in CP437.
        {"plain.txt", "d\xC3\xA9j\xC3\xA0 vu", "plain.txt", false},
        // A UTF-8 member takes even a CP437 comment in UTF-8.
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "caf\xC3\xA9",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", true},
    };
    for (const auto& c : cases) {
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_CHOOSE, &h), QV_OK);
        EXPECT_EQ(Qv4ZipNewFileComment(&h, c.spec.c_str(), c.comment.c_str()), QV_OK) << c.spec;
        Qv4ZipClose(&h);
    }
    const ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(v.members.size(), Cases().size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const std::string stored = c.utf8 ? c.member : qv::os::AnsiToOem(c.member);
        const ZipMember* m = Find(v, stored);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->flags & kBit11, c.utf8 ? kBit11 : 0);
        EXPECT_EQ(Get16(m->span, 6) & kBit11, m->flags & kBit11);
        const size_t at = 46u + Get16(m->central, 28) + Get16(m->central, 30);
        const std::string comment(m->central.begin() + at, m->central.end());
        EXPECT_EQ(comment, c.utf8 ? c.comment : qv::os::AnsiToOem(c.comment));
    }
    ExpectPeersList(zip, CaseNames());
    if (qvtest::HaveTool("python3")) {
        // Python gives the comment's bytes; with bit 11 they are UTF-8.
        std::string out;
        ASSERT_EQ(qvtest::RunCommand(
                      "python3 -c \"import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1])"
                      ".infolist():\n  if i.comment: print(i.filename + '=' + i.comment.decode("
                      "'utf-8' if i.flag_bits & 0x800 else 'cp437'))\" " +
                          Quote(zip),
                      &out),
                  0);
        std::set<std::string> expected;
        for (const auto& c : cases) expected.insert(c.member + "=" + c.comment);
        EXPECT_EQ(Lines(out), expected);
    }
}

// A member stored in code page 437 whose name has a character the ANSI page may lack (Greek
// capital gamma, CP437 0xE2, is not in Windows-1252): a comment that needs UTF-8 stores the
// name again in UTF-8 from the stored name itself, never from the "_" the host was shown.
TEST(Utf8Names, AMemberCommentKeepsANameTheAnsiPageLacks) {
    ScratchDir dir;
    const std::string zip = dir.file("gamma.zip");
    qvtest::ZipMember m;
    m.name = "\xE2" "AMMA.TXT";
    m.data = qvtest::Bytes{'g'};
    qvtest::WriteFile(zip, qvtest::BuildZipArchive({m}).bytes);
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_CHOOSE, &h), QV_OK);
    const std::string cyrillic = "\xD0\xBA\xD0\xBE\xD0\xBC";
    EXPECT_EQ(Qv4ZipNewFileComment(&h, "*.*", cyrillic.c_str()), QV_OK);
    Qv4ZipClose(&h);
    const ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(v.members.size(), 1u);
    EXPECT_EQ(v.members[0].name, "\xCE\x93" "AMMA.TXT");
    EXPECT_EQ(v.members[0].flags & kBit11, kBit11);
}

// Every call that selects members by a host's specification matches names as the
// characters they are: "λ.txt" selects λ.txt and never ψ.txt (code page 437 has neither
// letter, so there both names would be "_.txt").
TEST(Utf8Names, SpecificationsSelectOnlyTheMemberTheyName) {
    ScratchDir dir;
    const fs::path src = dir.path() / "src";
    MakeFiles(src, "first ");
    const std::string made = dir.file("made.zip");
    ASSERT_EQ(Qv4QZip(made.c_str(), (src.string() + "/*").c_str(), "-.L"), QV_OK);
    const std::string lambda = "\xCE\xBB.txt", psi = "\xCF\x88.txt";
    const size_t all = Cases().size();

    struct Selection {
        const char* what;
        std::string spec;
        size_t members;  // members afterwards
    };
    // Deleting: the name, the name in capitals (Λ), and a wildcard over both.
    const Selection deletions[] = {
        {"delete", lambda, all - 1},
        {"delete in capitals", "\xCE\x9B.TXT", all - 1},
        {"delete with a wildcard", "?.txt", all - 3},  // λ, ψ and the emoji
    };
    for (const Selection& c : deletions) {
        SCOPED_TRACE(c.what);
        const std::string zip = dir.file("delete.zip");
        fs::copy_file(made, zip, fs::copy_options::overwrite_existing);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_CHOOSE, &h), QV_OK);
        EXPECT_EQ(Qv4Zip(&h, c.spec.c_str(), nullptr, "-d"), QV_OK);
        Qv4ZipClose(&h);
        const ZipView v = ParseZip(qvtest::ReadFile(zip));
        EXPECT_EQ(v.members.size(), c.members);
        EXPECT_EQ(Find(v, lambda), nullptr);
        if (c.members == all - 1) {
            EXPECT_NE(Find(v, psi), nullptr);
        }
    }

    // Decoding to memory: each name gives its own member's bytes.
    {
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(made.c_str(), QV_OPEN_READ, &h), QV_OK);
        for (const std::string& name : {psi, lambda, std::string("\xCE\x9B.TXT")}) {
            const std::string member = name == psi ? psi : lambda;
            std::string got(64, '\0');
            EXPECT_EQ(Qv4UnZipPtr(h, got.data(), 0, -1, name.c_str(), ""), QV_OK) << name;
            EXPECT_EQ(got.c_str(), "first " + member) << name;
        }
        std::string got(64, '\0');
        EXPECT_EQ(Qv4UnZipPtr(h, got.data(), 0, -1, "\xCF\x89.txt", ""), QV_E_NOTHING);  // ω
        Qv4ZipClose(&h);
    }

    // A comment goes to the member named and no other.
    {
        const std::string zip = dir.file("comment.zip");
        fs::copy_file(made, zip, fs::copy_options::overwrite_existing);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(zip.c_str(), QV_OPEN_CHOOSE, &h), QV_OK);
        EXPECT_EQ(Qv4ZipNewFileComment(&h, lambda.c_str(), "note"), QV_OK);
        Qv4ZipClose(&h);
        const ZipView v = ParseZip(qvtest::ReadFile(zip));
        for (const ZipMember& m : v.members)
            EXPECT_EQ(Get16(m.central, 32), m.name == lambda ? 4u : 0u) << m.name;
    }

    // Freshening λ.txt with every directory searched replaces λ.txt alone, though ψ.txt is
    // newer too.
    {
        const std::string zip = dir.file("freshen.zip");
        fs::copy_file(made, zip, fs::copy_options::overwrite_existing);
        MakeFiles(src, "second, longer ");
        const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
        for (const std::string& name : {lambda, psi}) fs::last_write_time(src / name, later);
        ASSERT_EQ(Qv4QZip(zip.c_str(), (src / lambda).string().c_str(), "-f -r -.L"), QV_OK);
        const ZipView v = ParseZip(qvtest::ReadFile(zip));
        ASSERT_EQ(v.members.size(), all);
        for (const ZipMember& m : v.members) {
            const size_t prefix = m.name == lambda ? 15 : 6;  // "second, longer " or "first "
            const std::string name = (m.flags & kBit11) ? m.name : qv::os::OemToUtf8(m.name);
            EXPECT_EQ(m.uncompressedSize, prefix + name.size()) << name;
        }
    }
}

}  // namespace
