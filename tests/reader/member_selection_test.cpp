// Which members a specification selects: the one rule extraction, extraction to memory,
// delete and member comments share.
#include "member_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_bytes.h"

namespace {

struct Case {
    const char* member;  // UTF-8, "\" separators
    bool selected;
};

void Check(const qv::MemberSelection& s, const std::vector<Case>& cases, const char* what) {
    for (const Case& c : cases)
        EXPECT_EQ(s.Selects(c.member), c.selected) << what << ": " << c.member;
}

TEST(MemberSelection, ListsOfTokensWithExclusions) {
    Check(qv::MemberSelection::List("*.TXT", "", false, false),
          {{"A.TXT", true}, {"DOCS\\C.TXT", true}, {"a.txt", true}, {"A.BIN", false}},
          "a wildcard matches in every directory");
    Check(qv::MemberSelection::List("*.TXT A.BIN", "B.TXT", false, false),
          {{"A.TXT", true}, {"A.BIN", true}, {"B.TXT", false}, {"DOCS\\B.TXT", false}},
          "an exclusion without a directory matches the name anywhere");
    Check(qv::MemberSelection::List("DOCS\\C.TXT", "", false, false),
          {{"DOCS\\C.TXT", true}, {"docs\\c.txt", true}, {"C.TXT", false}, {"X\\C.TXT", false}},
          "an exact name matches only in its own directory");
    Check(qv::MemberSelection::List("\"my file.txt\"", "", false, false),
          {{"MY FILE.TXT", true}, {"MY", false}}, "a quoted token keeps its blank");
#if !defined(_WIN32)
    // Letters outside ASCII fold where the script has a simple upper case; other characters
    // match only themselves. (Specifications are ANSI: UTF-8 on POSIX, so these are written
    // as the host would write them there.)
    Check(qv::MemberSelection::List("\xC3\x89T\xC3\x89.TXT \xD0\x96.TXT", "", false, false),
          {{"\xC3\xA9t\xC3\xA9.txt", true},
           {"\xD0\xB6.txt", true},
           {"ete.txt", false},
           {"\xE6\x97\xA5.txt", false}},
          "UTF-8 names");
#endif
}

TEST(MemberSelection, OneNameIsTakenWhole) {
    Check(qv::MemberSelection::OneName("my file.txt"),
          {{"MY FILE.TXT", true}, {"MY", false}, {"FILE.TXT", false}}, "blanks and all");
    Check(qv::MemberSelection::OneName("docs\\a.txt"),
          {{"DOCS\\A.TXT", true}, {"A.TXT", false}}, "an exact name in its own directory");
    Check(qv::MemberSelection::OneName("docs\\"), {{"DOCS\\", true}, {"DOCS\\A.TXT", true}},
          "an empty name stands for any");
    Check(qv::MemberSelection::OneName("docs/*.txt"),
          {{"DOCS\\A.TXT", true}, {"DOCS\\A.BIN", false}}, "either separator");
}

TEST(MemberSelection, MembersAreKnownByTheirRealName) {
    qv::CentralEntry e;
    e.name = "LONGNA~1.TXT";
    e.extra = readertest::LongNameBlock("docs/long name.txt");
    EXPECT_EQ(qv::MemberSelection::NameOf(e, false), "LONGNA~1.TXT");
    EXPECT_EQ(qv::MemberSelection::NameOf(e, true), "docs\\long name.txt");
    // A name flagged UTF-8 is matched as the characters it is.
    qv::CentralEntry u;
    u.name = "dir/\xE6\x97\xA5.txt";
    u.record.flags = 0x0800;
    u.record.nameLength = static_cast<uint16_t>(u.name.size());
    EXPECT_EQ(qv::MemberSelection::NameOf(u, false), "dir\\\xE6\x97\xA5.txt");
    // Stored in code page 437: byte 0x81 is "ü".
    qv::CentralEntry o;
    o.name = "\x81" "ber.txt";
    EXPECT_EQ(qv::MemberSelection::NameOf(o, false), "\xC3\xBC" "ber.txt");
}

}  // namespace
