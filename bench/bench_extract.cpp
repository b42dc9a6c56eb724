// Extraction of a large archive: Qv4QUnZip ("-d -o") against Info-ZIP's "unzip -o -q", each
// into a fresh folder, on the same archive of text and binary files (448 MB) made once
// by "zip -6". Wall-clock time, best of several rounds each; the counters give both times and
// our share of unzip's time (the target is at most 0.6).
//
// The heap is watched as well: the largest amount of memory live at once during one of our
// extractions, which must not grow with the members' sizes.
//
// The archive and its source files are kept in $TMPDIR/qvarc-bench-extract between runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_corpus.h"
#include "bench_files.h"
#include "heap_watch.h"
#include "qvarc32.h"

namespace {

namespace fs = std::filesystem;
using qvbench::Clock;
using qvbench::Seconds;

fs::path WorkDir() {
    return qvbench::WorkDir("qvarc-bench-extract");
}

void WriteSlice(const fs::path& path, const std::vector<uint8_t>& corpus, size_t start,
                size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size;) {
        const size_t at = (start + done) % corpus.size();
        const size_t n = std::min(size - done, corpus.size() - at);
        out.write(reinterpret_cast<const char*>(corpus.data() + at),
                  static_cast<std::streamsize>(n));
        done += n;
    }
}

// The archive: 40 text and 40 binary files of 4 MB, each a different slice of its corpus,
// and one 64 MB file of each kind, compressed by Info-ZIP zip at level 6.
std::string Archive() {
    const fs::path dir = WorkDir();
    const fs::path archive = dir / "large.zip";
    if (fs::exists(archive)) return archive.string();
    const fs::path source = dir / "source";
    fs::create_directories(source / "text");
    fs::create_directories(source / "binary");
    const auto& text = qvbench::TextCorpus();
    const auto& binary = qvbench::BinaryCorpus();
    constexpr size_t kFile = 4u << 20;
    for (int i = 0; i < 40; ++i) {
        WriteSlice(source / "text" / ("part" + std::to_string(i) + ".txt"), text,
                   static_cast<size_t>(i) * 777777, kFile);
        WriteSlice(source / "binary" / ("part" + std::to_string(i) + ".bin"), binary,
                   static_cast<size_t>(i) * 999999, kFile);
    }
    WriteSlice(source / "text" / "large.txt", text, 12345, 64u << 20);
    WriteSlice(source / "binary" / "large.bin", binary, 54321, 64u << 20);
    qvbench::ZipTreeOrAbort(source, archive);
    return archive.string();
}

void BM_ExtractLargeArchive(benchmark::State& state) {
    const std::string archive = Archive();
    const fs::path out = WorkDir() / "out";
    const uint64_t archiveBytes = fs::file_size(archive);
    double bestQv = 1e300, bestUnzip = 1e300;
    size_t peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            fs::remove_all(out);
            qvbench::StartHeapWatch();
            auto t0 = Clock::now();
            const ResultCode r = Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o");
            auto t1 = Clock::now();
            const size_t used = qvbench::StopHeapWatch();
            if (r != QV_OK) state.SkipWithError("Qv4QUnZip failed");
            bestQv = std::min(bestQv, Seconds(t1 - t0));
            peak = std::max(peak, used);

            fs::remove_all(out);
            const std::string unzip = "unzip -o -q '" + archive + "' -d '" + out.string() + "'";
            t0 = Clock::now();
            if (std::system(unzip.c_str()) != 0) state.SkipWithError("unzip failed");
            t1 = Clock::now();
            bestUnzip = std::min(bestUnzip, Seconds(t1 - t0));
        }
    }
    fs::remove_all(out);
    state.counters["archive_MB"] = static_cast<double>(archiveBytes) / 1e6;
    state.counters["qv_s"] = bestQv;
    state.counters["unzip_s"] = bestUnzip;
    state.counters["qv/unzip"] = bestQv / bestUnzip;
    state.counters["qv_peak_heap_KB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_ExtractLargeArchive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
