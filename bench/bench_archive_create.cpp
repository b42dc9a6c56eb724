// Making archives: Qv4QZip "-r -p" at each level (stored, then deflate levels 1 to 4)
// against Info-ZIP "zip -r -q -6", 7-Zip "7z a -tzip -mx=5 -mmt=1" and "bsdtar --format zip",
// side by side on the same trees in one run:
//   small   3000 files of 200 bytes to 12 KB (text and binary slices of the corpora)
//   include the C headers under /usr/include (a large text corpus of many files)
// CPU time (user and system, of this process for our runs and of the child for the peers'),
// best of several rounds each (every tool writes a fresh archive), and the archive's size.
// CPU time rather than wall-clock time, because the machines these run on are shared: every
// tool here works on one thread, so its CPU time is what it costs. Counters per tool: seconds, MB
// and the time and size ratios to zip -6; the target for level 3 ("-ed2", on one thread) is at most
// 0.67 of zip -6's time at an equal or smaller size.
//
// The heap is watched during our runs: the most memory live at once must not grow with the
// size of the files (it holds the file list and one member's buffers).
//
// The trees and archives live in $TMPDIR/qvarc-bench-create between runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_files.h"
#include "heap_watch.h"
#include "qvarc32.h"

namespace {

namespace fs = std::filesystem;

using qvbench::CpuSeconds;
using qvbench::MB;
using qvbench::PeerClock;
using qvbench::TimePeer;

fs::path WorkDir() {
    return qvbench::WorkDir("qvarc-bench-create");
}

// Every tool over one tree (entered as the current directory, so every archive stores the
// same relative names).
void RunTree(benchmark::State& state, const fs::path& tree, int rounds) {
    const fs::path out = WorkDir() / "out";
    fs::create_directories(out);
    const fs::path previous = fs::current_path();
    fs::current_path(tree);
    static const char* const kLevels[] = {"-et", "-ed0", "-ed1", "-ed2", "-ed3"};
    double qvSeconds[5], qvSize[5];
    size_t peak = 0;
    for (auto _ : state) {
        for (int level = 0; level < 5; ++level) {
            const fs::path archive = out / ("qv" + std::to_string(level) + ".zip");
            const std::string options = std::string("-r -p ") + kLevels[level];
            qvSeconds[level] = 1e300;
            for (int r = 0; r < rounds; ++r) {
                fs::remove(archive);
                qvbench::StartHeapWatch();
                const double t0 = CpuSeconds(RUSAGE_SELF);
                const ResultCode rc = Qv4QZip(archive.string().c_str(), "*", options.c_str());
                const double t1 = CpuSeconds(RUSAGE_SELF);
                const size_t used = qvbench::StopHeapWatch();
                if (rc != QV_OK) state.SkipWithError("Qv4QZip failed");
                qvSeconds[level] = std::min(qvSeconds[level], t1 - t0);
                peak = std::max(peak, used);
            }
            qvSize[level] = MB(archive);
        }
        double zipS = 0, zipMB = 0, szS = 0, szMB = 0, tarS = 0, tarMB = 0;
        TimePeer("zip -r -q -6 '" + (out / "zip6.zip").string() + "' .", out / "zip6.zip", rounds,
                 PeerClock::kChildCpu, &zipS, &zipMB);
        TimePeer("7z a -tzip -mx=5 -mmt=1 -bd '" + (out / "7z5.zip").string() + "' . >/dev/null",
                 out / "7z5.zip", rounds, PeerClock::kChildCpu, &szS, &szMB);
        TimePeer("bsdtar --format zip -cf '" + (out / "bsdtar.zip").string() + "' .",
                 out / "bsdtar.zip", rounds, PeerClock::kChildCpu, &tarS, &tarMB);
        for (int level = 0; level < 5; ++level) {
            const std::string l = "L" + std::to_string(level);
            state.counters["qv" + l + "_s"] = qvSeconds[level];
            state.counters["qv" + l + "_MB"] = qvSize[level];
            if (zipS > 0) {
                state.counters["qv" + l + "/zip6_time"] = qvSeconds[level] / zipS;
                state.counters["qv" + l + "/zip6_size"] = qvSize[level] / zipMB;
            }
        }
        state.counters["zip6_s"] = zipS;
        state.counters["zip6_MB"] = zipMB;
        state.counters["7z5_s"] = szS;
        state.counters["7z5_MB"] = szMB;
        state.counters["bsdtar_s"] = tarS;
        state.counters["bsdtar_MB"] = tarMB;
        state.counters["qv_peak_heap_KB"] = static_cast<double>(peak) / 1024.0;
    }
    fs::current_path(previous);
}

void BM_CreateSmallFiles(benchmark::State& state) {
    RunTree(state, qvbench::SmallTree(WorkDir() / "small"), 3);
}
BENCHMARK(BM_CreateSmallFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CreateIncludeTree(benchmark::State& state) {
    RunTree(state, "/usr/include", 2);
}
BENCHMARK(BM_CreateIncludeTree)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
