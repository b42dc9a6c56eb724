// The extraction driver's rules through Qv4UnZip and Qv4QUnZip: hostile names, output paths
// too long, directories, methods without a decoder, passwords, damaged members, the
// overwrite, freshen, newer, version and read-only decisions, testing, specifications,
// cancelling, attributes, times, long names and path filters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "extraction_harness.h"
#include "pe_image.h"
#include "qvarc32.h"
#include "simulated_drive.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::MakePeImage;
using qvtest::ScratchDir;

// An archive in a scratch folder, and an output folder beside it.
class Extract : public ::testing::Test {
protected:
    // Builds the archive with BuildZip and writes it into the scratch folder under the given name,
    // returning its full path so that tests can hand it to Qv4QUnZip or Qv4ZipOpen.
    std::string Archive(const std::vector<ZipEntry>& entries, const std::string& name = "a.zip") {
        const std::string path = dir_.file(name);
        qvtest::WriteFile(path, BuildZip(entries));
        return path;
    }
    // The output folder is only named here, never created, so tests can check whether a run made
    // it at all.
    fs::path Out() const { return dir_.path() / "out"; }
    // Extracts by archive name into Out(), with every member selected unless a specification is
    // given.
    ResultCode Run(const std::string& archive, const char* options, const char* specs = "*") {
        return Qv4QUnZip(archive.c_str(), Out().string().c_str(), specs, options);
    }
    // Holds the archive, the output folder and any helper files for one test.
    ScratchDir dir_;
};

// Each hostile name keeps only its harmless components: leading "..", root slashes, drive prefixes
// and backslash ".." parts are dropped, not resolved.
TEST_F(Extract, HostileNamesNeverLeaveTheDestination) {
    const fs::path inner = Out() / "inner";
    const std::vector<std::string> names = {"../evil1.txt", "/abs/evil2.txt", "a/../../evil3.txt",
                                            "C:\\evil4.txt", "..\\..\\evil5.txt"};
    std::vector<ZipEntry> entries;
    // Each file's content records its own archive name, so the expected tree shows which name
    // produced which path.
    for (const auto& n : names) entries.push_back({n, Text("bad " + n)});
    entries.push_back({"fine/ok.txt", Text("fine")});
    const std::string archive = Archive(entries);

    StatusCapture capture;
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), inner.string().c_str(), "*", "-d"), QV_OK);
    // Every dropped component is reported, and nothing was counted as skipped.
    EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>(names.size(), QV_E_PATH));
    // The tree is read from Out(), one level above the destination, so an escape into Out() would
    // show up as an unexpected entry.
    const auto tree = ReadTree(Out());
    // Traced by hand, "a/../../evil3.txt" keeps "a" and drops both "..", giving inner/a/evil3.txt;
    // "C:\\evil4.txt" loses its drive and lands directly in inner.
    const std::map<std::string, Bytes> expected = {
        {"inner/", {}},
        {"inner/evil1.txt", Text("bad ../evil1.txt")},
        {"inner/abs/", {}},
        {"inner/abs/evil2.txt", Text("bad /abs/evil2.txt")},
        {"inner/a/", {}},
        {"inner/a/evil3.txt", Text("bad a/../../evil3.txt")},
        {"inner/evil4.txt", Text("bad C:\\evil4.txt")},
        {"inner/evil5.txt", Text("bad ..\\..\\evil5.txt")},
        {"inner/fine/", {}},
        {"inner/fine/ok.txt", Text("fine")},
    };
    EXPECT_TRUE(SameTree(expected, tree));
    // Checks two levels above the destination, which "..\\..\\evil5.txt" would have reached had
    // backslashes not been treated as separators.
    EXPECT_FALSE(fs::exists(dir_.path() / "evil1.txt"));

    // Without directories only the file name is used: nothing to drop, nothing to report.
    StatusCapture again;
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), (Out() / "flat").string().c_str(), "*", ""), QV_OK);
    // With the path stripped, no component is dropped, so no QV_E_PATH notice is expected.
    EXPECT_TRUE(again.script().NoticeCodes().empty());
    EXPECT_TRUE(fs::exists(Out() / "flat" / "evil3.txt"));
}

TEST_F(Extract, AnOutputPathTooLongIsSkippedNeverCut) {
    // The 250 characters plus the scratch path, out and "/far.txt" pass the 259-character limit,
    // while near.txt stays well under it.
    const std::string longDir(250, 'd');  // with the destination, beyond 259 characters
    const std::string archive =
        Archive({{longDir + "/far.txt", Text("far")}, {"near.txt", Text("near")}});
    StatusCapture capture;
    // A member too long to write makes the whole run end as QV_W_SKIPPED, with one QV_E_TOO_LONG
    // notice and no truncated file.
    EXPECT_EQ(Run(archive, "-d"), QV_W_SKIPPED);
    EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_TOO_LONG});
    EXPECT_TRUE(SameTree({{"near.txt", Text("near")}}, ReadTree(Out())));
}

TEST_F(Extract, DirectoriesAreMadeOnlyWithTheDirectoryOption) {
    ZipEntry only("only/", {});
    // 0x10 is the DOS directory attribute.
    only.externalAttributes = 0x10;
    ZipEntry jar("jar/", {});  // as jar writes them: no attributes
    jar.externalAttributes = 0;
    const std::string archive = Archive({only, jar});
    // Without -d, an archive holding only directories has nothing to extract, and the output
    // folder is not even created.
    EXPECT_EQ(Run(archive, ""), QV_E_NOTHING);
    EXPECT_FALSE(fs::exists(Out()));
    // Testing directories succeeds but also leaves Out() missing.
    EXPECT_EQ(Run(archive, "-t"), QV_OK);
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_EQ(Run(archive, "-d"), QV_OK);
    // A name ending in "/" is a directory even when its attributes do not say so.
    EXPECT_TRUE(SameTree({{"only/", {}}, {"jar/", {}}}, ReadTree(Out())));
}

TEST_F(Extract, MethodsWithoutADecoderAreReportedAndLeaveExistingFilesAlone) {
    // The existing wavpack.dat must survive even with -o, so a member with no decoder never
    // truncates or replaces a file.
    fs::create_directories(Out());
    qvtest::WriteFile((Out() / "wavpack.dat").string(), std::string("keep me"));
    // The third field is the compression method; only good.txt uses 8, deflate, which the driver
    // can decode, and each of the other three gives one QV_E_METHOD notice.
    const std::string archive = Archive({{"unknown.dat", Text("x"), 99},
                                         {"wavpack.dat", Text("\x07\x00"), 97},
                                         {"dcl.dat", Text("x"), 10},
                                         {"good.txt", Text("good"), 8}});
    StatusCapture capture;
    // Reported and skipped: a run that left members unextracted is no success.
    EXPECT_EQ(Run(archive, "-o"), QV_W_SKIPPED);
    EXPECT_EQ(capture.script().NoticeCodes(),
              (std::vector<int16_t>{QV_E_METHOD, QV_E_METHOD, QV_E_METHOD}));
    EXPECT_TRUE(
        SameTree({{"wavpack.dat", Text("keep me")}, {"good.txt", Text("good")}}, ReadTree(Out())));
    // The reduced fixture and the tokenized one have no decoder either.
    for (const char* legacy : {"zip/legacy/zip2-reduce.zip", "zip/legacy/moby.zip"}) {
        StatusCapture legacyCapture;
        // A null destination is used with -t because testing writes nothing.
        EXPECT_EQ(Qv4QUnZip(qvtest::DataFile(legacy).c_str(), nullptr, "*", "-t"), QV_W_SKIPPED)
            << legacy;
        EXPECT_EQ(legacyCapture.script().NoticeCodes(), std::vector<int16_t>{QV_E_METHOD});
    }
}

TEST_F(Extract, WrongOrMissingPasswordsSkipEachEncryptedMember) {
    const std::string archive = qvtest::DataFile("zip/made-infozip-encrypted-deflate.zip");
    // A wrong password, no password and one differing only in case are each rejected for all three
    // members, so the output folder is never created.
    for (const char* options : {"-s'wrong'", "", "-s'secreT'"}) {
        SCOPED_TRACE(options);
        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), Out().string().c_str(), "*", options), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>(3, QV_E_PASSWORD));
        EXPECT_FALSE(fs::exists(Out()));
    }
    // Only the exact password extracts, yielding three files.
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), Out().string().c_str(), "*", "-s'secret'"), QV_OK);
    EXPECT_EQ(ReadTree(Out()).size(), 3u);
}

// One damaged member of each kind: a flipped bit in its data is a CRC mismatch, never a
// crash, a hang or a silent success.
TEST_F(Extract, AFlippedBitInAnyKindOfMemberIsACrcMismatch) {
    // A missing zip tool fails the test instead of skipping it, so the stored, deflated and
    // encrypted cases are never silently left out.
    if (!qvtest::HaveTool("zip")) GTEST_FAIL() << "zip is missing";
    const fs::path source = dir_.path() / "src";
    fs::create_directories(source);
    qvtest::WriteFile((source / "data.txt").string(), qvtest::TextBytes(200000, 7));
    // Runs zip inside the source folder, so the member is stored as plain data.txt; -X leaves out
    // the extra attribute fields.
    auto zipped = [&](const std::string& options, const std::string& name) {
        const std::string path = dir_.file(name);
        EXPECT_EQ(qvtest::RunCommand("cd " + Quote(source.string()) + " && zip -q -X " + options +
                                     " " + Quote(path) + " data.txt"),
                  0);
        return path;
    };
    struct Case {
        std::string archive;
        const char* options;
    };
    // Three archives are made fresh with zip, and three legacy fixtures cover imploding with both
    // dictionary and tree settings and shrinking.
    const Case cases[] = {
        {zipped("-0", "stored.zip"), ""},
        {zipped("-6", "deflated.zip"), ""},
        {zipped("-P secret", "encrypted.zip"), "-s'secret'"},
        {qvtest::DataFile("zip/legacy/imploding-8Kdict-3trees.zip"), ""},
        {qvtest::DataFile("zip/legacy/imploding-4Kdict-2trees.zip"), ""},
        {qvtest::DataFile("zip/legacy/zip2-shrink.zip"), ""},
    };
    for (const Case& c : cases) {
        Bytes bytes = qvtest::ReadFile(c.archive);
        // DataStart gives the offset at which the first member's data begins, the member whose
        // local header sits at offset 0.
        const size_t data = DataStart(bytes, 0);
        // Bytes 18 to 20 are the low three bytes of the local header's little-endian compressed
        // size, enough for members under 16 MiB.
        const size_t packed = bytes[18] | (bytes[19] << 8) | (bytes[20] << 16);
        const std::string bent = dir_.file("bent.zip");
        // Two positions inside the compressed data, at a half and a third of its length, so the
        // flip lands in data and not in a header.
        for (size_t at : {data + packed / 2, data + packed / 3}) {
            SCOPED_TRACE(c.archive + " byte " + std::to_string(at));
            Bytes copy = bytes;
            // Flipping one bit changes the data without touching any size field, so the damage is
            // found only by decoding and checking the CRC.
            copy[at] ^= 0x10;
            qvtest::WriteFile(bent, copy);
            // Extracting and testing must agree: each gives QV_W_SKIPPED with exactly one
            // QV_E_DATA notice.
            for (const char* mode : {"-o", "-t"}) {
                StatusCapture capture;
                const std::string options = std::string(mode) + " " + c.options;
                EXPECT_EQ(Qv4QUnZip(bent.c_str(), Out().string().c_str(), "*", options.c_str()),
                          QV_W_SKIPPED);
                EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
            }
        }
    }
}

TEST_F(Extract, DataCutShortEndsTheRun) {
    ZipEntry cut{"cut.txt", Text("short")};
    // The central directory claims 1 MiB of data for a five-byte member, so reading runs off the
    // end of the archive.
    cut.centralCompressedSize = 1 << 20;  // claims more data than the archive holds
    const std::string archive = Archive({cut});
    // Running out of data is QV_E_EOF, an error that ends the run, not a member skipped with a
    // warning.
    EXPECT_EQ(Run(archive, "-t"), QV_E_EOF);
}

// ---- Existing files ---------------------------------------------------------------------------

struct Decision {
    const char* options;
    // Given to the host's overwrite question whenever the driver asks one.
    int16_t answer;    // to the overwrite question
    bool fileIsOlder;  // the existing file against the member (2001-02-03 04:05:06)
    // The expected result code of the run.
    ResultCode result;
    const char* content;  // of the file afterwards
    // How many overwrite questions the host is expected to receive.
    int questions;
};

TEST_F(Extract, ExistingFilesFollowTheOverwriteFreshenAndNewerRules) {
    const std::string archive = Archive({{"f.txt", Text("member")}});
    // With no option, the answer decides; -o replaces and -o- keeps without asking; -f and -n
    // replace only a file older than the member, so a newer file stays even with -o, as the last
    // row shows.
    const Decision decisions[] = {
        {"", QV_ANSWER_NO, true, QV_OK, "file", 1},
        {"", QV_ANSWER_YES, true, QV_OK, "member", 1},
        {"", QV_ANSWER_CANCEL, true, QV_E_CANCELLED, "file", 1},
        {"-o", QV_ANSWER_NO, false, QV_OK, "member", 0},
        {"-o-", QV_ANSWER_YES, true, QV_OK, "file", 0},
        {"-f", QV_ANSWER_NO, true, QV_OK, "member", 0},
        {"-f", QV_ANSWER_YES, false, QV_OK, "file", 0},
        {"-n", QV_ANSWER_NO, true, QV_OK, "member", 0},
        {"-n", QV_ANSWER_YES, false, QV_OK, "file", 0},
        {"-f -o", QV_ANSWER_YES, false, QV_OK, "file", 0},  // freshen wins over -o
    };
    const fs::path file = Out() / "f.txt";
    for (const Decision& d : decisions) {
        SCOPED_TRACE(std::string(d.options) + " answer " + std::to_string(d.answer));
        fs::create_directories(Out());
        // The file is rewritten each round, since earlier rounds may have replaced it with the
        // member.
        qvtest::WriteFile(file.string(), std::string("file"));
        // The existing file is made one hour older or newer than the member's fixed time, the
        // value compared by -f and -n.
        SetTime(file, FixedLocalTime() + (d.fileIsOlder ? -3600 : 3600));
        StatusCapture capture;
        capture.script().overwriteAnswer = d.answer;
        EXPECT_EQ(Run(archive, d.options), d.result);
        EXPECT_EQ(qvtest::ReadFile(file.string()), Text(d.content));
        EXPECT_EQ(capture.script().Questions(), d.questions);
    }
}

TEST_F(Extract, WithoutAHostTheOverwriteQuestionIsAnsweredNo) {
    const std::string archive = Archive({{"f.txt", Text("member")}});
    fs::create_directories(Out());
    qvtest::WriteFile((Out() / "f.txt").string(), std::string("file"));
    Qv4SetCPrint(0);
    // With the print callback set to 0 no host can answer, so the existing file is kept and the
    // run still ends as QV_OK.
    EXPECT_EQ(Run(archive, ""), QV_OK);
    EXPECT_EQ(qvtest::ReadFile((Out() / "f.txt").string()), Text("file"));
}

// Files and free names in turn, so that every member meets a different state from the one
// before it: each is decided on its own (an overwrite asks once per existing file).
TEST_F(Extract, FilesAndFreeNamesInTurnAreEachDecidedOnTheirOwn) {
    // b, c and e will already exist and a, d will not, so existing files and free names alternate.
    const std::string archive = Archive({{"a.txt", Text("A")},
                                         {"b.txt", Text("B")},
                                         {"c.txt", Text("C")},
                                         {"d.txt", Text("D")},
                                         {"e.txt", Text("E")}});
    for (const auto& [options, answer, kept] :
         {std::tuple{"-o", QV_ANSWER_NO, false}, std::tuple{"", QV_ANSWER_NO, true},
          std::tuple{"", QV_ANSWER_YES, false}}) {
        SCOPED_TRACE(std::string(options) + " answer " + std::to_string(answer));
        fs::remove_all(Out());
        fs::create_directories(Out());
        // These three names stand for existing files that each need a decision.
        for (const char* name : {"b.txt", "c.txt", "e.txt"})
            qvtest::WriteFile((Out() / name).string(), std::string("file"));
        StatusCapture capture;
        capture.script().overwriteAnswer = answer;
        EXPECT_EQ(Run(archive, options), QV_OK);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
            // With kept true (no option, answer No) the three existing files keep "file"; every
            // other file holds the member.
            const bool existed = name[0] == 'b' || name[0] == 'c' || name[0] == 'e';
            // Turns the file name into its member's content, for example 'c' - 'a' + 'A' gives
            // "C".
            const std::string member(1, static_cast<char>(name[0] - 'a' + 'A'));
            EXPECT_EQ(qvtest::ReadFile((Out() / name).string()),
                      existed && kept ? Text("file") : Text(member))
                << name;
        }
        // Without an option there is exactly one question for each of the three existing files;
        // with -o there are none.
        EXPECT_EQ(capture.script().Questions(), options[0] ? 0 : 3);
    }
}

TEST_F(Extract, FreshenPassesOverMembersWithoutAFile) {
    const std::string archive = Archive({{"new.txt", Text("new")}});
    StatusCapture capture;
    // With -f a member whose file does not exist is neither extracted nor reported, and the run
    // still ends as QV_OK.
    EXPECT_EQ(Run(archive, "-f"), QV_OK);  // selected, not extracted, not skipped
    EXPECT_FALSE(fs::exists(Out() / "new.txt"));
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
}

struct ReadOnlyCase {
    const char* options;
    ResultCode result;
    // The expected content of ro.txt after the run.
    const char* content;
    // The notice codes expected from the run, in order.
    std::vector<int16_t> notices;
};

TEST_F(Extract, ReadOnlyFilesAreReplacedOnlyWhenAskedFor) {
    const std::string archive = Archive({{"ro.txt", Text("member")}});
    const fs::path file = Out() / "ro.txt";
    // -o alone gives an access-denied skip, -r+ replaces the read-only file, -r- keeps it as an
    // allowed outcome, and -.O keeps it silently while the run still counts a skip.
    const ReadOnlyCase cases[] = {
        {"-o", QV_W_SKIPPED, "file", {QV_E_FILE}},  // access denied
        {"-o -r+", QV_OK, "member", {}},
        {"-o -r-", QV_OK, "file", {}},
        {"-o -.O", QV_W_SKIPPED, "file", {}},  // silent, still a skip
    };
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.options);
        fs::create_directories(Out());
        // The previous round left the file read-only, so write permission is restored first;
        // otherwise WriteFile could not reset its content.
        if (fs::exists(file)) fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
        qvtest::WriteFile(file.string(), std::string("file"));
        // Every write bit is removed so that the file is read-only for all users.
        fs::permissions(file,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        StatusCapture capture;
        EXPECT_EQ(Run(archive, c.options), c.result);
        EXPECT_EQ(qvtest::ReadFile(file.string()), Text(c.content));
        EXPECT_EQ(capture.script().NoticeCodes(), c.notices);
    }
}

TEST_F(Extract, TestingWritesNothingAndAsksNothing) {
    fs::create_directories(Out());
    qvtest::WriteFile((Out() / "f.txt").string(), std::string("file"));
    const std::string archive = Archive({{"f.txt", Text("member")}, {"d/g.txt", Text("g"), 8}});
    StatusCapture capture;
    // -d is included so that a member in a subfolder would create one if testing wrote anything.
    EXPECT_EQ(Run(archive, "-t -d"), QV_OK);
    EXPECT_EQ(capture.script().Questions(), 0);
    // The existing f.txt keeps its content and no folder d appears.
    EXPECT_TRUE(SameTree({{"f.txt", Text("file")}}, ReadTree(Out())));
    // Every status report in a test run carries the testing operation, never an extraction.
    for (const Report& r : capture.script().reports) EXPECT_EQ(r.operation, QV_OP_TESTING);
}

TEST_F(Extract, SpecificationsAndExclusionsChooseTheMembers) {
    const std::string archive = Archive({{"a.txt", Text("a")},
                                         {"b.txt", Text("b")},
                                         {"sub/c.txt", Text("c")},
                                         {"d.bin", Text("d")}});
    ArchiveHandle h = QV_NO_HANDLE;
    // An open handle allows several extractions with different specifications from one archive.
    ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
    // "*.txt" selects a.txt, b.txt and sub/c.txt, and the exclusion "b.txt" takes out only the
    // top-level b.txt, so a.txt and sub/c.txt are written and d.bin is not.
    EXPECT_EQ(Qv4UnZip(&h, Out().string().c_str(), "*.txt", "b.txt", "-d"), QV_OK);
    // A specification matching no member gives QV_E_NOTHING.
    EXPECT_EQ(Qv4UnZip(&h, Out().string().c_str(), "*.zzz", nullptr, "-d"), QV_E_NOTHING);
    Qv4ZipClose(&h);
    EXPECT_TRUE(
        SameTree({{"a.txt", Text("a")}, {"sub/", {}}, {"sub/c.txt", Text("c")}}, ReadTree(Out())));
    // Once the handle has been closed the test expects it to be refused with QV_E_HANDLE.
    EXPECT_EQ(Qv4UnZip(&h, nullptr, "*", nullptr, ""), QV_E_HANDLE);
    // An archive that does not exist is reported as QV_E_BAD_NAME.
    EXPECT_EQ(Qv4QUnZip(dir_.file("missing.zip").c_str(), nullptr, "*", ""), QV_E_BAD_NAME);
    // An option the driver does not know makes the run fail with QV_E_OPTIONS.
    EXPECT_EQ(Run(archive, "-q"), QV_E_OPTIONS);
}

TEST_F(Extract, TheHostCanCancelFromProgressOrANotice) {
    // A large deflated first member leads to progress reports while it is extracted, before
    // after.txt is reached.
    const std::string archive =
        Archive({{"big.txt", qvtest::TextBytes(400000, 5), 8}, {"after.txt", Text("after")}});
    {
        StatusCapture capture;
        // A cancel given from a progress report ends the run with QV_E_CANCELLED, and later
        // members are not extracted.
        capture.script().cancelAtProgress = 1;
        EXPECT_EQ(Run(archive, "-o"), QV_E_CANCELLED);
        EXPECT_FALSE(fs::exists(Out() / "after.txt"));
    }
    {
        StatusCapture capture;
        // With no password each encrypted member raises a notice; cancelling at the first leaves
        // exactly one notice instead of the three seen with no password.
        capture.script().noticeAnswer = QV_ANSWER_CANCEL;
        EXPECT_EQ(Qv4QUnZip(qvtest::DataFile("zip/made-infozip-encrypted-deflate.zip").c_str(),
                            Out().string().c_str(), "*", "-o"),
                  QV_E_CANCELLED);
        EXPECT_EQ(capture.script().NoticeCodes().size(), 1u);
    }
}

TEST_F(Extract, ProgressRunsFromZeroToTheSize) {
    const Bytes big = qvtest::TextBytes(300000, 9);
    const std::string archive = Archive({{"big.txt", big, 8}});
    for (const char* options : {"-o", "-t"}) {
        SCOPED_TRACE(options);
        StatusCapture capture;
        ASSERT_EQ(Run(archive, options), QV_OK);
        std::vector<Report> progress;
        for (const Report& r : capture.script().reports)
            if (r.kind == QV_STATUS_PROGRESS) progress.push_back(r);
        // At least a start, one step in between and an end are expected.
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front().processed, 0u);
        EXPECT_EQ(progress.back().processed, big.size());
        for (const Report& r : progress) {
            EXPECT_EQ(r.total, big.size());
            EXPECT_LE(r.processed, big.size());
            // Testing reports nothing processed until the final report, which reaches the full
            // size; extracting may report steps in between.
            if (std::string(options) == "-t" && &r != &progress.back()) {
                EXPECT_EQ(r.processed, 0u);
            }
        }
    }
}

TEST_F(Extract, AttributesAndTimesAreRestored) {
    ZipEntry readOnly{"ro.txt", Text("r")};
    // 0x21 sets the DOS read-only and archive attributes.
    readOnly.externalAttributes = 0x21;
    ZipEntry unixMade{"unix.txt", Text("u")};
    // The high byte 3 marks a Unix-made member, so the DOS bits in the low byte of the attributes
    // are not applied.
    unixMade.versionMadeBy = 0x031E;
    unixMade.externalAttributes = 0x81240001;  // mode bits and a read-only bit: not DOS
    ZipEntry early{"early.txt", Text("e")};
    // A zero date lies before the DOS epoch and is restored as midnight on 1 January 1980 in local
    // time.
    early.date = 0;  // before 1980: 1 January 1980
    early.time = 0;
    const std::string archive = Archive({readOnly, unixMade, early});
    ASSERT_EQ(Run(archive, ""), QV_OK);
    auto writable = [&](const char* name) {
        return (fs::status(Out() / name).permissions() & fs::perms::owner_write) != fs::perms::none;
    };
    EXPECT_FALSE(writable("ro.txt"));
    EXPECT_TRUE(writable("unix.txt"));
    EXPECT_EQ(WriteTimeOf(Out() / "ro.txt"), FixedLocalTime());
    std::tm t{};
    // tm_isdst of -1 lets mktime decide daylight saving, matching the local time the driver sets.
    t.tm_year = 80, t.tm_mon = 0, t.tm_mday = 1, t.tm_isdst = -1;
    EXPECT_EQ(WriteTimeOf(Out() / "early.txt"), std::mktime(&t));

    // The read-only mask keeps the file writable.
    fs::permissions(Out() / "ro.txt", fs::perms::owner_write, fs::perm_options::add);
    // Write permission was added first so that -o can replace the file; -jR then keeps the
    // member's read-only attribute from being set again.
    ASSERT_EQ(Run(archive, "-o -jR"), QV_OK);
    EXPECT_TRUE(writable("ro.txt"));
}

TEST_F(Extract, LongNamesComeFromThePrivateExtraField) {
    const std::string longName = "A rather long name.text";
    // The extra block is tag "QW", a two-byte little-endian length, sub-tag "Vx" and the long
    // name; the length counts the sub-tag too, 23 + 2 = 25.
    std::string block = "QW";
    // The length is stored in one byte with a zero high byte, so this construction only works for
    // names up to 253 characters.
    block += static_cast<char>(longName.size() + 2);
    block += '\0';
    block += "Vx" + longName;
    ZipEntry e{"ARATHE~1.TEX", Text("long")};
    e.extra = block;
    const std::string archive = Archive({e});
    // -.L takes the name from the extra field; without it the stored short name is used.
    ASSERT_EQ(Run(archive, "-.L"), QV_OK);
    EXPECT_TRUE(fs::exists(Out() / longName));
    ASSERT_EQ(Run(archive, ""), QV_OK);
    EXPECT_TRUE(fs::exists(Out() / "ARATHE~1.TEX"));
}

TEST_F(Extract, PathFiltersRewriteOutputPathsUnderTheDriveOption) {
    const std::string archive = Archive({{"OLD/SUB/f.txt", Text("f")}, {"OTHER/g.txt", Text("g")}});
    const std::string base = Out().string() + "/";
    // The filter maps the destination's OLD folder to NEW; it matches on the full output path,
    // which is why the base is prefixed.
    ASSERT_EQ(Qv4AddUnZipPathFilter((base + "OLD").c_str(), (base + "NEW").c_str()), QV_OK);
    // The filter takes effect under -.D; OTHER does not match and is written unchanged.
    ASSERT_EQ(Run(archive, "-d -.D"), QV_OK);
    EXPECT_TRUE(SameTree({{"NEW/", {}},
                          {"NEW/SUB/", {}},
                          {"NEW/SUB/f.txt", Text("f")},
                          {"OTHER/", {}},
                          {"OTHER/g.txt", Text("g")}},
                         ReadTree(Out())));
    // They served that one extraction.
    fs::remove_all(Out());
    // The second run, with no filter added, writes OLD again, so the filter was used up by the
    // first extraction.
    ASSERT_EQ(Run(archive, "-d -.D"), QV_OK);
    EXPECT_TRUE(fs::exists(Out() / "OLD" / "SUB" / "f.txt"));
}

// The member carries version 2.0.0.5 in its private extra field.
std::string VersionBlock(Bytes version) {
    // Tag "QW", a length of 10 (the two-byte sub-tag plus eight version bytes), then the sub-tag.
    std::string block = {'Q', 'W', 10, 0, 'V', 'X'};
    block.append(version.begin(), version.end());
    return block;
}

struct VersionCase {
    const char* options;
    // The two 32-bit halves of the existing program's version, most significant first.
    uint32_t existingMs, existingLs;  // 0, 0: the existing file has no version resource
    bool replaced;
};

TEST_F(Extract, VersionOptionsCompareTheMemberWithTheExistingProgram) {
    ZipEntry program("prog.exe", Text("new program"));
    program.extra = VersionBlock({0, 2, 0, 0, 0, 0, 0, 5});
    ZipEntry plain("plain.exe", Text("new plain"));  // no version of its own
    const std::string archive = Archive({program, plain});
    // -.V replaces only an older program and -.VE also replaces an equal one; 1.65535 is older
    // than 2.0 because the most significant half is compared first.
    const VersionCase cases[] = {
        {"-.V", 0x00020000, 0x00000004, true},   // older file
        {"-.V", 0x00020000, 0x00000005, false},  // same version
        {"-.VE", 0x00020000, 0x00000005, true},
        {"-.VE", 0x00020000, 0x00000006, false},  // newer file
        {"-.V", 0x00010000, 0x0000FFFF, true},    // bytes compare most significant first
        {"-.V", 0, 0, true},                      // a file without a version is replaced
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.existingLs));
        fs::create_directories(Out());
        // A file without a version is plain text rather than a program image.
        const Bytes existing = c.existingMs || c.existingLs
                                   ? MakePeImage(false, c.existingMs, c.existingLs)
                                   : Text("old program, no version");
        qvtest::WriteFile((Out() / "prog.exe").string(), existing);
        qvtest::WriteFile((Out() / "plain.exe").string(), std::string("old plain"));
        StatusCapture capture;
        // The No answer only matters for plain.exe, which has no version data to compare.
        capture.script().overwriteAnswer = QV_ANSWER_NO;
        EXPECT_EQ(Run(archive, c.options), QV_OK);
        EXPECT_EQ(qvtest::ReadFile((Out() / "prog.exe").string()),
                  c.replaced ? Text("new program") : existing);
        // Without version data the member falls back to the overwrite question (answered No).
        EXPECT_EQ(qvtest::ReadFile((Out() / "plain.exe").string()), Text("old plain"));
        // prog.exe is always decided by its version without asking, so the single question comes
        // from plain.exe.
        EXPECT_EQ(capture.script().Questions(), 1);
    }
}

TEST_F(Extract, VolumeLabelsAreRestoredOnlyWhenAskedFor) {
    ZipEntry label("MYDISK", {});
    // 0x08 is the DOS volume label attribute.
    label.externalAttributes = 0x08;
    const std::string archive = Archive({label, {"f.txt", Text("f")}});
    // A simulated removable drive holding one disk provides a place whose label can be set.
    qvtest::SimulatedDrive drive(dir_.path() / "media", 1);
    drive.Insert(1);
    const std::string destination = drive.drive() + "/";
    // Without -$ the label member is skipped, so the run is QV_W_SKIPPED while f.txt is still
    // written.
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), destination.c_str(), "*", "-o"), QV_W_SKIPPED);
    EXPECT_EQ(drive.DiskLabel(1), "");
    // With -$ the label is written to the inserted disk and the run ends as QV_OK.
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), destination.c_str(), "*", "-o -$"), QV_OK);
    EXPECT_EQ(drive.DiskLabel(1), "MYDISK");
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);  // tested, not set
    // A label that cannot be set (no removable drive there) counts as skipped.
    EXPECT_EQ(
        Qv4QUnZip(archive.c_str(), (dir_.path() / "elsewhere").string().c_str(), "*", "-o -$"),
        QV_W_SKIPPED);
}

}  // namespace
