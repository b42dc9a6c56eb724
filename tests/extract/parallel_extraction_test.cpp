// Members decoded on worker threads: whatever the thread count, the host sees the same status
// reports in the same order with the same values, and the same files (contents, times) are
// left, also when a member is damaged, a question is asked, or the host cancels mid-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "test_support.h"

#ifdef QV_HAVE_ZLIB

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

// Bytes that deflate poorly, so that a member spans several input chunks.
Bytes Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& c : b) c = static_cast<uint8_t>(rng() % 64);
    return b;
}

Bytes Lines(size_t count, const std::string& word) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += word + " line " + std::to_string(i) + "\n";
    return Text(s);
}

// Many members of every kind the workers take, and of some they leave to the calling thread:
// deflated and stored, small and spanning chunks, a directory, one whose CRC is wrong, one
// empty, an LZMA-free mix in folders.
Bytes MixedArchive() {
    std::vector<ZipEntry> entries;
    entries.emplace_back("big1.bin", Noise(300000, 1), 8);
    entries.emplace_back("dir/", Bytes{}, 0);
    for (int i = 0; i < 40; ++i) {
        entries.emplace_back("dir/small" + std::to_string(i) + ".txt",
                             Lines(20 + i * 7, "w" + std::to_string(i)), i % 3 == 0 ? 0 : 8);
    }
    entries.emplace_back("dir/empty.txt", Bytes{}, 8);
    entries.emplace_back("big2.bin", Noise(200000, 2), 0);
    entries.emplace_back("text.txt", Lines(30000, "text"), 8);
    Bytes zip = BuildZip(entries);
    return zip;
}

// More members than are given to the workers ahead (64), behind a large one: the calling
// thread runs out of room and takes members back several at a time.
Bytes ManyMembersArchive() {
    std::vector<ZipEntry> entries;
    entries.emplace_back("first.bin", Noise(300000, 5), 8);
    for (int i = 0; i < 200; ++i) {
        entries.emplace_back("many/m" + std::to_string(i) + ".txt",
                             i % 50 == 7 ? Noise(70000, 100 + i) : Lines(5 + i % 40, "m"),
                             i % 4 == 0 ? 0 : 8);
    }
    return BuildZip(entries);
}

// Members too large to be held in memory on their way to a worker (more than 16 MiB packed),
// stored, among small ones: the workers read them from the archive themselves.
Bytes LargeMembersArchive() {
    std::vector<ZipEntry> entries;
    entries.emplace_back("a.txt", Lines(100, "a"), 8);
    entries.emplace_back("large1.bin", Noise(17u << 20, 3), 0);
    entries.emplace_back("b.txt", Lines(200, "b"), 8);
    entries.emplace_back("large2.bin", Noise((16u << 20) + 1000, 4), 0);
    entries.emplace_back("c.txt", Lines(300, "c"), 8);
    return BuildZip(entries);
}

// Traditionally encrypted members (the library writes them from files in `dir`/src): small
// and large, deflated and stored (-et for the incompressible ones), one too large to be
// handed over in memory.
std::string EncryptedArchive(const ScratchDir& dir) {
    const std::string src = dir.file("src");
    fs::create_directories(src);
    for (int i = 0; i < 30; ++i)
        qvtest::WriteFile(src + "/small" + std::to_string(i) + ".txt",
                          Lines(40 + i * 60, "e" + std::to_string(i)));
    for (int i = 0; i < 3; ++i)
        qvtest::WriteFile(src + "/big" + std::to_string(i) + ".bin",
                          Noise(120000 + i * 50000, 10 + i));
    // Past 1 MiB stored: read and decrypted by its worker through a handle of its own.
    qvtest::WriteFile(src + "/huge.bin", Noise(1500000, 13));
    const std::string zip = dir.file("locked.zip");
    EXPECT_EQ(Qv4QZip(zip.c_str(), (src + "/*.txt").c_str(), "-s/secret/"), QV_OK);
    EXPECT_EQ(Qv4QZip(zip.c_str(), (src + "/*.bin").c_str(), "-et -s/secret/"), QV_OK);
    return zip;
}

// Members of a method whose decoder state the member's header sizes (LZMA, PPMd: `method`
// as 7-Zip names it), small and large; empty when 7-Zip is not there.
std::string SevenZipArchive(const ScratchDir& dir, const std::string& method) {
    if (!qvtest::HaveTool("7z")) return "";
    std::string name = method;
    for (char& c : name)
        if (c == ':' || c == '=') c = '-';
    const std::string src = dir.file(name + "-src");
    fs::create_directories(src);
    for (int i = 0; i < 12; ++i)
        qvtest::WriteFile(
            src + "/part" + std::to_string(i) + ".bin",
            i % 3 == 0 ? Lines(2000 + i * 500, "z") : Noise(40000 + i * 9000, 20 + i));
    // Read from the archive on its own, not with its local header.
    qvtest::WriteFile(src + "/large.bin", Noise(400000, 33));
    const std::string zip = dir.file(name + ".zip");
    const std::string command =
        "cd '" + src + "' && 7z a -tzip -mm=" + method + " -bd -y '" + zip + "' . > /dev/null";
    EXPECT_EQ(qvtest::RunCommand(command), 0);
    return zip;
}

// Calls visit(at, local) for each local (local = true) and central header in `zip` that names
// `name`.
template <class Visit>
void ForEachHeaderOf(const Bytes& zip, const std::string& name, Visit visit) {
    for (size_t at = 0; at + 46 < zip.size(); ++at) {
        if (zip[at] != 'P' || zip[at + 1] != 'K') continue;
        const bool local = zip[at + 2] == 3 && zip[at + 3] == 4;
        const bool central = zip[at + 2] == 1 && zip[at + 3] == 2;
        if (!local && !central) continue;
        const size_t nameAt = at + (local ? 30 : 46);
        const size_t nameLength = zip[at + (local ? 26 : 28)] | (zip[at + (local ? 27 : 29)] << 8);
        if (nameAt + nameLength > zip.size() ||
            std::string(zip.begin() + nameAt, zip.begin() + nameAt + nameLength) != name)
            continue;
        visit(at, local);
    }
}

// The archive with the PPMd member `name` asking for a model of 128 MiB.
Bytes WithLargeModel(Bytes zip, const std::string& name) {
    ForEachHeaderOf(zip, name, [&](size_t at, bool local) {
        if (!local) return;
        const size_t nameLength = zip[at + 26] | (zip[at + 27] << 8);
        const size_t extraLength = zip[at + 28] | (zip[at + 29] << 8);
        const size_t data = at + 30 + nameLength + extraLength;
        // Bits 4 to 11 of the two-byte header: the model's memory in MiB, less one.
        const uint32_t header = (zip[data] | (zip[data + 1] << 8)) & 0xF00F;
        const uint32_t patched = header | (127u << 4);
        zip[data] = static_cast<uint8_t>(patched);
        zip[data + 1] = static_cast<uint8_t>(patched >> 8);
    });
    return zip;
}

// The same archive with the CRC of one member in the middle broken in both headers.
Bytes WithDamagedMember(Bytes zip, const std::string& name) {
    ForEachHeaderOf(zip, name, [&](size_t at, bool local) {
        zip[at + (local ? 14 : 16)] ^= 0x5A;  // the CRC's first byte
    });
    return zip;
}

struct Outcome {
    ResultCode result = 0;
    std::vector<Report> reports;
    std::map<std::string, Bytes> tree;
    std::map<std::string, fs::file_time_type> times;
};

// The code of a progress report is whatever the last notice left in the status block, which
// may be one of an earlier run: compared for notices and questions.
bool operator==(const Report& a, const Report& b) {
    return a.kind == b.kind && (a.kind == QV_STATUS_PROGRESS || a.code == b.code) &&
           a.operation == b.operation && a.fileName == b.fileName && a.processed == b.processed &&
           a.total == b.total;
}

// Names the first report in which two logs differ.
::testing::AssertionResult SameReports(const std::vector<Report>& a, const std::vector<Report>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (!(a[i] == b[i]))
            return ::testing::AssertionFailure()
                   << "report " << i << " differs: kind " << a[i].kind << "/" << b[i].kind
                   << " code " << a[i].code << "/" << b[i].code << " file '" << a[i].fileName
                   << "'/'" << b[i].fileName << "' processed " << a[i].processed << "/"
                   << b[i].processed;
    }
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " reports against " << b.size();
    return ::testing::AssertionSuccess();
}

class ParallelExtraction : public ::testing::Test {
protected:
    ~ParallelExtraction() override { Qv4SetThreads(0); }

    // One run with `threads`, after `prepare` laid out the destination; cancels at progress
    // report `cancelAt` when not negative.
    Outcome Run(const std::string& archive, int threads, const char* options, int cancelAt = -1,
                const std::map<std::string, std::string>& present = {}) {
        const fs::path out = dir_.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        for (const auto& [name, text] : present) qvtest::WriteFile((out / name).string(), text);
        Qv4SetThreads(threads);
        Outcome o;
        {
            StatusCapture capture;
            capture.script().cancelAtProgress = cancelAt;
            o.result = Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", options);
            o.reports = capture.script().reports;
        }
        o.tree = ReadTree(out);
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string name = fs::relative(e.path(), out).generic_string();
            if (e.is_regular_file() && !present.count(name)) o.times[name] = e.last_write_time();
        }
        return o;
    }

    std::string Write(const Bytes& zip, const std::string& name) {
        const std::string path = dir_.file(name);
        qvtest::WriteFile(path, zip);
        return path;
    }

    ScratchDir dir_;
};

// The table: each archive and option string, one thread against two and four.
TEST_F(ParallelExtraction, HostSeesTheSameAsWithOneThread) {
    const std::string sound = Write(MixedArchive(), "sound.zip");
    const std::string damaged =
        Write(WithDamagedMember(MixedArchive(), "dir/small17.txt"), "bad.zip");
    const std::string large = Write(LargeMembersArchive(), "large.zip");
    const std::string largeDamaged =
        Write(WithDamagedMember(LargeMembersArchive(), "large1.bin"), "large-bad.zip");
    const std::string many = Write(ManyMembersArchive(), "many.zip");
    const std::string manyDamaged =
        Write(WithDamagedMember(ManyMembersArchive(), "many/m130.txt"), "many-bad.zip");
    const std::string locked = EncryptedArchive(dir_);
    const std::string lzma = SevenZipArchive(dir_, "LZMA");
    const std::string ppmd = SevenZipArchive(dir_, "PPMd");
    // A model past what a worker holds, decoded on the calling thread: the header of the
    // largest member asks for 128 MiB (7-Zip fits the model to the data; a larger one decodes
    // these bytes alike).
    const std::string largeModel =
        ppmd.empty()
            ? ""
            : Write(WithLargeModel(qvtest::ReadFile(ppmd), "large.bin"), "ppmd-large-model.zip");
    struct Case {
        const char* what;
        std::string archive;
        const char* options;
        std::map<std::string, std::string> present;  // files in the destination beforehand
    };
    std::vector<Case> cases = {
        {"extract", sound, "-d", {}},
        {"test", sound, "-t", {}},
        {"flat, no folders", sound, "", {}},
        {"damaged member among good ones", damaged, "-d", {}},
        {"test with a damaged member", damaged, "-t", {}},
        // An existing file: the overwrite question (answered No) comes between members.
        {"question on an existing file", sound, "-d", {{"text.txt", "old"}}},
        {"overwrite", sound, "-d -o", {{"text.txt", "old"}}},
        {"more members than are given ahead", many, "-d", {}},
        {"test of more members than are given ahead", many, "-t", {}},
        {"a damaged member among many", manyDamaged, "-d", {}},
        {"members read by their workers", large, "-d", {}},
        {"test of members read by their workers", large, "-t", {}},
        {"a damaged member read by its worker", largeDamaged, "-d", {}},
        // Encrypted members go to the workers decrypted there; a wrong password is refused
        // member by member, each refusal after what the members before it reported.
        {"encrypted members", locked, "-d -s/secret/", {}},
        {"test of encrypted members", locked, "-t -s/secret/", {}},
        {"encrypted members and a wrong password", locked, "-d -s/wrong/", {}},
    };
    if (!lzma.empty()) {
        cases.push_back({"LZMA members", lzma, "-d", {}});
        cases.push_back({"test of LZMA members", lzma, "-t", {}});
        cases.push_back({"PPMd members", ppmd, "-d", {}});
        cases.push_back({"PPMd members with a large model", largeModel, "-t", {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = Run(c.archive, 1, c.options, -1, c.present);
        ASSERT_GT(one.reports.size(), c.archive == sound || c.archive == damaged ? 50u : 15u);
        if (c.archive == locked && std::string(c.options).find("secret") != std::string::npos) {
            ASSERT_EQ(one.result, QV_OK);
        }
        for (const int threads : {2, 4}) {
            SCOPED_TRACE(threads);
            const Outcome many = Run(c.archive, threads, c.options, -1, c.present);
            EXPECT_EQ(many.result, one.result);
            EXPECT_TRUE(SameReports(one.reports, many.reports));
            EXPECT_TRUE(SameTree(one.tree, many.tree));
            EXPECT_EQ(many.times, one.times);
        }
    }
    // The damaged member is reported once, as damaged, and the others are whole.
    const Outcome bad = Run(damaged, 2, "-d");
    EXPECT_EQ(bad.result, QV_W_SKIPPED);
    int dataNotices = 0;
    for (const Report& r : bad.reports)
        dataNotices += r.kind == QV_STATUS_NOTICE && r.code == QV_E_DATA;
    EXPECT_EQ(dataNotices, 1);
    EXPECT_EQ(bad.tree.count("big1.bin"), 1u);
    EXPECT_EQ(bad.tree.at("text.txt"), Lines(30000, "text"));
}

// Cancelling at progress reports spread over the run: the same reports up to the stop, the
// same result, the same files, and never a file cut short.
TEST_F(ParallelExtraction, CancelStopsWhereOneThreadStops) {
    for (const std::string& sound :
         {Write(MixedArchive(), "sound.zip"), Write(ManyMembersArchive(), "many.zip")}) {
        SCOPED_TRACE(sound);
        const Outcome full = Run(sound, 1, "-d");
        int progressReports = 0;
        for (const Report& r : full.reports) progressReports += r.kind == QV_STATUS_PROGRESS;
        for (int at = 0; at < progressReports; at += std::max(1, progressReports / 9)) {
            SCOPED_TRACE(at);
            const Outcome one = Run(sound, 1, "-d", at);
            EXPECT_EQ(one.result, QV_E_CANCELLED);
            for (const auto& [name, data] : one.tree) {
                if (name.back() == '/') continue;
                ASSERT_TRUE(full.tree.count(name));
                EXPECT_EQ(data, full.tree.at(name)) << name << " is left cut short";
            }
            const Outcome many = Run(sound, 2, "-d", at);
            EXPECT_EQ(many.result, one.result);
            EXPECT_TRUE(SameReports(one.reports, many.reports));
            EXPECT_TRUE(SameTree(one.tree, many.tree));
        }
    }
}

}  // namespace

#endif  // QV_HAVE_ZLIB
