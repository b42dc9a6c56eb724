// qvarc delete, comment and paths, run as a user runs them: what each says, its exit
// status, and the archive it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

// Returns the path of the qvarc program under test, taken from the QV_QVARC_TOOL macro; every
// command line below starts with it.
std::string Qvarc() {
    return QV_QVARC_TOOL;
}

// The cases run in order against one archive, so each expects what the earlier ones left. Exit
// status 0 means done, 2 a usage error and 3 a failure that changes nothing.
TEST(QvarcEdits, EveryOutcomeIsReportedWithItsStatus) {
    qvtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "in" / "docs");
    qvtest::WriteFile(dir.file("in/a.txt"), qvtest::TextBytes(4000, 1));
    qvtest::WriteFile(dir.file("in/b.txt"), qvtest::TextBytes(4000, 2));
    qvtest::WriteFile(dir.file("in/docs/c.txt"), qvtest::TextBytes(4000, 3));
    const std::string zip = dir.file("e.zip");
    const std::string second = dir.file("second.zip");
    std::string out;
    // The quoted '*' reaches qvarc rather than the shell. The archive gets four members, A.TXT,
    // B.TXT, DOCS/ and DOCS/C.TXT, which is why the first delete leaves 3.
    ASSERT_EQ(
        qvtest::RunCommand(Qvarc() + " add --dos -C " + dir.file("in") + " -r -p " + zip + " '*'",
                           &out),
        0)
        << out;
    // After B.TXT is deleted, renaming docs to manuals changes 2 names. The empty prefix made
    // "top" with -o changes all 3, but writes them to second.zip while e.zip keeps its names. A
    // 70000-byte comment fails with -18; it is more than a 16-bit length field can hold.
    struct {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"d " + zip + " B.TXT", 0, "1 member deleted, 3 left"},
        {"delete " + zip + " NONE.TXT", 3, "no member matches 'NONE.TXT' (the archive is unchanged)"},
        {"delete -Z " + zip + " A.TXT", 3, "malformed option string (-9)"},
        {"delete " + dir.file("missing.zip") + " A.TXT", 3, "(102)"},
        {"delete " + zip, 2, "usage: qvarc delete"},
        {"comment " + zip + " 'an archive comment'", 0, "archive comment set"},
        {"comment -m 'DOCS\\*.TXT' " + zip + " 'in docs'", 0, "member comments set"},
        {"comment -m NOSUCH " + zip + " 'x'", 3,
         "no member matches 'NOSUCH' (the archive is unchanged)"},
        {"comment " + zip + " " + std::string(70000, 'c'), 3, "(-18)"},
        {"paths " + zip + " docs manuals", 0, "2 names changed"},
        {"paths " + zip + " nowhere x", 0, "no stored name begins with nowhere"},
        {"paths -o " + second + " " + zip + " '' top", 0, "3 names changed"},
        {"paths " + zip + " only-two", 2, "usage: qvarc paths"},
    };
    // The output is cleared so that each find sees only this run's text, never a message from an
    // earlier case.
    for (const auto& c : cases) {
        out.clear();
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " " + c.args, &out), c.status) << c.args << "\n"
                                                                              << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
    }
    // The comment from standard input, then removed by an empty one.
    EXPECT_EQ(qvtest::RunCommand("printf 'from stdin\\n' | " + Qvarc() + " comment " + zip, &out),
              0)
        << out;
    // These checks are made only when unzip is present. unzip -z prints the archive comment (the
    // one read from standard input just above), -Z1 lists one name per line, and -tqq tests
    // quietly.
    if (qvtest::HaveTool("unzip")) {
        std::string comment, names, secondNames;
        EXPECT_EQ(qvtest::RunCommand("unzip -z " + zip, &comment), 0);
        EXPECT_NE(comment.find("from stdin"), std::string::npos) << comment;
        EXPECT_EQ(qvtest::RunCommand("unzip -Z1 " + zip, &names), 0);
        EXPECT_EQ(names, "A.TXT\nMANUALS/\nMANUALS/C.TXT\n");
        EXPECT_EQ(qvtest::RunCommand("unzip -Z1 " + second, &secondNames), 0);
        EXPECT_EQ(secondNames, "TOP/A.TXT\nTOP/MANUALS/\nTOP/MANUALS/C.TXT\n");
        EXPECT_EQ(qvtest::RunCommand("unzip -tqq " + zip), 0);
    }
    // An empty comment argument removes the archive comment rather than setting an empty one.
    out.clear();
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " comment " + zip + " ''", &out), 0) << out;
    EXPECT_NE(out.find("archive comment removed"), std::string::npos) << out;
}

// An end record whose member count is wrong: the counts said are those of the directory.
TEST(QvarcEdits, DeleteCountsTheDirectoryNotTheEndRecord) {
    qvtest::ScratchDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        qvtest::WriteFile(dir.file(name), qvtest::TextBytes(100, 1));
    const std::string zip = dir.file("f.zip");
    std::string out;
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " add --dos " + zip + " " + dir.file("*.txt"), &out), 0)
        << out;
    qvtest::Bytes bytes = qvtest::ReadFile(zip);
    // With no archive comment, the end record is the last 22 bytes. Its two member counts lie at
    // offsets 8 and 10, little-endian. Three members fit in the low byte, so writing 9 there makes
    // both counts read 9.
    bytes[bytes.size() - 22 + 8] = 9;   // entries on this disk
    bytes[bytes.size() - 22 + 10] = 9;  // entries in all
    qvtest::WriteFile(zip, bytes);
    out.clear();
    // The delete must count from the central directory: three members less one leaves 2, not 8.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " delete " + zip + " A.TXT", &out), 0) << out;
    EXPECT_NE(out.find("1 member deleted, 2 left"), std::string::npos) << out;
}

// A write-protected archive is said to be so by every command that would change it, and is
// left as it is.
TEST(QvarcEdits, AWriteProtectedArchiveIsSaidToBe) {
    qvtest::ScratchDir dir;
    qvtest::WriteFile(dir.file("a.txt"), qvtest::TextBytes(100, 1));
    const std::string zip = dir.file("ro.zip");
    std::string out;
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " add --dos " + zip + " " + dir.file("a.txt"), &out), 0)
        << out;
    namespace fs = std::filesystem;
    // The archive is made read-only for owner, group and others, so each changing command must
    // fail to open it for writing.
    fs::permissions(zip, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Each command's result is compared byte for byte against this copy, to show the archive was
    // not touched.
    const qvtest::Bytes before = qvtest::ReadFile(zip);
    for (const std::string& args : {"add --dos " + zip + " " + dir.file("a.txt"), "delete " + zip + " A.TXT",
                                    "comment " + zip + " text", "comment -m A.TXT " + zip + " x"}) {
        out.clear();
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " " + args, &out), 3) << args << "\n" << out;
        EXPECT_NE(out.find("is write-protected (read-only): it is not changed"), std::string::npos)
            << args << "\n" << out;
        EXPECT_EQ(qvtest::ReadFile(zip), before) << args;
    }
}

}  // namespace
