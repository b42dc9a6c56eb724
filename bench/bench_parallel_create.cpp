// Making archives on every core: Qv4QZip "-r -p -ed2" (level 3) with one encoding thread,
// with two, and with one per processor, against Info-ZIP "zip -r -q -6" (one thread) and
// 7-Zip "7z a -tzip -mx=5" (every core), side by side in one run, on:
//   small   3000 files of 200 bytes to 12 KB (text and binary slices of the corpora)
//   large   the two corpora as two files of 32 MiB (text and binary)
// Wall-clock time, best of several rounds (every tool writes a fresh archive), the archive's
// size, and the time ratios to zip -6. The targets: at most 0.45 of zip -6's time with one
// thread per processor on two processors, and faster than 7-Zip.
// On a shared machine wall-clock times follow the load: read them beside `uptime`.
//
// The trees and archives live in $TMPDIR/qvarc-bench-parallel between runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_corpus.h"
#include "bench_files.h"
#include "qvarc32.h"

namespace {

namespace fs = std::filesystem;

using qvbench::Clock;
using qvbench::MB;
using qvbench::PeerClock;
using qvbench::Seconds;
using qvbench::TimePeer;
using qvbench::WriteBytes;

fs::path WorkDir() {
    return qvbench::WorkDir("qvarc-bench-parallel");
}

// The corpora as two large files.
fs::path LargeTree() {
    const fs::path root = WorkDir() / "large";
    if (fs::exists(root / "done")) return root;
    fs::remove_all(root);
    fs::create_directories(root);
    const auto& text = qvbench::TextCorpus();
    const auto& binary = qvbench::BinaryCorpus();
    WriteBytes(root / "text.dat", text.data(), text.size());
    WriteBytes(root / "binary.dat", binary.data(), binary.size());
    std::ofstream(root / "done");
    return root;
}

void RunTree(benchmark::State& state, const fs::path& tree, int rounds) {
    const fs::path out = WorkDir() / "out";
    fs::create_directories(out);
    const fs::path previous = fs::current_path();
    fs::current_path(tree);
    struct Setting {
        const char* name;
        int threads;
    } const settings[] = {{"qv_1thread", 1}, {"qv_2threads", 2}, {"qv_percore", 0}};
    for (auto _ : state) {
        double zipS = 0, zipMB = 0, szS = 0, szMB = 0;
        TimePeer("zip -r -q -6 '" + (out / "zip6.zip").string() + "' .", out / "zip6.zip", rounds,
                 PeerClock::kWall, &zipS, &zipMB);
        TimePeer("7z a -tzip -mx=5 -bd '" + (out / "7z5.zip").string() + "' . >/dev/null",
                 out / "7z5.zip", rounds, PeerClock::kWall, &szS, &szMB);
        for (const Setting& s : settings) {
            const fs::path archive = out / (std::string(s.name) + ".zip");
            Qv4SetThreads(s.threads);
            double best = 1e300;
            for (int r = 0; r < rounds; ++r) {
                fs::remove(archive);
                const auto t0 = Clock::now();
                const ResultCode rc = Qv4QZip(archive.string().c_str(), "*", "-r -p -ed2");
                best = std::min(best, Seconds(Clock::now() - t0));
                if (rc != QV_OK) state.SkipWithError("Qv4QZip failed");
            }
            const std::string n = s.name;
            state.counters[n + "_s"] = best;
            state.counters[n + "_MB"] = MB(archive);
            if (zipS > 0) state.counters[n + "/zip6_time"] = best / zipS;
            if (szS > 0) state.counters[n + "/7z5_time"] = best / szS;
        }
        Qv4SetThreads(0);
        state.counters["zip6_s"] = zipS;
        state.counters["zip6_MB"] = zipMB;
        state.counters["7z5_s"] = szS;
        state.counters["7z5_MB"] = szMB;
    }
    fs::current_path(previous);
}

void BM_ParallelSmallFiles(benchmark::State& state) {
    RunTree(state, qvbench::SmallTree(WorkDir() / "small"), 5);
}
BENCHMARK(BM_ParallelSmallFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ParallelLargeFiles(benchmark::State& state) {
    RunTree(state, LargeTree(), 3);
}
BENCHMARK(BM_ParallelLargeFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
