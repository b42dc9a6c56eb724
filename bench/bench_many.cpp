// Archives of many small members: extraction and listing against Info-ZIP, in one run.
//
//   Tree      about 3000 C headers from /usr/include in their folders (two of them differ only
//             in letter case), "zip -r -6": Qv4QUnZip "-d -o" against "unzip -o -q".
//   Flat      2000 and 20000 small files in one folder, "zip -r -0": the same pair, and how
//             the time grows with ten times the files.
//   Listing   an archive of 65535 stored members: a Qv4ZipFindFirst / Qv4ZipFindNext walk
//             that prints a line per member (as "qvarc list" does) against "unzip -l" and
//             "zipinfo", all writing to /dev/null.
//
// Extractions go into a fresh folder each round, removed outside the timing. Wall-clock
// time and processor time (user and system, of this process for our calls and of the child
// processes for the peers: on a busy machine the wall clock mostly measures the others),
// best of several rounds; the counters give both and our share of the peer's.
// After each extraction the two output trees are compared (names, sizes and bytes), so a
// lost member shows as an error rather than as a fast time.
//
// Inputs are made once and kept in $TMPDIR/qvarc-bench-many.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "qvarc32.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

fs::path WorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / "qvarc-bench-many";
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor seconds, user and system, of this process or of its waited-for children.
double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::string Quoted(const fs::path& p) {
    std::string quoted = "'";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Zips the contents of source into archive with the given zip options, once.
bool ZipFolder(const fs::path& source, const fs::path& archive, const char* options) {
    if (fs::exists(archive)) return true;
    const fs::path partial = archive.string() + ".tmp";
    fs::remove(partial);
    return Shell("cd " + Quoted(source) + " && zip -q -r " + options + " " + Quoted(partial) +
                 " . && mv " + Quoted(partial) + " " + Quoted(archive));
}

// Up to 3000 headers of /usr/include, in their folders, sorted so that every run takes the
// same ones; and two headers whose names differ only in letter case, whatever the system has.
std::string TreeArchive() {
    const fs::path archive = WorkDir() / "tree.zip";
    if (fs::exists(archive)) return archive.string();
    const fs::path source = WorkDir() / "tree";
    fs::remove_all(source);
    std::vector<fs::path> headers;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             "/usr/include", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file() && it->path().extension() == ".h") headers.push_back(it->path());
    }
    std::sort(headers.begin(), headers.end());
    if (headers.size() > 2998) headers.resize(2998);
    for (const fs::path& h : headers) {
        const fs::path to = source / fs::relative(h, "/usr/include");
        fs::create_directories(to.parent_path());
        fs::copy_file(h, to, fs::copy_options::overwrite_existing);
    }
    fs::create_directories(source / "cased");
    WriteText(source / "cased" / "xt_MARK.h", "#define XT_MARK_TARGET 1\n");
    WriteText(source / "cased" / "xt_mark.h", "#define XT_MARK_MATCH 1 /* the match */\n");
    if (!ZipFolder(source, archive, "-6")) return {};
    return archive.string();
}

// count small files, 20 to 800 bytes of text, in one folder.
std::string FlatArchive(int count) {
    const std::string name = "flat" + std::to_string(count);
    const fs::path archive = WorkDir() / (name + ".zip");
    if (fs::exists(archive)) return archive.string();
    const fs::path source = WorkDir() / name;
    fs::remove_all(source);
    fs::create_directories(source);
    for (int i = 0; i < count; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "f%05d.txt", i);
        std::string text;
        for (int line = 0; line <= i % 40; ++line) text += "file " + std::to_string(i) + "\n";
        WriteText(source / file, text);
    }
    if (!ZipFolder(source, archive, "-0")) return {};
    return archive.string();
}

// ---- A stored archive written here: members without files behind them --------------------------

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// 65535 stored members (the most a plain end record counts) of 0 to 6 bytes, in 66 folders.
std::string ListingArchive() {
    const fs::path archive = WorkDir() / "members65535.zip";
    if (fs::exists(archive)) return archive.string();
    constexpr uint32_t kMembers = 65535;
    constexpr uint16_t kDosTime = (12 << 11) | (30 << 5);
    constexpr uint16_t kDosDate = ((2024 - 1980) << 9) | (6 << 5) | 15;
    std::string body, directory;
    for (uint32_t i = 0; i < kMembers; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "dir%02" PRIu32 "/member%05" PRIu32 ".txt", i / 1000, i);
        const std::string data(i % 7, static_cast<char>('a' + i % 26));
        const uint32_t crc =
            ~QvCrc32A(data.data(), static_cast<uint32_t>(data.size()), 0xFFFFFFFFu);
        const auto nameLength = static_cast<uint32_t>(std::strlen(name));
        const auto offset = static_cast<uint32_t>(body.size());
        Put32(body, 0x04034B50);  // local file header
        Put16(body, 10);          // version needed: 1.0
        Put16(body, 0);           // flags
        Put16(body, 0);           // stored
        Put16(body, kDosTime);
        Put16(body, kDosDate);
        Put32(body, crc);
        Put32(body, static_cast<uint32_t>(data.size()));
        Put32(body, static_cast<uint32_t>(data.size()));
        Put16(body, nameLength);
        Put16(body, 0);
        body += name;
        body += data;
        Put32(directory, 0x02014B50);  // central directory file header
        Put16(directory, 20);          // made by MS-DOS, 2.0
        Put16(directory, 10);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, kDosTime);
        Put16(directory, kDosDate);
        Put32(directory, crc);
        Put32(directory, static_cast<uint32_t>(data.size()));
        Put32(directory, static_cast<uint32_t>(data.size()));
        Put16(directory, nameLength);
        Put16(directory, 0);     // extra field
        Put16(directory, 0);     // comment
        Put16(directory, 0);     // disk
        Put16(directory, 0);     // internal attributes
        Put32(directory, 0x20);  // archive attribute
        Put32(directory, offset);
        directory += name;
    }
    std::string end;
    Put32(end, 0x06054B50);  // end of central directory record
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, kMembers);
    Put16(end, kMembers);
    Put32(end, static_cast<uint32_t>(directory.size()));
    Put32(end, static_cast<uint32_t>(body.size()));
    Put16(end, 0);
    const fs::path partial = archive.string() + ".tmp";
    {
        std::ofstream out(partial, std::ios::binary);
        out << body << directory << end;
    }
    fs::rename(partial, archive);
    return archive.string();
}

// ---- Comparing output trees ---------------------------------------------------------------------

std::map<std::string, std::string> TreeContents(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        files[fs::relative(e.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// ---- Extraction
// ----------------------------------------------------------------------------------

struct Times {
    double qv = 1e300, unzip = 1e300;        // wall clock
    double qvCpu = 1e300, unzipCpu = 1e300;  // user and system
};

// Best times of Qv4QUnZip and unzip extracting archive into fresh folders; false (and the
// state told) when either fails or their trees differ.
bool TimeExtraction(benchmark::State& state, const std::string& archive, Times* best) {
    if (archive.empty()) {
        state.SkipWithError("cannot make the archive (is zip installed?)");
        return false;
    }
    const fs::path ours = WorkDir() / "out-qv";
    const fs::path theirs = WorkDir() / "out-unzip";
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(ours);
        double c0 = CpuSeconds(RUSAGE_SELF);
        auto t0 = Clock::now();
        const ResultCode r = Qv4QUnZip(archive.c_str(), ours.string().c_str(), "*", "-d -o");
        auto t1 = Clock::now();
        best->qvCpu = std::min(best->qvCpu, CpuSeconds(RUSAGE_SELF) - c0);
        if (r != QV_OK) {
            state.SkipWithError(("Qv4QUnZip failed: " + std::to_string(r)).c_str());
            return false;
        }
        best->qv = std::min(best->qv, Seconds(t1 - t0));

        fs::remove_all(theirs);
        c0 = CpuSeconds(RUSAGE_CHILDREN);
        t0 = Clock::now();
        const bool unzipped =
            Shell("unzip -o -q " + Quoted(archive) + " -d " + Quoted(theirs) + " >/dev/null");
        t1 = Clock::now();
        best->unzipCpu = std::min(best->unzipCpu, CpuSeconds(RUSAGE_CHILDREN) - c0);
        if (!unzipped) {
            state.SkipWithError("unzip failed");
            return false;
        }
        best->unzip = std::min(best->unzip, Seconds(t1 - t0));
    }
    const bool same = TreeContents(ours) == TreeContents(theirs);
    fs::remove_all(ours);
    fs::remove_all(theirs);
    if (!same) state.SkipWithError("the extracted trees differ from unzip's");
    return same;
}

void BM_ExtractTree(benchmark::State& state) {
    Times best;
    for (auto _ : state) {
        if (!TimeExtraction(state, TreeArchive(), &best)) return;
    }
    state.counters["qv_s"] = best.qv;
    state.counters["unzip_s"] = best.unzip;
    state.counters["qv/unzip"] = best.qv / best.unzip;
    state.counters["qv_cpu_s"] = best.qvCpu;
    state.counters["unzip_cpu_s"] = best.unzipCpu;
    state.counters["qv/unzip_cpu"] = best.qvCpu / best.unzipCpu;
}
BENCHMARK(BM_ExtractTree)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ExtractFlat(benchmark::State& state) {
    Times small, large;
    for (auto _ : state) {
        if (!TimeExtraction(state, FlatArchive(2000), &small)) return;
        if (!TimeExtraction(state, FlatArchive(20000), &large)) return;
    }
    state.counters["qv_2000_s"] = small.qv;
    state.counters["unzip_2000_s"] = small.unzip;
    state.counters["qv_20000_s"] = large.qv;
    state.counters["unzip_20000_s"] = large.unzip;
    state.counters["qv/unzip_20000"] = large.qv / large.unzip;
    state.counters["qv/unzip_20000_cpu"] = large.qvCpu / large.unzipCpu;
    // Ten times the files: how many times the time.
    state.counters["qv_growth"] = large.qv / small.qv;
    state.counters["unzip_growth"] = large.unzip / small.unzip;
    state.counters["qv_growth_cpu"] = large.qvCpu / small.qvCpu;
}
BENCHMARK(BM_ExtractFlat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- Listing
// -------------------------------------------------------------------------------------

// A listing as "qvarc list" prints it, one line per member, into out.
ResultCode ListArchive(const std::string& archive, std::FILE* out, unsigned* members) {
    ArchiveHandle h = QV_NO_HANDLE;
    ResultCode r = Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h);
    if (r != QV_OK) return r;
    DirectoryRecord rec{};
    char name[QV_NAME_BUFFER_SIZE];
    *members = 0;
    for (r = Qv4ZipFindFirst(h, &rec, name, nullptr, 0, nullptr, 0); r == QV_OK;
         r = Qv4ZipFindNext(h, &rec, name, nullptr, 0, nullptr, 0)) {
        std::fprintf(out, "%8" PRIu32 "  %-7s%9" PRIu32 "  %04x-%04x  %08" PRIx32 "  %s\n",
                     rec.uncompressedSize, rec.method == 0 ? "Stored" : "Defl", rec.compressedSize,
                     rec.date, rec.time, rec.crc32, name);
        ++*members;
    }
    Qv4ZipClose(&h);
    return r == QV_E_NOTHING ? ResultCode{QV_OK} : r;
}

// Best wall-clock and processor times of a command; false when it fails.
bool TimeCommand(const std::string& command, double* wall, double* cpu) {
    *wall = *cpu = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        if (!Shell(command + " >/dev/null")) return false;
        *wall = std::min(*wall, Seconds(Clock::now() - t0));
        *cpu = std::min(*cpu, CpuSeconds(RUSAGE_CHILDREN) - c0);
    }
    return true;
}

void BM_ListMembers(benchmark::State& state) {
    const std::string archive = ListingArchive();
    double bestQv = 1e300, bestQvCpu = 1e300, unzipL = 0, unzipLCpu = 0, zipinfo = 0,
           zipinfoCpu = 0;
    unsigned members = 0;
    for (auto _ : state) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (!null) {
            state.SkipWithError("cannot open /dev/null");
            return;
        }
        for (int round = 0; round < kRounds; ++round) {
            const double c0 = CpuSeconds(RUSAGE_SELF);
            const auto t0 = Clock::now();
            const ResultCode r = ListArchive(archive, null, &members);
            std::fflush(null);
            const auto t1 = Clock::now();
            bestQvCpu = std::min(bestQvCpu, CpuSeconds(RUSAGE_SELF) - c0);
            if (r != QV_OK) {
                std::fclose(null);
                state.SkipWithError(("listing failed: " + std::to_string(r)).c_str());
                return;
            }
            bestQv = std::min(bestQv, Seconds(t1 - t0));
        }
        std::fclose(null);
        if (!TimeCommand("unzip -l " + Quoted(archive), &unzipL, &unzipLCpu) ||
            !TimeCommand("zipinfo " + Quoted(archive), &zipinfo, &zipinfoCpu)) {
            state.SkipWithError("unzip -l or zipinfo failed");
            return;
        }
    }
    state.counters["members"] = members;
    state.counters["qv_s"] = bestQv;
    state.counters["unzip_l_s"] = unzipL;
    state.counters["zipinfo_s"] = zipinfo;
    state.counters["qv/unzip_l"] = bestQv / unzipL;
    state.counters["qv/zipinfo"] = bestQv / zipinfo;
    state.counters["qv/unzip_l_cpu"] = bestQvCpu / unzipLCpu;
    state.counters["qv/zipinfo_cpu"] = bestQvCpu / zipinfoCpu;
}
BENCHMARK(BM_ListMembers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    fs::create_directories(WorkDir(), ec);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
