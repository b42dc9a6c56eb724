// Adding files to archives through the public interface: new archives that every peer
// reads, existing archives whose members survive byte for byte, the update rules, the
// archive's date, and failures that leave the archive exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "os.h"
#include "private_extra.h"
#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"

#if defined(__linux__)
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

ResultCode Zip(const std::string& archive, const std::string& files, const std::string& options) {
    return Qv4QZip(archive.c_str(), files.c_str(), options.c_str());
}

// A small tree: text, binary, an empty file and a subdirectory.
void MakeTree(const ScratchDir& dir) {
    fs::create_directories(dir.path() / "src" / "sub");
    qvtest::WriteFile(dir.file("src/readme.txt"), qvtest::TextBytes(20000, 1));
    qvtest::WriteFile(dir.file("src/data.bin"), qvtest::RandomBytes(70000, 2));
    qvtest::WriteFile(dir.file("src/empty.txt"), Bytes{});
    qvtest::WriteFile(dir.file("src/sub/nested.txt"), qvtest::TextBytes(3000, 3));
    for (const char* f : {"src/readme.txt", "src/data.bin", "src/empty.txt", "src/sub/nested.txt"})
        SetTime(dir.file(f), 1262347200);  // 2010-01-01 12:00 UTC
}

TEST(ArchiveWriter, NewArchivesAreReadByEveryPeer) {
    ScratchDir dir;
    MakeTree(dir);
    struct {
        const char* options;
        const char* password;
    } cases[] = {{"-r -p -et", ""}, {"-r -p -ed0", ""}, {"-r -p -ed1", ""}, {"-r -p -ed", ""},
                 {"-r -p -ed3", ""}, {"-r -p -s/se cret/", "se cret"}, {"-r -p -et -s/pw/", "pw"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string zip = dir.file("new" + std::to_string(n++) + ".zip");
        ASSERT_EQ(Zip(zip, dir.file("src") + "/*", c.options), QV_OK) << c.options;
        const ZipView v = ParseZip(qvtest::ReadFile(zip));
        ASSERT_TRUE(v.ok) << c.options;
        EXPECT_EQ(v.members.size(), 5u) << c.options;  // four files and the directory SUB/
        EXPECT_TRUE(v.comment.empty());
        EXPECT_EQ(PeerFailures(zip, c.password), "") << c.options;
    }
}

// An old archive made by a peer, the password its members need (empty: none).
struct PeerArchive {
    std::string label;
    std::string make;  // a shell command run in the scratch directory; empty: a fixture
    std::string fixture;
    std::string password;
};

TEST(ArchiveWriter, PeerArchivesKeepEveryOldMemberByteForByte) {
    const std::vector<PeerArchive> archives = {
        {"Info-ZIP comments", "", "zip/made-infozip-comments.zip", ""},
        {"Info-ZIP pipe, stored", "", "zip/made-infozip-stream-stored-dd.zip", ""},
        {"Info-ZIP pipe, deflated", "", "zip/made-infozip-stream-deflate-dd.zip", ""},
        {"Info-ZIP pipe, Zip64 descriptor", "", "zip/made-infozip-stdin-zip64-dd.zip", ""},
        {"Info-ZIP encrypted", "", "zip/made-infozip-encrypted-deflate.zip", "secret"},
        {"Info-ZIP encrypted pipe", "", "zip/made-infozip-encrypted-stream-dd.zip", "secret"},
        {"jar", "", "zip/bla.jar", ""},
        {"extra fields and comments", "", "zip/extraDataLHandCDentryAndArchiveComments.zip", ""},
        {"descriptors, empty members", "", "zip/dataDescriptor.zip", ""},
        {"Unicode path extra", "", "zip/utf8-winzip-test.zip", ""},
        {"zip to a pipe, now", "zip -q -r - in | cat > peer.zip", "", ""},
        {"zip -e to a pipe, now", "zip -q -P pw -r - in | cat > peer.zip", "", "pw"},
        {"7-Zip", "7z a -tzip -bd peer.zip in >/dev/null", "", ""},
        {"bsdtar", "bsdtar --format zip -cf peer.zip in", "", ""},
        {"Python", "python3 -c \"import zipfile\nwith zipfile.ZipFile('peer.zip','w',"
                   "zipfile.ZIP_DEFLATED) as z:\n z.write('in/a.txt')\n z.writestr('s.txt','x'*999)\n"
                   " z.comment=b'py'\"",
         "", ""},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.label);
        ScratchDir dir;
        fs::create_directories(dir.path() / "in");
        qvtest::WriteFile(dir.file("in/a.txt"), qvtest::TextBytes(5000, 7));
        qvtest::WriteFile(dir.file("in/b.bin"), qvtest::RandomBytes(3000, 8));
        const std::string zip = dir.file("peer.zip");
        if (!a.make.empty()) {
            const std::string tool = a.make.substr(0, a.make.find(' '));
            if (!qvtest::HaveTool(tool)) continue;
            ASSERT_EQ(qvtest::RunCommand("cd '" + dir.path().string() + "' && " + a.make), 0);
        } else {
            fs::copy_file(qvtest::DataFile(a.fixture), zip);
        }
        const ZipView before = ParseZip(qvtest::ReadFile(zip));
        ASSERT_TRUE(before.ok);
        qvtest::WriteFile(dir.file("added.txt"), qvtest::TextBytes(4000, 9));
        ASSERT_EQ(Zip(zip, dir.file("added.txt"), ""), QV_OK);
        const ZipView after = ParseZip(qvtest::ReadFile(zip));
        ASSERT_TRUE(after.ok);
        ASSERT_EQ(after.members.size(), before.members.size() + 1);
        for (size_t i = 0; i < before.members.size(); ++i) {
            EXPECT_EQ(after.members[i].span, before.members[i].span) << before.members[i].name;
            EXPECT_EQ(after.members[i].central, before.members[i].central) << before.members[i].name;
        }
        EXPECT_EQ(after.comment, before.comment);
        // The peers read the old members (with their password) and the new one.
        if (a.password.empty()) {
            EXPECT_EQ(PeerFailures(zip), "");
        }
        if (qvtest::HaveTool("unzip") && !a.password.empty()) {
            std::string out;
            EXPECT_EQ(qvtest::RunCommand("unzip -tqq -P " + a.password + " '" + zip + "'", &out), 0)
                << out;
        }
    }
}

TEST(ArchiveWriter, UpdateFreshenAndMove) {
    ScratchDir dir;
    const std::string zip = dir.file("u.zip");
    auto file = [&](const char* name, int64_t time, uint32_t seed) {
        qvtest::WriteFile(dir.file(name), qvtest::TextBytes(500, seed));
        SetTime(dir.file(name), time);
    };
    const int64_t t0 = 1262347200, t1 = t0 + 3600;
    file("a.txt", t0, 1);
    file("b.txt", t0, 2);
    ASSERT_EQ(Zip(zip, dir.file("a.txt") + " " + dir.file("b.txt"), ""), QV_OK);
    const ZipView first = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(first.members.size(), 2u);

    // Unchanged files: update and freshen replace nothing, and the archive file is not
    // touched at all (the same file, its time as it was).
    SetTime(zip, 1000000000);
    const auto identity = [&]() -> uint64_t {
#if defined(__linux__)
        struct stat st = {};
        EXPECT_EQ(stat(zip.c_str(), &st), 0);
        return st.st_ino;
#else
        return 0;
#endif
    };
    const auto inode = identity();
    const Bytes bytes = qvtest::ReadFile(zip);
    for (const char* options : {"-u", "-f"}) {
        ASSERT_EQ(Zip(zip, dir.file("*.txt"), options), QV_OK) << options;
        EXPECT_EQ(qvtest::ReadFile(zip), bytes) << options;
        EXPECT_EQ(GetTime(zip), 1000000000) << options;
        EXPECT_EQ(identity(), inode) << options;
    }
    // Asked to, the date is still set from the newest member.
    ASSERT_EQ(Zip(zip, dir.file("*.txt"), "-u -o"), QV_OK);
    EXPECT_LE(std::llabs(GetTime(zip) - t0), 2);
    EXPECT_EQ(identity(), inode);
    // A newer b.txt and a new c.txt: freshen replaces b only; update also adds c.
    file("b.txt", t1, 3);
    file("c.txt", t1, 4);
    ASSERT_EQ(Zip(zip, dir.file("*.txt"), "-f"), QV_OK);
    ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(v.members.size(), 2u);
    EXPECT_EQ(v.members[0].span, first.members[0].span);
    EXPECT_NE(v.members[1].span, first.members[1].span);
    EXPECT_EQ(v.members[1].date, first.members[1].date);
    EXPECT_GT(v.members[1].time, first.members[1].time);
    ASSERT_EQ(Zip(zip, dir.file("*.txt"), "-u"), QV_OK);
    v = ParseZip(qvtest::ReadFile(zip));
    EXPECT_EQ(v.members.size(), 3u);
    // Without options a file always replaces its member.
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), ""), QV_OK);
    EXPECT_EQ(ParseZip(qvtest::ReadFile(zip)).members.size(), 3u);

    // Move: files written into the archive are deleted; a kept member's file is not.
    file("d.txt", t1, 5);
    ASSERT_EQ(Zip(zip, dir.file("*.txt"), "-u -m"), QV_OK);
    EXPECT_FALSE(fs::exists(dir.file("d.txt")));
    EXPECT_TRUE(fs::exists(dir.file("a.txt")));
    EXPECT_EQ(ParseZip(qvtest::ReadFile(zip)).members.size(), 4u);
    EXPECT_EQ(PeerFailures(zip), "");
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// Folder entries are matched with their folders like files with theirs: adding a tree
// again, or updating it, keeps one entry per folder.
TEST(ArchiveWriter, ReaddingATreeKeepsOneEntryPerFolder) {
    ScratchDir dir;
    const std::string zip = dir.file("tree.zip");
    fs::create_directories(dir.path() / "src" / "sub");
    qvtest::WriteFile(dir.file("src/a.txt"), std::string("a"));
    qvtest::WriteFile(dir.file("src/sub/b.txt"), std::string("b"));
    for (const char* options : {"-r -p", "-r -p", "-r -p -u", "-r -p -f"})
        ASSERT_EQ(Zip(zip, dir.file("src") + "/*", options), QV_OK) << options;
    const std::vector<std::string> names = Names(ParseZip(qvtest::ReadFile(zip)));
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "SUB/", "SUB/B.TXT"}));
}

TEST(ArchiveWriter, ArchiveDateOptions) {
    ScratchDir dir;
    const std::string zip = dir.file("d.zip");
    qvtest::WriteFile(dir.file("old.txt"), std::string("old"));
    qvtest::WriteFile(dir.file("new.txt"), std::string("new"));
    SetTime(dir.file("old.txt"), 1262347200);  // 2010-01-01 12:00 UTC
    SetTime(dir.file("new.txt"), 1293883200);  // 2011-01-01 12:00 UTC
    ASSERT_EQ(Zip(zip, dir.file("*.txt"), ""), QV_OK);
    const int64_t made = GetTime(zip);
    EXPECT_GT(made, 1293883200 + 86400);  // the time of writing

    // "-o" without files: the archive takes its newest member's time (DOS: 2 s steps).
    ASSERT_EQ(Zip(zip, "", "-o"), QV_OK);
    EXPECT_LE(std::llabs(GetTime(zip) - 1293883200), 2);
    // "-k" keeps the archive's time across a change; "-o" with files sets the newest.
    SetTime(zip, 1000000000);
    qvtest::WriteFile(dir.file("more.txt"), std::string("more"));
    SetTime(dir.file("more.txt"), 1262347200);
    ASSERT_EQ(Zip(zip, dir.file("more.txt"), "-k"), QV_OK);
    EXPECT_LE(std::llabs(GetTime(zip) - 1000000000), 2);
    ASSERT_EQ(Zip(zip, dir.file("more.txt"), "-o"), QV_OK);
    EXPECT_LE(std::llabs(GetTime(zip) - 1293883200), 2);
    EXPECT_EQ(ParseZip(qvtest::ReadFile(zip)).members.size(), 3u);
}

// The short (8.3) alias of the first entry `pattern` finds, as the directory search reports
// it; empty when the system gives it none (or nothing is found, which the test then sees).
std::string ShortAlias(const std::string& pattern) {
    qv::os::FindData found;
    const qv::os::FindHandle search = qv::os::FindFirstFile(pattern, &found);
    if (search == qv::os::kInvalidFind) {
        ADD_FAILURE() << "nothing found: " << pattern;
        return {};
    }
    qv::os::FindClose(search);
    return found.shortName;
}

TEST(ArchiveWriter, FailuresLeaveTheArchiveAsItWas) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("a.txt"), qvtest::TextBytes(3000, 1));
    qvtest::WriteFile(dir.file("b.txt"), qvtest::TextBytes(3000, 2));
    const std::string zip = dir.file("f.zip");
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), ""), QV_OK);
    const Bytes good = qvtest::ReadFile(zip);
    // A directory record that is not one: the damaged archive is not rebuilt.
    Bytes damaged = good;
    const ZipView v = ParseZip(good);
    damaged[v.dirOffset] = 'X';
    // A member name of 256 characters: a directory of 250 and a file of 5 below it.
    const std::string deep = std::string(250, 'd');
    fs::create_directories(dir.path() / "long" / deep);
    qvtest::WriteFile(dir.file("long/" + deep + "/x.txt"), std::string("x"));
    qvtest::WriteFile(dir.file("long/" + deep + "/y.tx"), std::string("y"));
    struct {
        const char* label;
        Bytes archive;
        std::string files;
        std::string options;
        ResultCode result;
    } cases[] = {
        {"damaged directory", damaged, dir.file("b.txt"), "", QV_E_NO_DIRECTORY},
        {"no end record", Bytes(good.begin(), good.end() - 4), dir.file("b.txt"), "",
         QV_E_NO_DIRECTORY},
        {"nothing matches", good, dir.file("none*.txt"), "", QV_E_NOTHING},
        {"no files, no -o", good, "", "", QV_E_NOTHING_NAMED},
        {"delete matching no member", good, "B.TXT", "-d", QV_E_NOTHING},
        {"bad option", good, dir.file("b.txt"), "-q", QV_E_OPTIONS},
        {"name of 256", good, dir.file("long") + "/*", "-r -p", QV_E_TOO_LONG},
    };
    // Where the system gives the long folder a short alias, the name stored is the alias's
    // (no option asks for long names): no name is too long then.
    const bool aliased = !ShortAlias(dir.file("long/d*")).empty();
    for (const auto& c : cases) {
        if (aliased && c.result == QV_E_TOO_LONG) continue;
        qvtest::WriteFile(zip, c.archive);
        EXPECT_EQ(Zip(zip, c.files, c.options), c.result) << c.label;
        EXPECT_EQ(qvtest::ReadFile(zip), c.archive) << c.label;
        EXPECT_TRUE(Leftovers(dir.path()).empty()) << c.label;
    }
    // A 255-character name is still taken.
    fs::remove(dir.file("long/" + deep + "/x.txt"));
    qvtest::WriteFile(zip, good);
    EXPECT_EQ(Zip(zip, dir.file("long") + "/*", "-r -p"), QV_OK);

    // A file that vanishes while the archive is being written: its code, the archive as it was.
    // One thread, so that b.txt is surely not read before a.txt's progress is reported (with
    // workers it may already be encoded, and then it is in the archive).
    qvtest::WriteFile(zip, good);
    {
        Qv4SetThreads(1);
        StatusHook hook([&](const StatusBlock&) { fs::remove(dir.file("b.txt")); });
        EXPECT_EQ(Zip(zip, dir.file("a.txt") + " " + dir.file("b.txt"), ""), QV_E_FILE);
        Qv4SetThreads(0);
    }
    EXPECT_EQ(qvtest::ReadFile(zip), good);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    // Freshening an empty (new) archive: nothing to do, and no archive is left behind.
    EXPECT_EQ(Zip(dir.file("fresh.zip"), dir.file("a.txt"), "-f"), QV_E_NOTHING);
    EXPECT_FALSE(fs::exists(dir.file("fresh.zip")));
}

#if defined(__linux__)
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}
#endif

TEST(ArchiveWriter, TheHostsHandleStaysValid) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("a.txt"), std::string("alpha"));
    qvtest::WriteFile(dir.file("b.txt"), std::string("beta"));
#if defined(__linux__)
    const int descriptors = OpenDescriptors();
#endif
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(dir.file("h.zip").c_str(), QV_OPEN_CHOOSE, &h), QV_OK);
    ArchiveHandle copy = h;
    ASSERT_EQ(Qv4Zip(&h, dir.file("a.txt").c_str(), nullptr, ""), QV_OK);
    ASSERT_EQ(Qv4Zip(&h, dir.file("b.txt").c_str(), nullptr, ""), QV_OK);
#if !defined(_WIN32)
    // The value the host kept names the new archive (the descriptor was reused).
    EXPECT_EQ(h, copy);
#endif
    uint16_t count = 0;
    EXPECT_EQ(Qv4ZipCount(h, &count), QV_OK);
    EXPECT_EQ(count, 2);
    char name[QV_NAME_BUFFER_SIZE];
    DirectoryRecord record;
    EXPECT_EQ(Qv4ZipFindFirst(h, &record, name, nullptr, 0, nullptr, 0), QV_OK);
    Qv4ZipClose(&h);
    (void)copy;
#if defined(__linux__)
    EXPECT_EQ(OpenDescriptors(), descriptors);
#endif
    EXPECT_EQ(PeerFailures(dir.file("h.zip")), "");
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(ArchiveWriter, SameFilesAndTimesGiveTheSameBytes) {
    ScratchDir one, two;
    MakeTree(one);
    MakeTree(two);
    for (const char* options : {"-r -p -et", "-r -p -ed2", "-r -p -ed3"}) {
        ASSERT_EQ(Zip(one.file("r.zip"), one.file("src") + "/*", options), QV_OK);
        ASSERT_EQ(Zip(two.file("r.zip"), two.file("src") + "/*", options), QV_OK);
        EXPECT_EQ(qvtest::ReadFile(one.file("r.zip")), qvtest::ReadFile(two.file("r.zip")))
            << options;
        fs::remove(one.file("r.zip"));
        fs::remove(two.file("r.zip"));
    }
}

// One stored member with an extra field, as a whole archive.
Bytes OneMemberZip(const std::string& name, const std::string& extra, const std::string& data) {
    using qvtest::Put16;
    using qvtest::Put32;
    using qvtest::PutText;
    const uint32_t crc = ~QvCrc32A(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu);
    const uint16_t date = (30 << 9) | (1 << 5) | 1;  // 2010-01-01
    Bytes z;
    Put32(z, 0x04034B50), Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0), Put16(z, date);
    Put32(z, crc), Put32(z, data.size()), Put32(z, data.size());
    Put16(z, name.size()), Put16(z, extra.size());
    PutText(z, name), PutText(z, extra), PutText(z, data);
    const uint32_t dir = static_cast<uint32_t>(z.size());
    Put32(z, 0x02014B50), Put16(z, 20), Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0);
    Put16(z, date), Put32(z, crc), Put32(z, data.size()), Put32(z, data.size());
    Put16(z, name.size()), Put16(z, extra.size()), Put16(z, 0), Put16(z, 0), Put16(z, 0);
    Put32(z, 0x20), Put32(z, 0);
    PutText(z, name), PutText(z, extra);
    const uint32_t dirSize = static_cast<uint32_t>(z.size()) - dir;
    Put32(z, 0x06054B50), Put16(z, 0), Put16(z, 0), Put16(z, 1), Put16(z, 1);
    Put32(z, dirSize), Put32(z, dir), Put16(z, 0);
    return z;
}

TEST(ArchiveWriter, WithLongNamesMembersAreKnownByTheirLongNames) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("long name.txt"), std::string("a newer text"));
    const std::string zip = dir.file("ln.zip");
    const Bytes original = OneMemberZip("LONGNA~1.TXT", *qv::MakeLongNameBlock("long name.txt"), "old");
    // With "-.L" the file replaces the member that carries its long name ...
    qvtest::WriteFile(zip, original);
    ASSERT_EQ(Zip(zip, "\"" + dir.file("long name.txt") + "\"", "-.L"), QV_OK);
    ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(v.members.size(), 1u);
    EXPECT_EQ(v.members[0].uncompressedSize, 12u);
    // ... and with "-u" the newer file still does, while an older one leaves it alone.
    qvtest::WriteFile(zip, original);
    SetTime(dir.file("long name.txt"), 946728000);  // 2000-01-01: older than the member
    ASSERT_EQ(Zip(zip, "\"" + dir.file("long name.txt") + "\"", "-.L -u"), QV_OK);
    EXPECT_EQ(qvtest::ReadFile(zip), original);
    // Without long names the member is known by its stored name, and the file (named by its
    // long name) by its short alias where the system gives it one: it replaces the member of
    // that name, or comes in beside it.
    std::string alias = ShortAlias(dir.file("long name.txt"));
    if (alias.empty()) alias = "LONG NAME.TXT";
    std::vector<std::string> expected{"LONGNA~1.TXT"};
    if (alias != expected[0]) expected.push_back(alias);
    ASSERT_EQ(Zip(zip, "\"" + dir.file("long name.txt") + "\"", ""), QV_OK);
    v = ParseZip(qvtest::ReadFile(zip));
    EXPECT_EQ(Names(v), expected);
}

// A drive whose label the test sets.
class LabelledDrive final : public qv::os::VolumeService {
public:
    LabelledDrive() { qv::os::SetVolumeService(this); }
    ~LabelledDrive() override { qv::os::SetVolumeService(nullptr); }
    std::string label;
    uint32_t DriveType(std::string_view) override { return qv::os::kDriveFixed; }
    bool FreeSpace(std::string_view, uint64_t* bytes) override {
        *bytes = 1u << 30;
        return true;
    }
    bool GetLabel(std::string_view, std::string* out) override {
        *out = label;
        return true;
    }
    bool SetLabel(std::string_view, std::string_view) override { return false; }
};

TEST(ArchiveWriter, VolumeLabelReplacesTheOldOne) {
    ScratchDir dir;
    LabelledDrive drive;
    qvtest::WriteFile(dir.file("a.txt"), std::string("alpha"));
    const std::string zip = dir.file("l.zip");
    drive.label = "BACKUP";
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), "-$"), QV_OK);
    ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(Names(v), (std::vector<std::string>{"A.TXT", "BACKUP"}));
    EXPECT_EQ(Get32(v.members[1].central, 38), 0x08u);  // external attributes: a label
    EXPECT_EQ(v.members[1].compressedSize, 0u);
    // A new label replaces the old entry; an empty one only drops it.
    drive.label = "MONDAY";
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), "-$"), QV_OK);
    EXPECT_EQ(Names(ParseZip(qvtest::ReadFile(zip))), (std::vector<std::string>{"A.TXT", "MONDAY"}));
    drive.label = "";
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), "-$"), QV_OK);
    EXPECT_EQ(Names(ParseZip(qvtest::ReadFile(zip))), (std::vector<std::string>{"A.TXT"}));
    // Without "-$" a label entry is a member like any other.
    drive.label = "KEPT";
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), "-$"), QV_OK);
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), ""), QV_OK);
    EXPECT_EQ(Names(ParseZip(qvtest::ReadFile(zip))), (std::vector<std::string>{"A.TXT", "KEPT"}));
}

#if !defined(_WIN32)
TEST(ArchiveWriter, ReplacedArchiveKeepsItsPermissions) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("a.txt"), std::string("alpha"));
    const std::string zip = dir.file("p.zip");
    ASSERT_EQ(Zip(zip, dir.file("a.txt"), ""), QV_OK);
    for (auto perms : {fs::perms::owner_read | fs::perms::owner_write,
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read}) {
        fs::permissions(zip, perms);
        ASSERT_EQ(Zip(zip, dir.file("a.txt"), ""), QV_OK);
        EXPECT_EQ(fs::status(zip).permissions() & fs::perms::all, perms);
    }
}
#endif

#if defined(__linux__)
// Two processes adding different files to one archive at once, twenty times each: every file
// ends up a member (each change takes its turn and builds on what the other wrote).
TEST(ArchiveWriter, ConcurrentWritersLoseNoMember) {
    ScratchDir dir;
    for (int i = 1; i <= 20; ++i) {
        qvtest::WriteFile(dir.file("a" + std::to_string(i) + ".txt"), "a" + std::to_string(i));
        qvtest::WriteFile(dir.file("b" + std::to_string(i) + ".txt"), "b" + std::to_string(i));
    }
    auto loop = [&](const char* prefix) {
        return std::string("(for i in $(seq 1 20); do '" QV_QVARC_TOOL "' add -q c.zip ") +
               prefix + "$i.txt >/dev/null 2>&1 || echo failed; done)";
    };
    std::string out;
    ASSERT_EQ(qvtest::RunCommand("cd '" + dir.path().string() + "' && " + loop("a") + " & " +
                                     "cd '" + dir.path().string() + "' && " + loop("b") +
                                     " & wait",
                                 &out),
              0);
    EXPECT_EQ(out, "");
    const ZipView v = ParseZip(qvtest::ReadFile(dir.file("c.zip")));
    EXPECT_EQ(v.members.size(), 40u);
    EXPECT_EQ(PeerFailures(dir.file("c.zip")), "");
    EXPECT_TRUE(Leftovers(dir.path()).empty());
}
#endif

#if defined(__linux__)
// What the walk cannot take is named in a notice and counted, and the rest is written: folders
// without read or without search permission (as an ordinary user: root reads them all), and
// without Unix attributes, where links are followed, links that lead nowhere or round in a
// loop and FIFOs. The run then ends with -8.
TEST(ArchiveWriter, WhatTheWalkCannotReadIsNamedAndTheRestWritten) {
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    fs::create_directories(dir.path() / "src");
    qvtest::WriteFile(dir.file("src/ok.txt"), std::string("ok"));
    for (const auto& [folder, mode] : {std::pair{"noread", 0300}, std::pair{"nosearch", 0600}}) {
        fs::create_directories(dir.path() / "src" / folder);
        qvtest::WriteFile(dir.file(std::string("src/") + folder + "/inside.txt"), std::string("x"));
        ::chmod((dir.path() / "src" / folder).c_str(), mode);
    }
    fs::create_symlink("nowhere", dir.path() / "src/dangling");
    fs::create_symlink("loop", dir.path() / "src/loop");
    ASSERT_EQ(::mkfifo(dir.file("src/fifo").c_str(), 0644), 0);
    fs::permissions(dir.path() / "src", fs::perms::all);

    struct Case {
        const char* options;
        const char* notices;  // name:code in the order the walk meets them
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"-r -p", "dangling:-8 fifo:-8 loop:-8 noread:105 nosearch:105",
         {"NOREAD/", "NOSEARCH/", "OK.TXT"}},
        {"-r -p -.U", "fifo:-8 noread:105 nosearch:105",
         {"dangling", "loop", "noread/", "nosearch/", "ok.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string archive = dir.file("walk" + std::to_string(n) + ".zip");
        const std::string report = dir.file("report" + std::to_string(n++));
        // Run as an ordinary user, in a child process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
            static std::string seen;
            Qv4CPrintHook([](StatusBlock block) -> int16_t {
                if (block.kind != QV_STATUS_NOTICE) return QV_ANSWER_OK;
                std::string name(block.fileName);
                while (!name.empty() && (name.back() == '\\' || name.back() == '/'))
                    name.pop_back();
                name = name.substr(name.find_last_of("\\/") + 1);
                seen += (seen.empty() ? "" : " ") + name + ":" + std::to_string(block.code);
                return QV_ANSWER_OK;
            });
            Qv4SetCPrint(1);
            const ResultCode r =
                Qv4QZip(archive.c_str(), (dir.file("src") + "/*").c_str(), c.options);
            std::ofstream(report) << r << "\n" << seen << "\n";
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::ifstream in(report);
        std::string result, notices;
        std::getline(in, result);
        std::getline(in, notices);
        EXPECT_EQ(result, "-8");
        EXPECT_EQ(notices, c.notices);
        std::vector<std::string> names;
        for (const auto& m : ParseZip(qvtest::ReadFile(archive)).members) names.push_back(m.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.members);
    }
    for (const char* folder : {"src/noread", "src/nosearch"})
        fs::permissions(dir.path() / folder, fs::perms::owner_all);
}
#endif

#if defined(__linux__)
// A process killed while it adds (here: once it has its staged file open, named or not, while
// it compresses a file large enough to take a while) leaves no staged file behind, neither beside the
// archive nor in the temporary folder, and the archive as it was.
TEST(ArchiveWriter, AKilledAddLeavesNoStagedFiles) {
    ScratchDir dir;
    const fs::path temp = dir.path() / "tmp";
    fs::create_directory(temp);
    qvtest::WriteFile(dir.file("a.txt"), std::string("kept"));
    ASSERT_EQ(Zip(dir.file("old.zip"), dir.file("a.txt"), ""), QV_OK);
    const Bytes old = qvtest::ReadFile(dir.file("old.zip"));
    ASSERT_EQ(qvtest::RunCommand("head -c 96000000 /dev/urandom > '" + dir.file("big") + "'"), 0);
    for (const char* threads : {"-j 1", "-j 2"}) {
        for (const char* archive : {"old.zip", "new.zip"}) {
            SCOPED_TRACE(std::string(threads) + " " + archive);
            const std::string command =
                "cd '" + dir.path().string() + "' && { TMPDIR='" + temp.string() +
                "' '" QV_QVARC_TOOL "' add --dos -q -ed3 " + threads + " " + archive +
                " a.txt big >/dev/null 2>&1 & pid=$!; i=0; "
                "until ls -l /proc/$pid/fd 2>/dev/null | grep -q -e QVT -e deleted || "
                "[ $i -ge 2000 ]; do i=$((i+1)); "
                "sleep 0.005; done; [ $i -lt 2000 ] && echo staged; kill -9 $pid; wait $pid; }";
            std::string out;
            EXPECT_NE(qvtest::RunCommand(command, &out), 0);
            EXPECT_EQ(out.rfind("staged\n", 0), 0u) << out;  // killed while it worked
            EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
            EXPECT_EQ(Leftovers(temp), std::vector<std::string>{});
            EXPECT_EQ(qvtest::ReadFile(dir.file("old.zip")), old);
            // Opening a new archive makes its (empty) file, as the interface always has.
            if (fs::exists(dir.file("new.zip"))) {
                EXPECT_EQ(fs::file_size(dir.file("new.zip")), 0u);
            }
        }
    }
}
#endif

}  // namespace
