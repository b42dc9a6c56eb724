// Member names and comments in the code page the archive says they are in: UTF-8 with flag
// bit 11, the name of a Unicode Path field whose CRC matches, a Unix host's valid UTF-8, and
// CP437 otherwise; seen through the Find calls and Qv4ReadCDR. Also the walk over a record
// whose name is too long to read.
#include "member_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"
#include "zip_bytes.h"

namespace {

using qvtest::ScratchDir;
using readertest::Archive;
using readertest::BuildZip;
using readertest::Member;
using readertest::Text;

constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kMadeOnDos = 20, kMadeOnUnix = (3 << 8) | 30, kMadeOnOsx = (19 << 8) | 30;

// A Unicode Path field for stored with the UTF-8 name, its CRC taken over crcOf.
std::string UnicodePath(const std::string& crcOf, const std::string& utf8, uint8_t version = 1) {
    std::string data(1, static_cast<char>(version));
    const uint32_t crc = readertest::Crc32(Text(crcOf));
    for (int i = 0; i < 4; ++i) data += static_cast<char>(crc >> (8 * i));
    return readertest::OtherBlock(0x7075, data + utf8);
}

Member Named(const std::string& stored, uint16_t madeBy, uint16_t flags = 0,
             const std::string& extra = "") {
    Member m;
    m.name = stored;
    m.versionMadeBy = madeBy;
    m.flags = flags;
    m.extra = extra;
    m.data = Text("data of " + stored);
    return m;
}

class Opened {
public:
    explicit Opened(const Archive& a) {
        path_ = dir_.file("names.zip");
        qvtest::WriteFile(path_, a.bytes);
        open_ = Qv4ZipOpen(path_.c_str(), QV_OPEN_READ, &h_);
    }
    ~Opened() { Qv4ZipClose(&h_); }
    ArchiveHandle h() const { return h_; }
    ResultCode openResult() const { return open_; }

private:
    ScratchDir dir_;
    std::string path_;
    ArchiveHandle h_ = QV_NO_HANDLE;
    ResultCode open_ = 0;
};

struct Listed {
    std::vector<ResultCode> results;
    std::vector<std::string> names, comments;
    std::vector<uint16_t> nameLengths;
};

// Walks with the Find calls as a host that takes -18 as a warning does, until anything else
// than 0 or -18 (at most limit records).
Listed Walk(ArchiveHandle h, size_t limit = 50) {
    Listed l;
    for (size_t i = 0; i < limit; ++i) {
        DirectoryRecord r{};
        char name[QV_NAME_BUFFER_SIZE];
        char comment[300];
        const ResultCode res = (i == 0 ? Qv4ZipFindFirst : Qv4ZipFindNext)(h, &r, name, nullptr, 0,
                                                                           comment, sizeof comment);
        l.results.push_back(res);
        if (res != QV_OK && res != QV_E_TOO_LONG) break;
        l.names.push_back(name);
        l.comments.push_back(comment);
        l.nameLengths.push_back(r.nameLength);
    }
    return l;
}

TEST(MemberNames, EachRuleGivesTheNameAHostSees) {
    const std::string cafeUtf8 = "caf\xC3\xA9.txt";               // café.txt
    const std::string cafeOem = "caf\x82.txt";                    // the same in CP437
    const std::string greek = "\xCE\xB1\xCE\xB2\xCE\xB3.txt";     // αβγ.txt
    const std::string cyrillic = "\xD0\xBF\xD1\x80\xD0\xB8.txt";  // при.txt
    const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC.txt";       // 日本.txt
    const std::string emoji = "\xF0\x9F\x98\x80.txt";             // 😀.txt
    struct Case {
        const char* what;
        Member member;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bit 11, Latin", Named(cafeUtf8, kMadeOnDos, kUtf8Flag), cafeUtf8},
        {"bit 11, Greek", Named(greek, kMadeOnDos, kUtf8Flag), greek},
        {"bit 11, Cyrillic", Named(cyrillic, kMadeOnDos, kUtf8Flag), cyrillic},
        {"bit 11, CJK", Named(cjk, kMadeOnDos, kUtf8Flag), cjk},
        {"bit 11, emoji, in a folder", Named("d/" + emoji, kMadeOnDos, kUtf8Flag), "d\\" + emoji},
        {"bit 11 over malformed UTF-8 reads CP437", Named(cafeOem, kMadeOnDos, kUtf8Flag),
         cafeUtf8},
        {"MS-DOS host, CP437", Named(cafeOem, kMadeOnDos), cafeUtf8},
        // UTF-8 bytes from an MS-DOS host without the flag are CP437, as every reader has it.
        {"MS-DOS host, UTF-8 bytes without the flag", Named(cafeUtf8, kMadeOnDos),
         "caf\xE2\x94\x9C\xE2\x8C\x90.txt"},
        {"Unix host, valid UTF-8", Named(cjk, kMadeOnUnix), cjk},
        {"OS X host, valid UTF-8", Named(greek, kMadeOnOsx), greek},
        {"Unix host, CP437 bytes that are no UTF-8", Named(cafeOem, kMadeOnUnix), cafeUtf8},
        {"Unicode Path with the stored name's CRC",
         Named("_.txt", kMadeOnDos, 0, UnicodePath("_.txt", cyrillic)), cyrillic},
        {"Unicode Path after another block",
         Named("_.txt", kMadeOnDos, 0,
               readertest::OtherBlock(0x5455, std::string(5, '\0')) + UnicodePath("_.txt", cjk)),
         cjk},
        {"Unicode Path whose CRC is another name's",
         Named("_.txt", kMadeOnDos, 0, UnicodePath("old.txt", cyrillic)), "_.txt"},
        {"Unicode Path of version 2", Named("_.txt", kMadeOnDos, 0, UnicodePath("_.txt", cjk, 2)),
         "_.txt"},
        {"Unicode Path cut short",
         Named("_.txt", kMadeOnDos, 0, std::string("\x75\x70\x09\x00\x01", 5)), "_.txt"},
        // Bit 11 wins: the field is not looked at.
        {"bit 11 and a Unicode Path field",
         Named(greek, kMadeOnDos, kUtf8Flag, UnicodePath(greek, cjk)), greek},
    };
    std::vector<Member> members;
    for (const Case& c : cases) members.push_back(c.member);
    Opened o(BuildZip(members));
    ASSERT_EQ(o.openResult(), QV_OK);
    const Listed l = Walk(o.h());
    ASSERT_EQ(l.names.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(l.results[i], QV_OK) << cases[i].what;
        EXPECT_EQ(l.names[i], cases[i].expected) << cases[i].what;
        // The record keeps the stored length whatever the name became.
        EXPECT_EQ(l.nameLengths[i], cases[i].member.name.size()) << cases[i].what;
    }
    EXPECT_EQ(l.results.back(), QV_E_NOTHING);

    // Qv4ReadCDR reads the same record the same way.
    DirectoryRecord r{};
    char name[QV_NAME_BUFFER_SIZE];
    uint32_t position = static_cast<uint32_t>(Qv4GetCDR(o.h()));
    for (size_t i = 0; i < 3; ++i)
        ASSERT_EQ(Qv4ReadCDR(o.h(), &position, &r, name, nullptr, 0, nullptr, 0), QV_OK);
    EXPECT_EQ(std::string(name), cyrillic);
}

TEST(MemberNames, CommentsFollowBit11) {
    Member utf8 = Named("a.txt", kMadeOnUnix, kUtf8Flag);
    utf8.comment = "\xCE\xA3\xCF\x87\xCF\x8C\xCE\xBB\xCE\xB9\xCE\xBF";  // Σχόλιο
    Member oem = Named("b.txt", kMadeOnDos);
    oem.comment = "Caf\x82";
    Member unixNoFlag = Named("c.txt", kMadeOnUnix);
    unixNoFlag.comment = "Caf\x82";
    Opened o(BuildZip({utf8, oem, unixNoFlag}));
    const Listed l = Walk(o.h());
    ASSERT_EQ(l.comments.size(), 3u);
    EXPECT_EQ(l.comments[0], utf8.comment);
    EXPECT_EQ(l.comments[1], "Caf\xC3\xA9");
    EXPECT_EQ(l.comments[2], "Caf\xC3\xA9");
}

// A name that grows on its way to the host (CP437 letters become two UTF-8 bytes) is cut
// before a character, never inside one, with the -18 warning; a UTF-8 name of the longest
// stored length arrives whole. The record keeps the stored length either way.
TEST(MemberNames, NamesMeetTheHostBuffer) {
    std::string utf8 = "ab";
    while (utf8.size() < 260) utf8 += "\xC3\xA9";  // 2 + 129 x 2 = 260 bytes
    const std::string oem(260, '\x82');            // 260 x "é" in CP437
    Opened o(BuildZip({Named(utf8, kMadeOnDos, kUtf8Flag), Named(oem, kMadeOnDos),
                       Named("next.txt", kMadeOnDos)}));
    const Listed l = Walk(o.h());
    ASSERT_EQ(l.names.size(), 3u);
    EXPECT_EQ(l.results[0], QV_OK);
    EXPECT_EQ(l.names[0], utf8);
    EXPECT_EQ(l.results[1], QV_E_TOO_LONG);
    std::string cut;
    while (cut.size() + 2 < QV_NAME_BUFFER_SIZE) cut += "\xC3\xA9";
    EXPECT_EQ(l.names[1], cut);
    EXPECT_EQ(l.nameLengths[0], 260);
    EXPECT_EQ(l.nameLengths[1], 260);
    EXPECT_EQ(l.names[2], "next.txt");
}

// A record whose name is too long to read gives -18 and is stepped over: a host that treats
// -18 as the warning it usually is walks on to the end, through the Find calls and through
// Qv4ReadCDR alike.
TEST(MemberNames, WalkGoesOnPastANameTooLongToRead) {
    for (const size_t length : {261u, 300u, 1000u}) {
        SCOPED_TRACE(length);
        Member tooLong = Named(std::string(length, 'x'), kMadeOnUnix);
        tooLong.comment = "comment behind the long name";
        Opened o(
            BuildZip({Named("first.txt", kMadeOnDos), tooLong, Named("last.txt", kMadeOnDos)}));
        const Listed l = Walk(o.h());
        ASSERT_EQ(l.results.size(), 4u);
        EXPECT_EQ(l.results[1], QV_E_TOO_LONG);
        EXPECT_EQ(l.nameLengths[1], length);
        EXPECT_EQ(l.names[1], "");
        EXPECT_EQ(l.names[2], "last.txt");
        EXPECT_EQ(l.results[3], QV_E_NOTHING);

        uint32_t position = static_cast<uint32_t>(Qv4GetCDR(o.h()));
        std::vector<ResultCode> got;
        for (int i = 0; i < 10; ++i) {
            DirectoryRecord r{};
            char name[QV_NAME_BUFFER_SIZE];
            const uint32_t before = position;
            got.push_back(Qv4ReadCDR(o.h(), &position, &r, name, nullptr, 0, nullptr, 0));
            if (got.back() == QV_E_TOO_LONG) {
                EXPECT_EQ(position, before + 46 + length + tooLong.comment.size());
            }
            if (got.back() != QV_OK && got.back() != QV_E_TOO_LONG) break;
        }
        EXPECT_EQ(got, (std::vector<ResultCode>{QV_OK, QV_E_TOO_LONG, QV_OK, QV_E_NOTHING}));
    }
}

// Archives of other tools, one for each way of saying UTF-8, as Info-ZIP's unzip lists them.
TEST(MemberNames, PeerFixtures) {
    const std::vector<std::string> three = {"caf\xC3\xA9.txt",
                                            "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt",
                                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"};
    struct Fixture {
        const char* file;
        std::vector<std::string> names;
    };
    const std::vector<Fixture> fixtures = {
        {"zip/made-infozip-unix-utf8.zip", three},
        {"zip/made-7z-utf8-flag.zip", three},
        {"zip/made-unicode-path-crc.zip",
         {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "__.txt"}},
        {"zip/utf8-winzip-test.zip",
         {"\xE2\x82\xAC_for_Dollar.txt", "\xC3\x96lf\xC3\xA4sser.txt", "ascii.txt"}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(qvtest::DataFile(f.file).c_str(), QV_OPEN_READ, &h), QV_OK);
        const Listed l = Walk(h);
        Qv4ZipClose(&h);
        EXPECT_EQ(l.names, f.names);
        EXPECT_EQ(l.results.back(), QV_E_NOTHING);
    }
}

// A name is stored in CP437 when that page holds every character, else in UTF-8 with bit 11;
// what is stored reads back as the name the host gave.
TEST(MemberNames, StoredFormKeepsEveryName) {
    struct Case {
        std::string ansi;
        bool utf8;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"plain.txt", false, "plain.txt"},
        {"caf\xC3\xA9.txt", false, "caf\x82.txt"},                    // é is CP437 0x82
        {"\xC3\x91\xC3\x9F\xCE\xB1.txt", false, "\xA5\xE1\xE0.txt"},  // Ñ ß α
        {"\xE2\x95\x94\xE2\x95\x90.txt", false, "\xC9\xCD.txt"},      // box drawing
        {"\xCE\xB2\xCE\xB3.txt", true, "\xCE\xB2\xCE\xB3.txt"},       // β, γ: not in CP437
        {"\xD0\xBF\xD1\x80.txt", true, "\xD0\xBF\xD1\x80.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC.txt", true, "caf\xC3\xA9 \xE2\x82\xAC.txt"},  // € too
        {"\xE6\x97\xA5/\xF0\x9F\x98\x80.txt", true, "\xE6\x97\xA5/\xF0\x9F\x98\x80.txt"},
    };
    // A file system name that is no UTF-8 is never stored as if it were.
    bool flagged = true;
    EXPECT_EQ(qv::StoredMemberText("bad\xFF.txt", &flagged), "bad_.txt");
    EXPECT_FALSE(flagged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        bool utf8 = !c.utf8;
        const std::string stored = qv::StoredMemberText(c.ansi, &utf8);
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_EQ(stored, c.stored);
        qv::CentralRecord r;
        r.flags = utf8 ? 0x0800 : 0;
        EXPECT_EQ(qv::MemberNameAnsi(r, stored, ""), c.ansi);
    }
    // Two names CP437 cannot hold stay two names.
    bool utf8 = false;
    EXPECT_NE(qv::StoredMemberText("\xD0\xB0.txt", &utf8),
              qv::StoredMemberText("\xD0\xB1.txt", &utf8));
}

// The command-line host lists UTF-8 names as they are, and lists on past a member whose name
// is too long to read.
TEST(MemberNames, QvarcListShowsRealNamesAndWalksOn) {
    ScratchDir dir;
    const std::string path = dir.file("list.zip");
    qvtest::WriteFile(
        path, BuildZip({Named("\xE6\x97\xA5\xE6\x9C\xAC.txt", kMadeOnDos, kUtf8Flag),
                        Named(std::string(300, 'x'), kMadeOnUnix), Named("after.txt", kMadeOnDos)})
                  .bytes);
    std::string out;
    qvtest::RunCommand(std::string(QV_QVARC_TOOL) + " list '" + path + "' 2>&1", &out);
    EXPECT_NE(out.find("\xE6\x97\xA5\xE6\x9C\xAC.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("after.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("300 bytes"), std::string::npos) << out;
}

}  // namespace
