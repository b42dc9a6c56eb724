// Archiving with Unix attributes ("-.U"), through the exported calls: what Python's zipfile
// reads of each member (host, mode, extended time, name bytes), a round trip through Info-ZIP
// unzip and through our own extraction, names that differ only in case or are not UTF-8, a
// FIFO passed over, and SOURCE_DATE_EPOCH giving the same bytes from the same tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "qvarc32.h"
#include "test_support.h"

#ifndef _WIN32

namespace {

using qvtest::ScratchDir;
namespace fs = std::filesystem;

// Archiving works on paths relative to the current folder, as a tool passes them.
class CurrentDir {
public:
    explicit CurrentDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~CurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

void SetTime(const fs::path& p, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

struct Source {
    const char* name;
    mode_t mode;         // with the type bits; 0 for a FIFO (passed over)
    const char* target;  // links
};

// src/ with an executable, a read-only file, a private folder, a link and a dangling link,
// three names differing in case only, two names that are not UTF-8 and a FIFO; every entry
// dated at an odd second.
const Source kSources[] = {
    {"src/run.sh", S_IFREG | 0755, nullptr},
    {"src/ro.txt", S_IFREG | 0444, nullptr},
    {"src/private", S_IFDIR | 0700, nullptr},
    {"src/private/key", S_IFREG | 0600, nullptr},
    {"src/Case.txt", S_IFREG | 0644, nullptr},
    {"src/case.txt", S_IFREG | 0644, nullptr},
    {"src/CASE.TXT", S_IFREG | 0644, nullptr},
    {"src/x\xff.txt", S_IFREG | 0644, nullptr},
    {"src/x\xfe.txt", S_IFREG | 0644, nullptr},
    {"src/link", S_IFLNK | 0777, "run.sh"},
    {"src/dangling", S_IFLNK | 0777, "../nowhere"},
    {"src/fifo", 0, nullptr},
};
constexpr time_t kTime = 1600000001;

void MakeSources(const fs::path& root) {
    fs::create_directories(root / "src");
    for (const Source& s : kSources) {
        const fs::path p = root / s.name;
        if (s.mode == 0) {
            ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        } else if (S_ISLNK(s.mode)) {
            fs::create_symlink(s.target, p);
        } else if (S_ISDIR(s.mode)) {
            fs::create_directories(p);
            fs::permissions(p, static_cast<fs::perms>(s.mode & 07777));
        } else {
            qvtest::WriteFile(p.string(), std::string(s.name));
            fs::permissions(p, static_cast<fs::perms>(s.mode & 07777));
        }
    }
    for (const Source& s : kSources) SetTime(root / s.name, kTime);
    SetTime(root / "src", kTime);
}

// What Python's zipfile reads of each member: by the hex of its name bytes, "host mode time
// utf8" (time from the extended timestamp, "-" without one).
std::map<std::string, std::string> PythonView(const std::string& archive) {
    const std::string script = archive + ".py";
    qvtest::WriteFile(script, std::string(R"(import struct, sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    utf8 = i.flag_bits & 0x800
    raw = i.filename.encode('utf-8' if utf8 else 'cp437')
    t, e, p = '-', i.extra, 0
    while p + 4 <= len(e):
        hid, n = struct.unpack('<HH', e[p:p + 4])
        if hid == 0x5455 and e[p + 4] & 1:
            t = str(struct.unpack('<i', e[p + 5:p + 9])[0])
        p += 4 + n
    print(raw.hex(), i.create_system, oct(i.external_attr >> 16), t, 1 if utf8 else 0)
)"));
    std::string out;
    EXPECT_EQ(qvtest::RunCommand("python3 '" + script + "' '" + archive + "'", &out), 0) << out;
    std::map<std::string, std::string> view;
    std::istringstream lines(out);
    std::string name, rest;
    while (lines >> name && std::getline(lines, rest)) view[name] = rest.substr(1);
    return view;
}

std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string ModeText(mode_t mode) {
    std::ostringstream o;
    o << "0o" << std::oct << mode;
    return o.str();
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// The tree's entries as they came out below root: mode, time and link target.
// Info-ZIP unzip leaves links at the time it makes them (linkTimes false).
void ExpectTree(const fs::path& root, const char* who, bool linkTimes) {
    SCOPED_TRACE(who);
    for (const Source& s : kSources) {
        const fs::path p = root / s.name;
        // Names that are not UTF-8 are read back as code page 437, as Info-ZIP reads them.
        if (!IsAscii(s.name)) continue;
        struct stat st {};
        if (s.mode == 0) {
            EXPECT_NE(::lstat(p.c_str(), &st), 0) << s.name;
            continue;
        }
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << s.name;
        EXPECT_EQ(st.st_mode, s.mode) << s.name;
        if (linkTimes || !S_ISLNK(s.mode)) {
            EXPECT_EQ(st.st_mtime, kTime) << s.name;
        }
        if (s.target) {
            EXPECT_EQ(fs::read_symlink(p).string(), s.target);
        } else if (S_ISREG(s.mode)) {
            EXPECT_EQ(qvtest::ReadFile(p.string()).size(), std::string(s.name).size()) << s.name;
        }
    }
}

TEST(UnixArchiving, MembersCarryModesTimesLinksAndExactNames) {
    if (!qvtest::HaveTool("python3") || !qvtest::HaveTool("unzip")) GTEST_SKIP();
    ScratchDir dir;
    MakeSources(dir.path());
    const std::string archive = dir.file("unix.zip");
    std::vector<int16_t> notices;
    std::string noticeName;
    {
        CurrentDir here(dir.path());
        Qv4CPrintHook([](StatusBlock block) -> int16_t {
            if (block.kind == QV_STATUS_NOTICE && block.code == QV_W_SKIPPED)
                ::setenv("QV_TEST_PASSED_OVER", block.fileName, 1);
            return QV_ANSWER_OK;
        });
        Qv4SetCPrint(1);
        ::unsetenv("QV_TEST_PASSED_OVER");
        // Written with the rest, and said: the FIFO is missing.
        EXPECT_EQ(Qv4QZip(archive.c_str(), "src/*", "-r -n -wHS -.U"), QV_W_SKIPPED);
        Qv4SetCPrint(0);
        Qv4CPrintHook(nullptr);
    }
    const char* passedOver = std::getenv("QV_TEST_PASSED_OVER");
    ASSERT_NE(passedOver, nullptr);
    std::string shown(passedOver);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    EXPECT_EQ(shown, "src/fifo");

    const auto view = PythonView(archive);
    EXPECT_EQ(view.size(), std::size(kSources) - 1);  // every entry but the FIFO
    for (const Source& s : kSources) {
        if (s.mode == 0) continue;
        const std::string name = std::string(s.name) + (S_ISDIR(s.mode) ? "/" : "");
        const auto it = view.find(Hex(name));
        ASSERT_NE(it, view.end()) << name;
        // Host 3, the mode, the exact time, and no UTF-8 flag: these names are ASCII or not
        // UTF-8 at all, and are stored as their bytes.
        EXPECT_EQ(it->second, "3 " + ModeText(s.mode) + " " + std::to_string(kTime) + " 0")
            << name;
    }

    const fs::path byUnzip = dir.path() / "unzip";
    ASSERT_EQ(qvtest::RunCommand("cd '" + dir.path().string() + "' && unzip -q unix.zip -d unzip"),
              0);
    ExpectTree(byUnzip, "Info-ZIP unzip", false);
    const fs::path byUs = dir.path() / "ours";
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), byUs.string().c_str(), "*", "-d -.U"), QV_OK);
    ExpectTree(byUs, "our extraction", true);

    // Without the option nothing of this is stored: made on DOS, no extended time.
    const std::string plain = dir.file("plain.zip");
    {
        CurrentDir here(dir.path());
        ::remove((dir.path() / "src/fifo").c_str());
        EXPECT_EQ(Qv4QZip(plain.c_str(), "src/run.sh", "-n"), QV_OK);
    }
    const auto plainView = PythonView(plain);
    ASSERT_EQ(plainView.size(), 1u);
    EXPECT_EQ(plainView.begin()->second.substr(0, 2), "0 ");
    EXPECT_NE(plainView.begin()->second.find(" - "), std::string::npos);
}

// The same tree at different times, all later than SOURCE_DATE_EPOCH, gives the same bytes.
TEST(UnixArchiving, SourceDateEpochGivesTheSameBytes) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "a/src/sub");
    qvtest::WriteFile((dir.path() / "a/src/sub/f.txt").string(), std::string("same"));
    fs::create_symlink("sub/f.txt", dir.path() / "a/src/l");
    fs::create_directories(dir.path() / "b");
    fs::copy(dir.path() / "a/src", dir.path() / "b/src",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Different times, all later than the epoch: clamped to it, they agree.
    for (const char* p : {"src", "src/sub", "src/sub/f.txt", "src/l"}) {
        SetTime(dir.path() / "a" / p, 1700000000);
        SetTime(dir.path() / "b" / p, 1710000000);
    }
    ::setenv("SOURCE_DATE_EPOCH", "1600000000", 1);
    for (const char* side : {"a", "b"}) {
        CurrentDir here(dir.path() / side);
        EXPECT_EQ(Qv4QZip("out.zip", "src/*", "-r -n -.UN"), QV_OK);
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    const auto a = qvtest::ReadFile((dir.path() / "a/out.zip").string());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, qvtest::ReadFile((dir.path() / "b/out.zip").string()));
    // The clamped time is the epoch, and "-.UN" leaves the owner field out.
    const std::string text(a.begin(), a.end());
    EXPECT_EQ(text.find("ux"), std::string::npos);
    const std::string epoch("\x00\x10\x5e\x5f", 4);  // 1600000000 little-endian
    EXPECT_NE(text.find(std::string("UT\x05\x00\x01", 5) + epoch), std::string::npos);
}

}  // namespace

#endif
