// qvarc extract and qvarc test, run as a user runs them.
#include <gtest/gtest.h>

#include <string>

#include "extraction_harness.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

// Every command below starts with this path, which the QV_QVARC_TOOL macro fixes when the test is
// built.
std::string Qvarc() {
    return QV_QVARC_TOOL;
}

TEST(QvarcExtract, ExtractsAndTestsWithTheLibrarysOptions) {
    ScratchDir dir;
    const std::string archive = dir.file("a.zip");
    qvtest::WriteFile(archive, BuildZip({{"top.txt", Text("top"), 8},
                                         {"sub/inner.txt", Text("inner")},
                                         {"sub/skip.bin", Text("skip")}}));
    const fs::path out = dir.path() / "out";
    std::string log;
    // "-X '*.bin'" leaves out sub/skip.bin and "-d" keeps the folder, so the tree checked below
    // holds only top.txt, sub/ and sub/inner.txt; "2>&1" puts error output into the log too.
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " x -C " + Quote(out.string()) + " -X '*.bin' -d " +
                                     Quote(archive) + " 2>&1",
                                 &log),
              0)
        << log;
    EXPECT_TRUE(SameTree({{"top.txt", Text("top")}, {"sub/", {}}, {"sub/inner.txt", Text("inner")}},
                         ReadTree(out)));
    // Two members, not three: the excluded one is not counted.
    EXPECT_NE(log.find("2 members extracted"), std::string::npos) << log;  // the closing line
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " t " + Quote(archive) + " '*.txt' 2>&1", &log), 0)
        << log;

    // Nobody at the console: the overwrite question is refused and the file stays.
    qvtest::WriteFile((out / "top.txt").string(), std::string("mine"));
    // Input from /dev/null leaves nobody to answer, yet the run still exits with 0 and the local
    // file keeps "mine".
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " extract -C " + Quote(out.string()) + " " +
                                     Quote(archive) + " top.txt < /dev/null 2>&1",
                                 &log),
              0);
    EXPECT_NE(log.find("Overwrite it?"), std::string::npos) << log;
    EXPECT_EQ(qvtest::ReadFile((out / "top.txt").string()), Text("mine"));

    // "-j N" is the thread count, whatever N; "-jHS" stays the library's attribute option.
    for (const char* threads : {"-j 1", "-j 2", "-j 0"}) {
        // Clearing the folder first means the count below comes from this run alone.
        fs::remove_all(out);
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " x " + threads + " -C " + Quote(out.string()) +
                                         " -d -jHS " + Quote(archive) + " 2>&1",
                                     &log),
                  0)
            << threads << ": " << log;
        // Four entries: top.txt, sub/, sub/inner.txt and sub/skip.bin, since nothing is excluded
        // here; a "-j" taken as an attribute option would break this run.
        EXPECT_EQ(ReadTree(out).size(), 4u) << threads;
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " t " + threads + " " + Quote(archive) + " 2>&1",
                                     &log),
                  0)
            << threads << ": " << log;
    }

    // A malformed option string says where it went wrong.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " x -d -Z " + Quote(archive) + " 2>&1", &log), 3);
    // Exit status 3 belongs to the malformed "-Z" option string checked just above.
    EXPECT_NE(log.find("malformed at character"), std::string::npos) << log;
}

// A wrong password skips the member, giving exit status 1; the right one gives 0.
TEST(QvarcExtract, SkippedMembersAreReportedAndSetTheExitStatus) {
    const std::string archive = qvtest::DataFile("zip/made-infozip-encrypted-deflate.zip");
    std::string log;
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " test '-s\"wrong\"' " + Quote(archive) + " 2>&1", &log),
              1);
    EXPECT_NE(log.find("wrong password"), std::string::npos) << log;
    EXPECT_EQ(
        qvtest::RunCommand(Qvarc() + " test '-s\"secret\"' " + Quote(archive) + " 2>&1", &log), 0)
        << log;
    EXPECT_NE(log.find("all members OK"), std::string::npos) << log;
}

}  // namespace
