// Encoding new members on several threads: the archive is the same byte for byte whatever
// the number of threads, the host hears of the members in order, a cancel in the middle
// leaves the archive as it was, and members too large for the memory budget pass through
// temporary files that do not outlive the call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encode_queue.h"
#include "member_encoder.h"
#include "staged_archive.h"
#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "traditional_cipher.h"
#include "writer_harness.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

// The thread setting for the length of a test.
class Threads {
public:
    explicit Threads(int count) { Qv4SetThreads(count); }
    ~Threads() { Qv4SetThreads(0); }
};

// Temporary files of the library go to `dir` for the length of a test, so a test can see
// that none is left behind.
class TempDirectory {
public:
    explicit TempDirectory(const std::string& dir) {
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            saved_.push_back(old ? old : "");
            Set(name, dir);
        }
    }
    ~TempDirectory() {
        for (size_t i = 0; i < std::size(kNames); ++i) Set(kNames[i], saved_[i]);
    }

private:
    static constexpr const char* kNames[] = {"TMPDIR", "TMP", "TEMP"};
    static void Set(const char* name, const std::string& value) {
#ifdef _WIN32
        _putenv_s(name, value.c_str());
#else
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
#endif
    }
    std::vector<std::string> saved_;
};

constexpr int64_t kTime = 1262347200;  // 2010-01-01 12:00 UTC

void Put(const std::string& path, const Bytes& data, int64_t time = kTime) {
    fs::create_directories(fs::path(path).parent_path());
    qvtest::WriteFile(path, data);
    SetTime(path, time);
}

// Folders become members with their own times: fixed, like the files'.
void FixFolderTimes(const std::string& root, int64_t time = kTime) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory()) SetTime(e.path().string(), time);
}

// A tree like the ones hosts add: many small files of every kind, a few larger ones, empty
// files and folders, long names, and files too short to deflate.
void MakeTree(const std::string& root, size_t largeSize = 300000) {
    fs::remove_all(root);
    for (uint32_t i = 0; i < 240; ++i) {
        const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "docs/" : "A long folder name/");
        const std::string name = root + "/" + folder +
                                 (i % 4 == 0 ? "a rather long file name " : "f") +
                                 std::to_string(i) + (i % 2 ? ".txt" : ".bin");
        const size_t size = (i * 7919u) % 5000u;
        Put(name, i % 5 == 0 ? qvtest::RandomBytes(size, i) : qvtest::TextBytes(size, i));
    }
    Put(root + "/tiny.txt", Bytes{'a', 'b', 'c', 'd', 'e'});
    Put(root + "/empty.txt", Bytes{});
    fs::create_directories(root + "/empty folder");
    Put(root + "/large.txt", qvtest::TextBytes(largeSize, 1000));
    Put(root + "/large.bin", qvtest::RandomBytes(200000, 1001));
    Put(root + "/docs/mixed.dat", qvtest::TextBytes(150000, 1002));
    FixFolderTimes(root);
}

// Newer versions of some files and a few new ones, for update and freshen.
void ChangeTree(const std::string& root) {
    const int64_t later = kTime + 86400;
    Put(root + "/f1.txt", qvtest::TextBytes(4000, 2000), later);
    Put(root + "/docs/f10.bin", qvtest::TextBytes(100, 2001), later);
    Put(root + "/large.txt", qvtest::TextBytes(310000, 2002), later);
    Put(root + "/new one.txt", qvtest::TextBytes(9000, 2003), later);
    Put(root + "/docs/new.bin", qvtest::RandomBytes(70000, 2004), later);
    FixFolderTimes(root, later);
}

struct Case {
    const char* label;
    const char* first;   // options of a call that makes the archive first; null for none
    const char* second;  // options of the call compared
    const char* password;
};

// Runs a case from scratch with `threads` threads: the archive's bytes.
Bytes RunCase(const ScratchDir& dir, const Case& c, int threads) {
    const std::string tree = dir.file("tree");
    const std::string zip = dir.file("out.zip");
    fs::remove(zip);
    MakeTree(tree);
    const std::string files = tree + "/*";
    if (c.first) {
        // The first archive always comes from one thread: only the second call is compared.
        Threads one(1);
        EXPECT_EQ(Qv4QZip(zip.c_str(), files.c_str(), c.first), QV_OK) << c.label;
        ChangeTree(tree);
    }
    Threads many(threads);
    EXPECT_EQ(Qv4QZip(zip.c_str(), files.c_str(), c.second), QV_OK) << c.label << " " << threads;
    return qvtest::ReadFile(zip);
}

// Encrypted members differ in their header's random bytes from run to run; everything else
// (records, headers, and the data once decrypted) must be the same.
void ExpectSameArchive(const Bytes& one, const Bytes& many, const Case& c, int threads) {
    if (!*c.password) {
        EXPECT_TRUE(one == many) << c.label << ": " << threads << " threads differ from one";
        return;
    }
    const ZipView a = ParseZip(one), b = ParseZip(many);
    ASSERT_TRUE(a.ok && b.ok) << c.label;
    ASSERT_EQ(a.members.size(), b.members.size()) << c.label;
    EXPECT_EQ(a.dirOffset, b.dirOffset) << c.label;
    for (size_t i = 0; i < a.members.size(); ++i) {
        const ZipMember& x = a.members[i];
        const ZipMember& y = b.members[i];
        EXPECT_EQ(x.central, y.central) << c.label << " " << x.name;
        EXPECT_EQ(x.localOffset, y.localOffset) << c.label << " " << x.name;
        ASSERT_EQ(x.span.size(), y.span.size()) << c.label << " " << x.name;
        const size_t header = 30u + Get16(x.span, 26) + Get16(x.span, 28);
        ASSERT_EQ(Bytes(x.span.begin(), x.span.begin() + header),
                  Bytes(y.span.begin(), y.span.begin() + header))
            << c.label << " " << x.name;
        auto plain = [&](const ZipMember& m) {
            Bytes data(m.span.begin() + header, m.span.begin() + header + m.compressedSize);
            if (m.flags & 1) {
                qv::cipher::CipherKeys keys;
                qv::cipher::InitKeys(keys, reinterpret_cast<const uint8_t*>(c.password),
                                     std::strlen(c.password));
                qv::cipher::DecryptData(keys, data.data(), data.size());
                data.erase(data.begin(), data.begin() + 12);  // the encryption header
            }
            return data;
        };
        EXPECT_TRUE(plain(x) == plain(y)) << c.label << " " << x.name;
    }
}

TEST(ParallelWriter, ArchivesAreTheSameWhateverTheThreadCount) {
    ScratchDir dir;
    const Case cases[] = {
        {"stored", nullptr, "-r -p -et", ""},
        {"fastest", nullptr, "-r -p -ed0", ""},
        {"level 1", nullptr, "-r -p -ed1", ""},
        {"default level", nullptr, "-r -p", ""},
        {"smallest", nullptr, "-r -p -ed3", ""},
        {"long names", nullptr, "-r -p -.L", ""},
        {"long names as they are", nullptr, "-r -p -.LR", ""},
        {"version blocks", nullptr, "-r -p -.V -ed3", ""},
        {"password", nullptr, "-r -p -s/se cret/", "se cret"},
        {"password, stored", nullptr, "-r -p -et -s/pw/", "pw"},
        {"update", "-r -p", "-r -p -u", ""},
        {"freshen", "-r -p -ed3", "-r -p -f -ed3", ""},
        {"replace all", "-r -p -.L", "-r -p -.L", ""},
        {"move", nullptr, "-r -p -m", ""},
        {"update and move", "-r -p", "-r -p -u -m", ""},
        {"update with a password", "-r -p -s/pw/", "-r -p -u -s/pw/", "pw"},
    };
    for (const Case& c : cases) {
        const Bytes one = RunCase(dir, c, 1);
        const ZipView v = ParseZip(one);
        ASSERT_TRUE(v.ok) << c.label;
        EXPECT_GT(v.members.size(), 200u) << c.label;
        for (int threads : {2, 3, 8}) ExpectSameArchive(one, RunCase(dir, c, threads), c, threads);
    }
    EXPECT_EQ(PeerFailures(dir.file("out.zip"), "pw"), "");
}

// What the host saw of one member: its name, the first and last bytes reported, the total.
struct Shown {
    std::string name;
    uint32_t first = 0, last = 0, total = 0;
    bool rising = true;  // no report went back
    bool operator==(const Shown& o) const {
        return name == o.name && first == o.first && last == o.last && total == o.total;
    }
};

std::vector<Shown> WatchProgress(const ScratchDir& dir, int threads) {
    std::vector<Shown> shown;
    const std::string zip = dir.file("watched.zip");
    fs::remove(zip);
    Threads setting(threads);
    StatusHook hook([&](const StatusBlock& b) {
        const std::string name = b.fileName;
        if (shown.empty() || shown.back().name != name) {
            shown.push_back({name, b.processedSize, b.processedSize, b.totalSize, true});
            return;
        }
        Shown& s = shown.back();
        s.rising = s.rising && b.processedSize >= s.last && b.totalSize == s.total;
        s.last = b.processedSize;
    });
    EXPECT_EQ(Qv4QZip(zip.c_str(), (dir.file("tree") + "/*").c_str(), "-r -p"), QV_OK);
    return shown;
}

TEST(ParallelWriter, TheHostHearsOfEveryMemberInOrder) {
    ScratchDir dir;
    // A file of several chunks, so that progress has steps between the first and the last.
    MakeTree(dir.file("tree"), 3000000);
    const std::vector<Shown> one = WatchProgress(dir, 1);
    ASSERT_GT(one.size(), 200u);
    for (const Shown& s : one) {
        EXPECT_EQ(s.first, 0u) << s.name;
        EXPECT_EQ(s.last, s.total) << s.name;
    }
    // Intermediate reports depend on timing; the order, the names, and each member's first
    // and last report do not. With workers the host sees each member's count only grow
    // (alone, the encoder starts again from 0 when it falls back to storing).
    for (int threads : {2, 4}) {
        const std::vector<Shown> many = WatchProgress(dir, threads);
        EXPECT_TRUE(many == one) << threads;
        for (const Shown& s : many) EXPECT_TRUE(s.rising) << threads << " " << s.name;
    }
}

TEST(ParallelWriter, CancelLeavesTheArchiveAsItWas) {
    ScratchDir dir;
    const TempDirectory temp(dir.path().string());
    const std::string tree = dir.file("tree");
    MakeTree(tree);
    // Larger than a quarter of the memory budget: encoded through a file of its own.
    Put(tree + "/huge.txt", qvtest::TextBytes(17u << 20, 3000));
    const std::string zip = dir.file("c.zip");
    {
        Threads one(1);
        ASSERT_EQ(Qv4QZip(zip.c_str(), (dir.file("tree") + "/tiny.txt").c_str(), ""), QV_OK);
    }
    const Bytes before = qvtest::ReadFile(zip);
    for (int threads : {2, 4}) {
        for (int at : {1, 2, 50, 230}) {
            Threads setting(threads);
            int reports = 0;
            StatusHook hook([&](const StatusBlock&) {
                if (++reports == at) Qv4Cancel();
            });
            EXPECT_EQ(Qv4QZip(zip.c_str(), (tree + "/*").c_str(), "-r -p"), QV_E_CANCELLED)
                << threads << " threads, cancelled at report " << at;
            EXPECT_TRUE(qvtest::ReadFile(zip) == before) << threads << " " << at;
            EXPECT_TRUE(Leftovers(dir.path()).empty()) << threads << " " << at;
        }
    }
    // The same call without a cancel goes through, and its large member came through a file.
    Threads setting(2);
    ASSERT_EQ(Qv4QZip(zip.c_str(), (tree + "/*").c_str(), "-r -p"), QV_OK);
    EXPECT_TRUE(Leftovers(dir.path()).empty());
    const ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_TRUE(v.ok);
    const ZipMember* huge = Find(v, "HUGE.TXT");
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->uncompressedSize, 17u << 20);
    EXPECT_EQ(PeerFailures(zip), "");
}

// The first failure in member order is the call's, however far the workers have gone.
TEST(ParallelWriter, TheFirstFailureInOrderIsReported) {
    ScratchDir dir;
    const std::string tree = dir.file("tree");
    MakeTree(tree);
    // A member name of 259 characters among the others.
    const std::string deep(250, 'z');
    Put(tree + "/zz/" + deep + "/x.txt", qvtest::TextBytes(10, 1));
    const std::string zip = dir.file("e.zip");
    for (int threads : {1, 2, 4}) {
        Threads setting(threads);
        EXPECT_EQ(Qv4QZip(zip.c_str(), (tree + "/*").c_str(), "-r -p"), QV_E_TOO_LONG) << threads;
        EXPECT_FALSE(fs::exists(zip)) << threads;
        // Level 6 has no encoder: every file with data is refused, the first in order first.
        EXPECT_EQ(Qv4QZip(zip.c_str(), (tree + "/*.txt").c_str(), "-ei"), QV_E_METHOD) << threads;
        EXPECT_FALSE(fs::exists(zip)) << threads;
        EXPECT_TRUE(Leftovers(dir.path()).empty()) << threads;
    }
}

// The queue on its own, with a budget small enough that members wait for room and the
// larger ones go through files: the same bytes as the single-threaded encoder writes.
TEST(EncodeQueue, WorkersPlaceWhatTheCallingThreadWritesWithinASmallBudget) {
    ScratchDir dir;
    const TempDirectory temp(dir.path().string());
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"five", {'1', '2', '3', '4', '5'}},
        {"text", qvtest::TextBytes(3000, 1)},
        {"random", qvtest::RandomBytes(5000, 2)},
        {"larger text", qvtest::TextBytes(20000, 3)},  // beyond a quarter of the budget
        {"larger random", qvtest::RandomBytes(150000, 4)},
        {"several chunks", qvtest::TextBytes(200000, 5)},
    };
    std::vector<qv::MemberSource> sources;
    for (const auto& [name, bytes] : files) {
        Put(dir.file(name), bytes);
        qv::MemberSource s;
        s.sourcePath = dir.file(name);
        s.storedName = name;
        s.dosDate = 0x3C21;
        s.dosTime = 0x6000;
        sources.push_back(s);
    }
    qv::MemberSource folder;
    folder.sourcePath = dir.path().string();
    folder.storedName = "folder";
    folder.attributes = qv::os::kAttrDirectory;
    sources.insert(sources.begin() + 3, folder);

    for (const char* password : {"", "pw"}) {
        qv::EncodeOptions options;
        options.level = 3;
        options.password = password;
        options.headerSeed = 99;
        // The same members through a queue without workers (the single-threaded writer) and
        // through three workers.
        auto build = [&](unsigned workers, const std::string& name) {
            qv::StagedArchive staged;
            EXPECT_TRUE(staged.Create(qv::os::AnsiToOem(dir.file(name))).ok());
            {
                qv::EncodeQueue queue(workers, 64 * 1024);
                EXPECT_EQ(queue.workers(), workers);
                for (const auto& s : sources) {
                    const uint64_t size = s.attributes ? 0 : fs::file_size(s.sourcePath);
                    queue.Submit(s, options, size);
                }
                for (const auto& s : sources) {
                    qv::EncodedMember m;
                    EXPECT_TRUE(queue.NextRefusal().ok());
                    EXPECT_TRUE(queue.TakeAndPlace(staged, nullptr, nullptr, &m).ok())
                        << s.storedName;
                    EXPECT_EQ(m.record.uncompressedSize,
                              s.attributes ? 0u : fs::file_size(s.sourcePath));
                }
            }
            EXPECT_TRUE(staged.Finish("").ok());
            EXPECT_TRUE(staged.CommitAs(qv::os::AnsiToOem(dir.file(name))).ok());
            const Bytes bytes = qvtest::ReadFile(dir.file(name));
            fs::remove(dir.file(name));
            return bytes;
        };
        EXPECT_TRUE(build(0, "one.zip") == build(3, "three.zip")) << "password '" << password << "'";
        EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
}

// A queue given up in the middle (a cancel, a failure) stops its workers and removes the
// files of members it encoded but never placed.
TEST(EncodeQueue, AQueueGivenUpLeavesNoFiles) {
    ScratchDir dir;
    const TempDirectory temp(dir.path().string());
    std::vector<qv::MemberSource> sources;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "big" + std::to_string(i);
        Put(dir.file(name), qvtest::TextBytes(100000, i));
        qv::MemberSource s;
        s.sourcePath = dir.file(name);
        s.storedName = name;
        sources.push_back(s);
    }
    for (int placed : {0, 1, 3}) {
        {
            qv::StagedArchive staged;
            ASSERT_TRUE(staged.Create(qv::os::AnsiToOem(dir.file("out.zip"))).ok());
            qv::EncodeQueue queue(2, 64 * 1024);  // every member through a file
            for (const auto& s : sources) queue.Submit(s, {}, 100000);
            for (int i = 0; i < placed; ++i) {
                qv::EncodedMember m;
                ASSERT_TRUE(queue.TakeAndPlace(staged, nullptr, nullptr, &m).ok());
            }
            // A host that cancels while the next member is awaited.
            qv::EncodedMember m;
            const qv::Result r = queue.TakeAndPlace(
                staged, [](uint64_t, uint64_t) { return false; }, [] { return false; }, &m);
            EXPECT_EQ(r.code, QV_E_CANCELLED) << placed;
        }
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{}) << placed;
    }
}

}  // namespace
