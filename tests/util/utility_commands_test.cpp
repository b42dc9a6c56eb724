// The qvarc utility subcommands, run as a user would run them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::ScratchDir;

std::string Qvarc(const std::string& args) {
    return std::string(QV_QVARC_TOOL) + " " + args;
}
std::string Q(const std::string& s) {
    return "'" + s + "'";
}

// Random data of 10000 bytes is split into numbered parts named mail.1 to mail.N; decoding from
// mail.1 alone into "got" must give back pic.bin byte for byte.
TEST(UtilityCommands, UuencodeSeriesAndUudecode) {
    ScratchDir dir;
    const Bytes data = qvtest::RandomBytes(10000, 21);
    qvtest::WriteFile(dir.file("pic.bin"), data);
    std::string out;
    ASSERT_EQ(qvtest::RunCommand(Qvarc("uuencode " + Q(dir.file("pic.bin")) + " " +
                                       Q(dir.file("mail")) + " -s 2 -c"),
                                 &out),
              0)
        << out;
    // "<file>: N parts", and exactly those N files.
    const size_t at = out.rfind(": ");
    // rfind takes the last ": ", so a path printed earlier in the output is passed over.
    ASSERT_NE(at, std::string::npos) << out;
    // std::stoi stops at the first non-digit: for "...mail: 8 parts" the text "8 parts" gives 8.
    const int parts = std::stoi(out.substr(at + 2));
    EXPECT_GE(parts, 7) << out;
    // mail.N present and mail.N+1 absent shows the printed count matches the files written.
    EXPECT_TRUE(fs::exists(dir.file("mail." + std::to_string(parts))));
    EXPECT_FALSE(fs::exists(dir.file("mail." + std::to_string(parts + 1))));
    fs::create_directories(dir.path() / "got");
    ASSERT_EQ(qvtest::RunCommand(Qvarc("uudecode " + Q(dir.file("mail.1")) + " " +
                                       Q((dir.path() / "got").string())),
                                 &out),
              0)
        << out;
    EXPECT_EQ(qvtest::ReadFile((dir.path() / "got" / "pic.bin").string()), data);
}

// With -z, crlf turns each LF into CR LF and appends one 0x1A byte; lf then gives back the
// original bytes exactly.
TEST(UtilityCommands, CrlfAndLf) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("unix.txt"), std::string("one\ntwo\n"));
    std::string out;
    ASSERT_EQ(
        qvtest::RunCommand(
            Qvarc("crlf " + Q(dir.file("unix.txt")) + " " + Q(dir.file("dos.txt")) + " -z"), &out),
        0)
        << out;
    EXPECT_EQ(qvtest::ReadFile(dir.file("dos.txt")),
              qvtest::Bytes({'o', 'n', 'e', '\r', '\n', 't', 'w', 'o', '\r', '\n', 0x1A}));
    ASSERT_EQ(qvtest::RunCommand(
                  Qvarc("lf " + Q(dir.file("dos.txt")) + " " + Q(dir.file("back.txt"))), &out),
              0)
        << out;
    EXPECT_EQ(qvtest::ReadFile(dir.file("back.txt")), qvtest::ReadFile(dir.file("unix.txt")));
}

// Usage errors exit with 2: no arguments, -s with no value or with "x12", crlf given one file, and
// lf given -y.
TEST(UtilityCommands, UsageAndFailures) {
    ScratchDir dir;
    std::string out;
    EXPECT_EQ(qvtest::RunCommand(Qvarc("uuencode"), &out), 2);
    EXPECT_EQ(qvtest::RunCommand(Qvarc("uuencode a -s"), &out), 2);
    EXPECT_EQ(qvtest::RunCommand(Qvarc("uuencode a -s x12"), &out), 2);
    EXPECT_EQ(qvtest::RunCommand(Qvarc("crlf onlyone"), &out), 2);
    EXPECT_EQ(qvtest::RunCommand(Qvarc("lf a b -y"), &out), 2);
    // A failing call reports its result and exits with a failure status.
    EXPECT_NE(qvtest::RunCommand(Qvarc("uudecode " + Q(dir.file("missing.uue"))), &out), 0);
    // The failure message carries the library's result code in parentheses, here 105.
    EXPECT_NE(out.find("(105)"), std::string::npos) << out;
}

}  // namespace
