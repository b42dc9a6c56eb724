// How qvarc reads its command line and answers: options on either side of the archive, "--"
// for names that begin with "-", unknown options refused by name, help per command, quiet
// runs, mistakes in words, closing lines that count the members, exit statuses, and the
// help's columns.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "test_support.h"
#include "zip_builder.h"

namespace {

using qvtest::Bytes;

std::string Qvarc() {
    return QV_QVARC_TOOL;
}
// A word for the shell, and standard input that is no console (the overwrite question is then
// refused), in the command processor's own spelling.
#ifdef _WIN32
std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}
const char kNoConsole[] = " < NUL";
#else
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}
const char kNoConsole[] = " < /dev/null";
#endif
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// An archive whose members are "a.txt" and one named like an option, "-o".
std::string WriteArchive(const qvtest::ScratchDir& dir) {
    qvtest::ZipMember plain, dashed;
    plain.name = "a.txt";
    plain.data = Text("from the archive");
    dashed.name = "-o";
    dashed.data = Text("a member named like an option");
    const std::string path = dir.file("in.zip");
    qvtest::WriteFile(path, qvtest::BuildZipBytes({plain, dashed}));
    return path;
}

TEST(QvarcArguments, OptionsAfterTheArchiveAreOptions) {
    qvtest::ScratchDir dir;
    const std::string archive = WriteArchive(dir);
    const std::string out = dir.file("out");
    std::string log;
    ASSERT_EQ(
        qvtest::RunCommand(
            Qvarc() + " x -C " + Quote(out) + " " + Quote(archive) + " a.txt" + kNoConsole, &log),
        0)
        << log;
    qvtest::WriteFile(out + "/a.txt", std::string("mine"));
    // "-o" (always overwrite) after the archive and the member: without it the overwrite
    // question would be refused (nobody at the console) and "mine" would stay.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " extract -C " + Quote(out) + " " + Quote(archive) +
                                     " a.txt -o" + kNoConsole,
                                 &log),
              0)
        << log;
    EXPECT_EQ(qvtest::ReadFile(out + "/a.txt"), Text("from the archive")) << log;
    EXPECT_FALSE(std::filesystem::exists(out + "/-o")) << "-o taken as a member name";
    // -C after the archive as well.
    const std::string other = dir.file("other");
    EXPECT_EQ(
        qvtest::RunCommand(
            Qvarc() + " x " + Quote(archive) + " a.txt -C " + Quote(other) + kNoConsole, &log),
        0)
        << log;
    EXPECT_EQ(qvtest::ReadFile(other + "/a.txt"), Text("from the archive")) << log;
}

TEST(QvarcArguments, DoubleDashEndsOptions) {
    qvtest::ScratchDir dir;
    const std::string archive = WriteArchive(dir);
    const std::string out = dir.file("out");
    std::string log;
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " extract -C " + Quote(out) + " " + Quote(archive) +
                                     " -- -o" + kNoConsole,
                                 &log),
              0)
        << log;
    EXPECT_EQ(qvtest::ReadFile(out + "/-o"), Text("a member named like an option"));
    EXPECT_FALSE(std::filesystem::exists(out + "/a.txt")) << "only the member named was wanted";
}

TEST(QvarcArguments, UnknownOptionsAreRefusedByName) {
    qvtest::ScratchDir dir;
    const std::string archive = WriteArchive(dir);
    qvtest::WriteFile(dir.file("text"), std::string("line\n"));
    const struct {
        std::string arguments;
        const char* named;
    } cases[] = {
        {"list " + Quote(archive) + " -z", "'-z'"},
        {"test -C " + Quote(dir.file("x")) + " " + Quote(archive), "'-C'"},
        {"delete -C " + Quote(dir.file("x")) + " " + Quote(archive) + " a.txt", "'-C'"},
        {"uuencode " + Quote(dir.file("text")) + " -y", "'-y'"},
        {"crlf " + Quote(dir.file("text")) + " " + Quote(dir.file("crlf")) + " -w", "'-w'"},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " " + c.arguments, &log), 2) << c.arguments;
        EXPECT_NE(log.find("unknown option " + std::string(c.named)), std::string::npos)
            << c.arguments << "\n"
            << log;
        EXPECT_NE(log.find("usage: qvarc"), std::string::npos) << log;
    }
    // After "--" the same word is a name: here a file that does not exist.
    std::string log;
    EXPECT_NE(qvtest::RunCommand(Qvarc() + " list -- -z", &log), 2) << log;
    EXPECT_EQ(log.find("unknown option"), std::string::npos) << log;
}

TEST(QvarcArguments, HelpListsEveryCommandInAlignedColumns) {
    std::string out;
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " --help", &out), 0);
    const size_t commands = out.find("commands:\n");
    ASSERT_NE(commands, std::string::npos) << out;
    std::istringstream lines(out.substr(commands + 10));
    std::set<size_t> argumentColumns, summaryColumns;
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        // Columns are set apart by two spaces or more.
        const size_t nameEnd = line.find("  ", 2);
        ASSERT_NE(nameEnd, std::string::npos) << line;
        names.insert(line.substr(2, line.find_first_of(", ", 2) - 2));
        argumentColumns.insert(line.find_first_not_of(' ', nameEnd));
        summaryColumns.insert(line.find_first_not_of(' ', line.rfind("  ")));
    }
    EXPECT_EQ(names, (std::set<std::string>{"list", "extract", "test", "add", "delete", "comment",
                                            "paths", "identify", "uuencode", "uudecode", "crlf",
                                            "lf", "demo", "--help", "--version"}))
        << out;
    // "  NAME[, ALIAS]  SUMMARY": every summary starts in one column.
    EXPECT_EQ(summaryColumns.size(), 1u) << out;
    EXPECT_EQ(argumentColumns, summaryColumns) << out;
    // The help and every command's help fit 80 columns.
    for (const std::string& name : names) {
        std::string help;
        if (name.rfind("--", 0) != 0) {
            ASSERT_EQ(qvtest::RunCommand(Qvarc() + " " + name + " --help", &help), 0) << name;
        }
        std::istringstream helpLines(name.rfind("--", 0) == 0 ? out : help);
        for (std::string line; std::getline(helpLines, line);)
            EXPECT_LE(line.size(), 80u) << name << ": " << line;
    }
}

// One archive of two plain members, one encrypted member and one whose method (LZMA) the
// library cannot decode; each case is a command line, its exit status, what it must say and
// what it must not.
TEST(QvarcArguments, EachOutcomeIsSaidInWordsWithItsStatus) {
    qvtest::ScratchDir dir;
    const std::string plain = WriteArchive(dir);
    qvtest::ZipMember encrypted, lzma;
    encrypted.name = "secret.txt";
    encrypted.flags = 1;
    encrypted.data = Bytes(20, 0x5A);  // an encryption header and 8 bytes: never decoded here
    encrypted.size = 8;
    encrypted.crc = 0x12345678;
    const std::string locked = dir.file("locked.zip");
    qvtest::WriteFile(locked, qvtest::BuildZipBytes({encrypted}));
    qvtest::ZipMember ok;
    ok.name = "ok.txt";
    ok.data = Text("stored and fine");
    lzma.name = "packed.bin";
    lzma.method = 14;
    lzma.data = Bytes(16, 1);
    lzma.size = 100;
    const std::string mixed = dir.file("mixed.zip");
    qvtest::WriteFile(mixed, qvtest::BuildZipBytes({ok, lzma}));
    const std::string out = dir.file("out");
    const struct {
        std::string arguments;
        int status;
        const char* says;
        const char* never;  // or null
    } cases[] = {
        {"--version", 0, "QvArc32 library", nullptr},
        {"-V", 0, "qvarc ", nullptr},
        {"identify --help", 0, "usage: qvarc identify", "--  "},
        {"demo --help", 0, "usage: qvarc demo", "Writing sample files"},
        {"test --help", 0, "usage: qvarc test", "-C DIR"},
        {"x -h", 0, "-C DIR", nullptr},
        {"x " + Quote(dir.file("missing.zip")), 3, "missing.zip': no such file", nullptr},
        {"x -C " + Quote(out) + " " + Quote(plain) + " out", 3, "no member matches 'out'",
         nullptr},
        {"d " + Quote(plain) + " nothing.txt", 3, "no member matches 'nothing.txt'", nullptr},
        // Off a terminal there is no line per member, only the closing line.
        {"x -o -C " + Quote(out) + " " + Quote(plain), 0, "in.zip: 2 members extracted",
         "extracting"},
        {"-q t " + Quote(plain), 0, "all members OK (2 tested)", "testing"},
        {"t -q " + Quote(plain), 0, "all members OK (2 tested)", "testing"},
        // The library's result is 0, but a member was not decoded: a warning, and counted.
        {"t " + Quote(mixed), 1, "1 member OK, 1 failed", "all members OK"},
        {"x -o -C " + Quote(out) + " " + Quote(mixed), 1, "1 member extracted, 1 not extracted",
         nullptr},
        // Encrypted members and no password: nobody can be asked, so they are skipped.
        {"t " + Quote(locked), 1, "no password was given", "all members OK"},
        // With --dos a folder named without -r adds nothing; under Unix habits (the default on
        // POSIX; Windows keeps the DOS habits) it adds its tree.
        {"add --dos " + Quote(dir.file("dos.zip")) + " " + Quote(out), 3,
         "is a directory: give -r for its whole tree", nullptr},
#if !defined(_WIN32)
        {"add " + Quote(dir.file("new.zip")) + " " + Quote(out), 0, "new.zip: 5 added, 5 members",
         "is a directory"},
#endif
        {"list -v " + Quote(plain), 0, "local header at", nullptr},
        {"list -q " + Quote(plain), 0, "2 files", "a.txt"},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " " + c.arguments + kNoConsole, &log), c.status)
            << c.arguments << "\n"
            << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << c.arguments << "\n" << log;
        if (c.never) {
            EXPECT_EQ(log.find(c.never), std::string::npos) << c.arguments << "\n" << log;
        }
    }
    EXPECT_EQ(qvtest::ReadFile(out + "/ok.txt"), Text("stored and fine"));
}

#ifndef _WIN32
// With links followed (--dos), a link that leads nowhere is named and passed over and the rest
// is added, with exit status 1. (By default it is stored as the link it is, which is no error.)
TEST(QvarcArguments, AddNamesALinkThatLeadsNowhereAndAddsTheRest) {
    qvtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "in" / "sub");
    qvtest::WriteFile(dir.file("in/a.txt"), std::string("a"));
    std::filesystem::create_symlink("nowhere", dir.path() / "in" / "sub" / "dangling");
    const std::string zip = dir.file("tree.zip");
    std::string log;
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " add --dos -C " + Quote(dir.file("in")) +
                                     " -r -p " + Quote(zip) + " '*'",
                                 &log),
              1);
    EXPECT_NE(log.find("sub/dangling: passed over"), std::string::npos) << log;
    EXPECT_NE(log.find("2 added, 2 members, 1 name passed over"), std::string::npos) << log;
    std::filesystem::remove(zip);
    std::string unixLog;
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " add -C " + Quote(dir.file("in")) + " " + Quote(zip) +
                                     " .",
                                 &unixLog),
              0)
        << unixLog;
    // a.txt, sub/ and the link
    EXPECT_NE(unixLog.find("3 added, 3 members"), std::string::npos) << unixLog;
}
#endif

}  // namespace
