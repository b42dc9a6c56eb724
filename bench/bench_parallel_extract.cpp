// Extracting and testing on every core: Qv4QUnZip ("-d -o", and "-t") with one decoding
// thread, with two, and with one per processor, against Info-ZIP "unzip -o -q" / "unzip -tq"
// (one thread) and 7-Zip "7z x -y" / "7z t" (every core), side by side in one run, and the
// qvarc tool as a user runs it ("qvarc extract -j 2", which also restores Unix modes and times
// and checks every output path for links, and "qvarc test -j 2": counters qvarc_2threads_*), on:
//   libraries  at least 100 MB of shared libraries and headers from this machine, "zip -6"
//   small      3000 files of 200 bytes to 12 KB, "zip -6"
// Extraction goes to a fresh folder below $TMPDIR each round (a tmpfs there keeps the disk
// out of the figures). Wall-clock time, best of several rounds, and the time ratios to unzip.
// The targets on two processors: test at most 0.15, extract at most 0.2 of unzip's time on the
// libraries; the small tree no slower than with one thread.
// On a shared machine wall-clock times follow the load: read them beside `uptime`.
//
// The trees and archives live in $TMPDIR/qvarc-bench-pextract between runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench_files.h"
#include "qvarc32.h"

namespace {

namespace fs = std::filesystem;

using qvbench::Clock;
using qvbench::Seconds;

fs::path WorkDir() {
    return qvbench::WorkDir("qvarc-bench-pextract");
}

// Copies regular files below `from` whose names `want` accepts into `to`, in name order,
// until `limit` bytes are copied.
uint64_t CopySome(const fs::path& from, const fs::path& to, bool (*want)(const fs::path&),
                  uint64_t limit) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             from, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && want(it->path()))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    uint64_t copied = 0;
    for (const fs::path& f : files) {
        if (copied >= limit) break;
        const fs::path target = to / fs::relative(f, from);
        fs::create_directories(target.parent_path(), ec);
        if (fs::copy_file(f, target, fs::copy_options::overwrite_existing, ec))
            copied += fs::file_size(target, ec);
    }
    return copied;
}

// 80 MB of shared libraries and the headers (about 130 MB together here), zipped once.
fs::path LibraryArchive() {
    const fs::path archive = WorkDir() / "libraries.zip";
    if (fs::exists(archive)) return archive;
    const fs::path tree = WorkDir() / "libraries";
    fs::remove_all(tree);
    CopySome("/usr/lib/x86_64-linux-gnu", tree / "lib",
             [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; },
             80ull << 20);
    CopySome("/usr/include", tree / "include", [](const fs::path&) { return true; }, 80ull << 20);
    qvbench::ZipTreeOrAbort(tree, archive);
    return archive;
}

fs::path SmallArchive() {
    const fs::path archive = WorkDir() / "small.zip";
    if (fs::exists(archive)) return archive;
    qvbench::ZipTreeOrAbort(qvbench::SmallTree(WorkDir() / "small"), archive);
    return archive;
}

// The least wall-clock time of `rounds` runs of a shell command (output folder made fresh).
double TimeCommand(const std::string& command, const fs::path& out, int rounds) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        fs::remove_all(out);
        fs::create_directories(out);
        const auto t0 = Clock::now();
        if (std::system(command.c_str()) != 0) return 0;
        best = std::min(best, Seconds(Clock::now() - t0));
    }
    return best;
}

// A path in single quotes, for the shell.
std::string Quoted(const fs::path& p) {
    std::string q = "'";
    q += p.string();
    q += '\'';
    return q;
}

void Run(benchmark::State& state, const fs::path& archive, bool testing, int rounds) {
    const fs::path out = WorkDir() / "out";
    const std::string a = Quoted(archive);
    const std::string o = Quoted(out);
    struct Setting {
        const char* name;
        int threads;
    } const settings[] = {{"qv_1thread", 1}, {"qv_2threads", 2}, {"qv_percore", 0}};
    for (auto _ : state) {
        const double unzipS = TimeCommand(
            testing ? "unzip -tq " + a + " >/dev/null" : "unzip -o -q " + a + " -d " + o, out,
            rounds);
        const double szS = TimeCommand(
            testing ? "7z t -bd " + a + " >/dev/null" : "7z x -y -bd -o" + o + " " + a + " >/dev/null",
            out, rounds);
        for (const Setting& s : settings) {
            Qv4SetThreads(s.threads);
            double best = 1e300;
            for (int r = 0; r < rounds; ++r) {
                fs::remove_all(out);
                fs::create_directories(out);
                const auto t0 = Clock::now();
                const ResultCode rc = Qv4QUnZip(archive.string().c_str(), out.string().c_str(),
                                                "*", testing ? "-t" : "-d -o");
                best = std::min(best, Seconds(Clock::now() - t0));
                if (rc != QV_OK) state.SkipWithError("Qv4QUnZip failed");
            }
            const std::string n = s.name;
            state.counters[n + "_s"] = best;
            if (unzipS > 0) state.counters[n + "/unzip_time"] = best / unzipS;
            if (szS > 0) state.counters[n + "/7z_time"] = best / szS;
        }
        Qv4SetThreads(0);
        std::string tool = QVARC_TOOL;
        tool += testing ? " test -q -j 2 " : " extract -q -j 2 -C " + o + " ";
        tool += a;
        if (testing) tool += " >/dev/null";
        const double toolS = TimeCommand(tool, out, rounds);
        state.counters["qvarc_2threads_s"] = toolS;
        if (unzipS > 0 && toolS > 0) state.counters["qvarc_2threads/unzip_time"] = toolS / unzipS;
        state.counters["unzip_s"] = unzipS;
        state.counters["7z_s"] = szS;
    }
    fs::remove_all(out);
}

void BM_ExtractLibraries(benchmark::State& state) {
    Run(state, LibraryArchive(), false, 3);
}
BENCHMARK(BM_ExtractLibraries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TestLibraries(benchmark::State& state) {
    Run(state, LibraryArchive(), true, 3);
}
BENCHMARK(BM_TestLibraries)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ExtractSmallFiles(benchmark::State& state) {
    Run(state, SmallArchive(), false, 3);
}
BENCHMARK(BM_ExtractSmallFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TestSmallFiles(benchmark::State& state) {
    Run(state, SmallArchive(), true, 3);
}
BENCHMARK(BM_TestSmallFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
