// The qvarc host program, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

// The path of the qvarc program, from the QV_QVARC_TOOL macro.
std::string Qvarc() { return QV_QVARC_TOOL; }

// demo writes its samples under the given directory, identifies each one, and then runs them
// through the commands.
TEST(QvarcTool, DemoIdentifiesEverySampleAndTakesThemThroughEveryCommand) {
    qvtest::ScratchDir dir;
    std::string out;
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " demo " + dir.file("demo"), &out), 0) << out;
    // Each line pairs a sample name with its identified type, padded into columns, so the spacing
    // is checked too.
    for (const char* line : {"hello.zip      type  1", "new.sqs        type  9", "setup.exe      type 13",
                             "sample.lzh     type  5", "sample.tar     type 11", "notes.txt.gz   type 12"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The round trip, step by step, each closing line right after its command.
    for (const char* line : {"samples.zip: 16 added, 16 members\n",
                             "samples.zip: all members OK (16 tested)\n",
                             "samples.zip: 1 added, 16 members\n",
                             "samples.zip: 1 member deleted, 15 left\n",
                             "samples.zip: archive comment set\n",
                             "samples.zip: 15 members extracted\n  15 of 15 files extracted unchanged",
                             "split.zip: 15 added, split set written\n  2 volumes",
                             "split.001: all members OK (15 tested)",
                             "closed without members: removed", "demo: every step worked"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// Every case runs with --dos and the same out.zip, in order. The first case adds a.txt, sub/ and
// sub/b.txt with the password pw. Later cases expect the count of 3 and the numbered errors the
// library returns.
TEST(QvarcTool, AddReportsEveryOutcomeWithItsStatus) {
    qvtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "in" / "sub");
    qvtest::WriteFile(dir.file("in/a.txt"), qvtest::TextBytes(4000, 1));
    qvtest::WriteFile(dir.file("in/sub/b.txt"), qvtest::TextBytes(4000, 2));
    const std::string zip = dir.file("out.zip");
    struct {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"add -C " + dir.file("in") + " -r -p -ed3 '-s/pw/' " + zip + " '*'", 0, "out.zip: 3 added, 3 members"},
        {"a -u " + zip + " " + dir.file("in/a.txt"), 0, "3 members"},
        {"add " + zip, 3, "nothing was named (-19)"},
        {"add -o " + zip, 0, "3 members"},
        {"add -Z " + zip + " x", 3, "malformed option string (-9)"},
        {"add " + zip + " " + dir.file("in/none*"), 3, "nothing to do (-7)"},
        {"add -d " + zip + " none.txt", 3, "nothing to do (-7)"},
        {"add", 2, "usage: qvarc add"},
    };
    // The library's own grammar, as earlier versions of qvarc passed it on (--dos).
    for (const auto& c : cases) {
        std::string out;
        // Each case's exit status and message are checked together, so that a right message with a
        // wrong status fails.
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " --dos " + c.args, &out), c.status) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
    }
    // Progress went to standard error, and the archive holds what was added, encrypted.
    std::string out;
    // The password is given again in the same '-s/pw/' form, to test the members written by the
    // first case.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " test '-s/pw/' " + zip, &out), 0) << out;
    if (qvtest::HaveTool("unzip")) {
        // When unzip is present, a second program must also decrypt the members with pw.
        EXPECT_EQ(qvtest::RunCommand("unzip -tqq -P pw " + zip, &out), 0) << out;
    }
}

// --aes: AES-256 members that 7-Zip decrypts and qvarc tests and extracts; refused without
// a password, before any archive is made.
TEST(QvarcTool, AddAesEncryptsWhat7ZipDecrypts) {
    qvtest::ScratchDir dir;
    qvtest::WriteFile(dir.file("a.txt"), qvtest::TextBytes(40000, 3));
    const std::string zip = dir.file("aes.zip");
    std::string out;
    // With --aes but no -s password, the command is a usage error (status 2). The archive file
    // must not exist afterwards.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " add --aes " + zip + " " + dir.file("a.txt"), &out), 2)
        << out;
    EXPECT_NE(out.find("--aes needs a password"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(zip));
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " add --aes -s/SECRET/ " + zip + " " + dir.file("a.txt"),
                                 &out),
              0)
        << out;
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " test -s/SECRET/ " + zip, &out), 0) << out;
    // Standard input is /dev/null, so a wrong password cannot be followed by a typed one, and the
    // test must fail.
    EXPECT_NE(qvtest::RunCommand(Qvarc() + " test -s/other/ " + zip + " </dev/null", &out), 0)
        << out;
    // When 7z is present, 7z t checks that it decrypts the members. The -slt listing shows the
    // method, which must be AES-256 with Deflate.
    if (qvtest::HaveTool("7z")) {
        std::string peer;
        EXPECT_EQ(qvtest::RunCommand("7z t -bd -pSECRET " + zip, &peer), 0) << peer;
        std::string listing;
        EXPECT_EQ(qvtest::RunCommand("7z l -slt -pSECRET " + zip, &listing), 0) << listing;
        EXPECT_NE(listing.find("Method = AES-256 Deflate"), std::string::npos) << listing;
    }
}

TEST(QvarcTool, AddWritesSplitAndRefusesToSpanAFixedDisk) {
    qvtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "in");
    std::filesystem::create_directories(dir.path() / "out");
    const qvtest::Bytes data = qvtest::RandomBytes(250000, 5);
    qvtest::WriteFile(dir.file("in/r.bin"), data);
    qvtest::WriteFile(dir.file("in/t.txt"), qvtest::TextBytes(9000, 6));
    std::string out;
    // --volume-size 100K means 102400 bytes. Two volumes are filled exactly and the third holds
    // the rest; there is no fourth.
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " add -C " + dir.file("in") + " --volume-size 100K " +
                                     dir.file("set.zip") + " '*'", &out), 0) << out;
    EXPECT_NE(out.find("split set written"), std::string::npos) << out;
    EXPECT_EQ(std::filesystem::file_size(dir.file("set.001")), 102400u);
    EXPECT_EQ(std::filesystem::file_size(dir.file("set.002")), 102400u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("set.003")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("set.004")));
    // Listing and extracting begin at set.001, the first volume, and read on through the others.
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " list " + dir.file("set.001"), &out), 0) << out;
    EXPECT_NE(out.find("r.bin"), std::string::npos) << out;  // names as they are
    EXPECT_NE(out.find("2 files"), std::string::npos) << out;
    ASSERT_EQ(qvtest::RunCommand(Qvarc() + " extract -C " + dir.file("out") + " " + dir.file("set.001"), &out), 0) << out;
    // The extracted r.bin must equal the bytes written, which shows the set was joined back in
    // order.
    EXPECT_TRUE(qvtest::ReadFile(dir.file("out/r.bin")) == data);
    // Spanning needs a removable drive; bad sizes are a usage error.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " add --span " + dir.file("s.zip") + " " + dir.file("in/t.txt"), &out), 3);
    // --span fails with -28 on this disk and leaves no s.zip behind.
    EXPECT_NE(out.find("(-28)"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.zip")));
    // Sizes of 0, "5X" and "5G" are all refused as usage errors (status 2). The named file x never
    // has to exist.
    for (const char* size : {"0", "5X", "5G"})
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " add --volume-size " + size + " " + dir.file("b.zip") + " x", &out), 2) << size;
    // Volumes too small for the set: said so, and no volume is left behind.
    for (const char* size : {"10", "60"}) {
        // Volumes of 10 and 60 bytes cannot hold the set. The run fails with status 3 and names
        // the size in its message.
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " add --volume-size " + size + " " +
                                         dir.file("small.zip") + " " + dir.file("in/t.txt"),
                                     &out),
                  3)
            << size;
        EXPECT_NE(out.find("volumes of " + std::string(size) + " bytes are too small"),
                  std::string::npos)
            << out;
        // The first volume's absence shows that nothing written before the failure was left on
        // disk.
        EXPECT_FALSE(std::filesystem::exists(dir.file("small.001"))) << size;
    }
}

TEST(QvarcTool, IdentifyReportsEachFile) {
    qvtest::ScratchDir dir;
    // A 10-byte header starting with the gzip magic bytes 1F 8B and method 8 is enough for
    // identify to report it.
    qvtest::WriteFile(dir.file("a.gz"), qvtest::Bytes{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0});
    std::string out;
    // One file cannot be opened, so the run ends with status 1 even though the other file is
    // reported.
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " identify " + dir.file("a.gz") + " " + dir.file("missing"), &out), 1);
    EXPECT_NE(out.find("12  GZIP"), std::string::npos) << out;
    EXPECT_NE(out.find("--  file cannot be opened"), std::string::npos) << out;
}

// --help succeeds and names identify. An unknown command is a usage error (status 2).
TEST(QvarcTool, HelpAndUnknownCommands) {
    std::string out;
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " --help", &out), 0);
    EXPECT_NE(out.find("identify"), std::string::npos);
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " frobnicate", &out), 2);
}

}  // namespace

namespace {

// A ZIP file cut short: qvarc says it has no directory, lists, tests and extracts the members
// that lie whole from their local headers, leaves nothing of the member the cut runs through,
// and ends with status 1. A file with neither directory nor member is said to be so.
TEST(QvarcTool, ACutArchiveIsSalvagedAndSaidToBeDamaged) {
    qvtest::ScratchDir dir;
    const qvtest::Bytes whole =
        qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-comments.zip"));
    // HELLO.TXT and LINES.TXT lie whole before offset 401, where BINARY.DAT starts; the cut
    // runs through its data.
    const std::string cut = dir.file("cut.zip");
    // Keeping the first 1000 bytes drops the central directory and the end record. The local
    // headers of all three members stay, so three files are still found.
    qvtest::WriteFile(cut, qvtest::Bytes(whole.begin(), whole.begin() + 1000));
    const char* noDirectory = "has no usable central directory (damaged or cut short)";
    struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"list " + cut, "3 files"},
        {"list " + cut, "BINARY.DAT"},
        {"test " + cut, "BINARY.DAT: unexpected end of data (cut short)"},
        {"extract -C " + dir.file("out") + " " + cut,
         "2 members extracted, 1 not extracted (see above); the archive is damaged"},
    };
    for (const auto& c : cases) {
        std::string out;
        // Standard error is joined to the output so the damage message can be found there. Every
        // case ends with status 1.
        EXPECT_EQ(qvtest::RunCommand(Qvarc() + " " + c.args + " 2>&1", &out), 1)
            << c.args << "\n" << out;
        EXPECT_NE(out.find(noDirectory), std::string::npos) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
    }
    // HELLO.TXT was whole before the cut, so it is extracted with its CRLF line ending. BINARY.DAT
    // is not extracted, and no part of it is left behind.
    const std::string hello = "Hello, world!\r\n";
    EXPECT_EQ(qvtest::ReadFile(dir.file("out/HELLO.TXT")),
              qvtest::Bytes(hello.begin(), hello.end()));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/BINARY.DAT")));

    const std::string none = dir.file("none.zip");
    // The file begins with a local header signature, but no member can be read after it. list
    // fails with status 3 and says exactly that, not "access denied".
    qvtest::WriteFile(none, std::string("PK\x03\x04 and nothing that could be a member"));
    std::string out;
    EXPECT_EQ(qvtest::RunCommand(Qvarc() + " list " + none + " 2>&1", &out), 3) << out;
    EXPECT_NE(out.find("no ZIP central directory found, and no member either"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("access denied"), std::string::npos) << out;
}

}  // namespace
