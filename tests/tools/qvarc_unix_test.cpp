// qvarc on POSIX with no options, on a real tree, as a new user runs it: what add stores (read
// by Python's zipfile and Info-ZIP unzip), what extract makes of it and of `zip -ry`'s
// archive, what list shows, and the names a shell hands over ("-d" from a wildcard, names
// differing only in case, bytes that are not UTF-8, a FIFO); signals cancel and leave the
// archive as it was; SOURCE_DATE_EPOCH and --no-owner give the same bytes from the same tree.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qvtest::ScratchDir;

std::string Qvarc() { return QV_QVARC_TOOL; }

// Runs qvarc in folder with the arguments (a shell line), standard input no console.
int Qv(const fs::path& folder, const std::string& arguments, std::string* log) {
    log->clear();
    return qvtest::RunCommand("cd '" + folder.string() + "' && " + Qvarc() + " " + arguments +
                                  " < /dev/null",
                              log);
}

struct stat Lstat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

void SetTime(const fs::path& p, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// src/ with an executable script, a read-only file, a nested folder of mode 0750, a link, a
// FIFO and three names differing only in case.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "src/sub");
    qvtest::WriteFile((root / "src/run.sh").string(), std::string("#!/bin/sh\necho run\n"));
    ::chmod((root / "src/run.sh").c_str(), 0755);
    qvtest::WriteFile((root / "src/ro.txt").string(), std::string("frozen\n"));
    ::chmod((root / "src/ro.txt").c_str(), 0444);
    qvtest::WriteFile((root / "src/sub/Long File Name.txt").string(), std::string("long\n"));
    for (const char* name : {"Case.txt", "case.txt", "CASE.TXT"})
        qvtest::WriteFile((root / "src" / name).string(), std::string(name));
    fs::create_symlink("run.sh", root / "src/run");
    ASSERT_EQ(::mkfifo((root / "src/fifo").c_str(), 0644), 0);
    ::chmod((root / "src/sub").c_str(), 0750);
    for (const char* p : {"src/run.sh", "src/ro.txt", "src/sub/Long File Name.txt", "src/Case.txt",
                          "src/case.txt", "src/CASE.TXT", "src/run", "src/sub", "src"})
        SetTime(root / p, 1600000001);
}

TEST(QvarcUnix, AddAndExtractATreeWithNoOptions) {
    if (!qvtest::HaveTool("python3") || !qvtest::HaveTool("unzip")) GTEST_SKIP();
    ScratchDir dir;
    MakeTree(dir.path());
    std::string log;
    // The FIFO passed over makes it a run with a warning.
    ASSERT_EQ(Qv(dir.path(), "add a.zip src", &log), 1) << log;
    EXPECT_NE(log.find("src/fifo: passed over"), std::string::npos) << log;
    EXPECT_NE(log.find("9 added, 9 members, 1 name passed over"), std::string::npos) << log;

    // Python's zipfile: names as given, host Unix, modes, the link, the time in UTC.
    const std::string check = dir.file("check.py");
    qvtest::WriteFile(check, std::string(R"(import struct, sys, zipfile
for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):
    t, e, p = '-', i.extra, 0
    while p + 4 <= len(e):
        hid, n = struct.unpack('<HH', e[p:p + 4])
        if hid == 0x5455:
            t = struct.unpack('<i', e[p + 5:p + 9])[0]
        p += 4 + n
    print(i.filename, i.create_system, oct(i.external_attr >> 16), t)
)"));
    std::string listing;
    ASSERT_EQ(qvtest::RunCommand("python3 '" + check + "' '" + dir.file("a.zip") + "'", &listing),
              0);
    EXPECT_EQ(listing,
              "src/ 3 0o40755 1600000001\n"
              "src/CASE.TXT 3 0o100644 1600000001\n"
              "src/Case.txt 3 0o100644 1600000001\n"
              "src/case.txt 3 0o100644 1600000001\n"
              "src/ro.txt 3 0o100444 1600000001\n"
              "src/run 3 0o120777 1600000001\n"
              "src/run.sh 3 0o100755 1600000001\n"
              "src/sub/ 3 0o40750 1600000001\n"
              "src/sub/Long File Name.txt 3 0o100644 1600000001\n");
    std::string unzipLog;
    EXPECT_EQ(qvtest::RunCommand("unzip -tq '" + dir.file("a.zip") + "'", &unzipLog), 0)
        << unzipLog;

    // list: "/" and, with -l, the mode.
    ASSERT_EQ(Qv(dir.path(), "list -l a.zip", &log), 0) << log;
    EXPECT_NE(log.find("-rwxr-xr-x  unx"), std::string::npos) << log;
    EXPECT_NE(log.find("lrwxrwxrwx  unx"), std::string::npos) << log;
    EXPECT_NE(log.find("src/sub/Long File Name.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find('\\'), std::string::npos) << log;

    // extract: folders, modes, times and links, the folder's mode after its contents.
    fs::create_directories(dir.path() / "out");
    ASSERT_EQ(Qv(dir.path() / "out", "extract ../a.zip", &log), 0) << log;
    const fs::path out = dir.path() / "out";
    EXPECT_EQ(Lstat(out / "src/run.sh").st_mode, S_IFREG | 0755u);
    EXPECT_EQ(Lstat(out / "src/ro.txt").st_mode, S_IFREG | 0444u);
    EXPECT_EQ(Lstat(out / "src/sub").st_mode, S_IFDIR | 0750u);
    EXPECT_EQ(Lstat(out / "src/sub").st_mtime, 1600000001);
    EXPECT_EQ(Lstat(out / "src/run.sh").st_mtime, 1600000001);
    EXPECT_EQ(fs::read_symlink(out / "src/run"), "run.sh");
    for (const char* name : {"Case.txt", "case.txt", "CASE.TXT"})
        EXPECT_EQ(qvtest::ReadFile((out / "src" / name).string()).size(), std::string(name).size());

    // --flat puts every file into the destination itself, as unzip -j does.
    fs::create_directories(dir.path() / "flat");
    ASSERT_EQ(Qv(dir.path() / "flat", "extract --flat ../a.zip", &log), 0) << log;
    EXPECT_TRUE(fs::exists(dir.path() / "flat/Long File Name.txt"));
}

TEST(QvarcUnix, ExtractsWhatZipRyMade) {
    ScratchDir dir;
    std::string log;
    ASSERT_EQ(Qv(dir.path(), "extract '" + qvtest::DataFile("zip/made-infozip-unix-ry.zip") + "'",
                  &log),
              0)
        << log;
    EXPECT_EQ(Lstat(dir.path() / "tree/bin/run.sh").st_mode, S_IFREG | 0755u);
    EXPECT_EQ(Lstat(dir.path() / "tree/bin/run.sh").st_mtime, 1577934245);
    EXPECT_EQ(Lstat(dir.path() / "tree/locked").st_mode, S_IFDIR | 0750u);
    EXPECT_EQ(fs::read_symlink(dir.path() / "tree/tools"), "bin");
}

// "-O CP", as unzip's: names stored without UTF-8 are read in that code page.
TEST(QvarcUnix, NamesInAnotherCodePage) {
    ScratchDir dir;
    const std::string archive = "'" + qvtest::DataFile("zip/made-py-cp932-names.zip") + "'";
    std::string log;
    ASSERT_EQ(Qv(dir.path(), "list -O CP932 " + archive, &log), 0) << log;
    EXPECT_NE(log.find("日本語.txt"), std::string::npos) << log;
    ASSERT_EQ(Qv(dir.path(), "extract -O CP932 " + archive, &log), 0) << log;
    EXPECT_TRUE(fs::exists(dir.path() / "ｶﾀｶﾅ表.txt")) << log;
    EXPECT_EQ(Qv(dir.path(), "test -O no-such-page " + archive, &log), 2);
    EXPECT_NE(log.find("no code page 'no-such-page'"), std::string::npos) << log;
}

// Names a shell hands over are names: a file "-d" caught by a wildcard stops the command with
// nothing changed; "--" or "./-d" adds it.
TEST(QvarcUnix, AnOptionThatIsAlsoAFileIsNotGuessedAt) {
    ScratchDir dir;
    for (const char* name : {"a.txt", "b.txt", "-d", "-m"})
        qvtest::WriteFile(dir.file(name), std::string(name));
    std::string log;
    ASSERT_EQ(Qv(dir.path(), "add a.zip a.txt", &log), 0) << log;
    const auto before = qvtest::ReadFile(dir.file("a.zip"));
    for (const char* line : {"add a.zip *", "add a.zip -m b.txt", "extract a.zip -d",
                             "delete a.zip -d"}) {
        EXPECT_EQ(Qv(dir.path(), line, &log), 2) << line << "\n" << log;
        EXPECT_NE(log.find("is both the option"), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(qvtest::ReadFile(dir.file("a.zip")), before) << line;
        EXPECT_TRUE(fs::exists(dir.path() / "b.txt")) << line;
    }
    ASSERT_EQ(Qv(dir.path(), "add a.zip -- *", &log), 0) << log;
    EXPECT_NE(log.find("4 members"), std::string::npos) << log;
    ASSERT_EQ(Qv(dir.path(), "add a.zip ./-m", &log), 0) << log;
    EXPECT_TRUE(fs::exists(dir.path() / "-m"));
    // A delete says so.
    ASSERT_EQ(Qv(dir.path(), "add -d a.zip b.txt", &log), 0) << log;
    EXPECT_NE(log.find("1 deleted, 3 members"), std::string::npos) << log;
}

// A name that exists is that file alone: no wildcard, no letter case folded; names that are
// not UTF-8 are stored as their bytes, each its own member.
TEST(QvarcUnix, ExistingNamesAreTakenLiterally) {
    if (!qvtest::HaveTool("python3")) GTEST_SKIP();
    ScratchDir dir;
    for (const char* name : {"star*.txt", "starX.txt", "Case.txt", "case.txt", "CASE.TXT",
                             "br[a].txt", "bra.txt", "x\xff.txt", "x\xfe.txt"})
        qvtest::WriteFile(dir.file(name), std::string(name));
    std::string log;
    ASSERT_EQ(Qv(dir.path(), "add a.zip 'star*.txt' Case.txt 'br[a].txt' x*", &log), 0) << log;
    const std::string script = dir.file("names.py");
    qvtest::WriteFile(script, std::string(R"(import sys, zipfile
print(''.join(sorted(i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437').hex() +
    ' %d\n' % (i.flag_bits & 0x800) for i in zipfile.ZipFile(sys.argv[1]).infolist())), end='')
)"));
    std::string names;
    ASSERT_EQ(qvtest::RunCommand("python3 '" + script + "' '" + dir.file("a.zip") + "'", &names), 0);
    const auto hex = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out + " 0\n";
    };
    std::set<std::string> expected;
    for (const char* name : {"star*.txt", "Case.txt", "br[a].txt", "x\xfe.txt", "x\xff.txt"})
        expected.insert(hex(name));
    std::string joined;
    for (const std::string& line : expected) joined += line;
    EXPECT_EQ(names, joined);
}

// Ctrl-C during an addition: the archive as it was, no temporary file, exit status 130.
TEST(QvarcUnix, SigintCancelsAndLeavesTheArchiveAsItWas) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("small.txt"), std::string("small"));
    qvtest::WriteFile(dir.file("big.bin"), qvtest::RandomBytes(64 << 20, 7));
    std::string log;
    ASSERT_EQ(Qv(dir.path(), "add a.zip small.txt", &log), 0) << log;
    const auto before = qvtest::ReadFile(dir.file("a.zip"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::chdir(dir.path().c_str());
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 2);
        const std::string tool = Qvarc();
        ::execl(tool.c_str(), tool.c_str(), "add", "a.zip", "big.bin", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The signal comes while the file is compressed (a few hundred milliseconds at least).
    ::usleep(150000);
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(qvtest::ReadFile(dir.file("a.zip")), before);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("QVT", 0), 0u) << e.path();
}

// Reproducible archives: with SOURCE_DATE_EPOCH and --no-owner the same tree at other times
// (all later than the epoch) gives the same bytes.
TEST(QvarcUnix, SourceDateEpochAndNoOwnerGiveTheSameBytes) {
    ScratchDir dir;
    for (const char* side : {"a", "b"}) {
        const fs::path root = dir.path() / side;
        fs::create_directories(root / "src");
        qvtest::WriteFile((root / "src/f.txt").string(), std::string("same"));
        const time_t when = side[0] == 'a' ? 1700000000 : 1710000000;
        SetTime(root / "src/f.txt", when);
        SetTime(root / "src", when);
        std::string log;
        ASSERT_EQ(qvtest::RunCommand("cd '" + root.string() + "' && SOURCE_DATE_EPOCH=1600000000 " +
                                         Qvarc() + " add --no-owner out.zip src",
                                     &log),
                  0)
            << log;
    }
    const auto a = qvtest::ReadFile((dir.path() / "a/out.zip").string());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, qvtest::ReadFile((dir.path() / "b/out.zip").string()));
}

}  // namespace

#endif
