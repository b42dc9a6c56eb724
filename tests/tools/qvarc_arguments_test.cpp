// How qvarc reads its command line: options on either side of the archive, "--" for names
// that begin with "-", unknown options refused by name, and the help's columns.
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
        {"list -q " + Quote(archive), "'-q'"},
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
        // "  NAME[, ALIAS]  ARGUMENTS  SUMMARY": columns are set apart by two spaces or more.
        const size_t nameEnd = line.find("  ", 2);
        ASSERT_NE(nameEnd, std::string::npos) << line;
        names.insert(line.substr(2, line.find_first_of(", ", 2) - 2));
        argumentColumns.insert(line.find_first_not_of(' ', nameEnd));
        summaryColumns.insert(line.find_first_not_of(' ', line.rfind("  ")));
    }
    EXPECT_EQ(names, (std::set<std::string>{"list", "extract", "test", "add", "delete", "comment",
                                            "paths", "identify", "uuencode", "uudecode", "crlf",
                                            "lf", "demo", "--help"}))
        << out;
    EXPECT_EQ(summaryColumns.size(), 1u) << out;
    // Every command with arguments starts them in one column ("--help" has none).
    argumentColumns.erase(*summaryColumns.begin());
    EXPECT_EQ(argumentColumns.size(), 1u) << out;
}

}  // namespace
