// Deleting one member from an archive of thousands: Qv4Zip with "-d" against Info-ZIP's
// "zip -d", each on a fresh copy of the same archive (5000 files of 2 to 30 KB of text and
// binary data, made once by "zip -6", about 22 MB). Deleting is a copy of what stays, never
// a re-encoding, so both are bound by copying; the target is at most 1.0 of zip's time.
// Wall-clock time of the deletion alone (the fresh copy is made before the clock starts),
// best of several rounds each.
//
// The archive and its source files are kept in $TMPDIR/qvarc-bench-delete between runs.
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
#include "qvarc32.h"

namespace {

namespace fs = std::filesystem;
using qvbench::Clock;
using qvbench::Seconds;

constexpr int kFiles = 5000;

fs::path WorkDir() {
    return qvbench::WorkDir("qvarc-bench-delete");
}

std::string Archive() {
    const fs::path dir = WorkDir();
    const fs::path archive = dir / "many.zip";
    if (fs::exists(archive)) return archive.string();
    const fs::path source = dir / "source";
    const auto& text = qvbench::TextCorpus(8u << 20);
    const auto& binary = qvbench::BinaryCorpus(8u << 20);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path sub = source / ("d" + std::to_string(i / 500));
        fs::create_directories(sub);
        const auto& corpus = (i % 3 == 0) ? binary : text;
        const size_t size = 2048 + (static_cast<size_t>(i) * 7919) % (28u << 10);
        const size_t start = (static_cast<size_t>(i) * 104729) % (corpus.size() - size);
        std::ofstream out(sub / ("f" + std::to_string(i) + ".dat"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(corpus.data() + start),
                  static_cast<std::streamsize>(size));
    }
    qvbench::ZipTreeOrAbort(source, archive);
    return archive.string();
}

void BM_DeleteOneOfThousands(benchmark::State& state) {
    const std::string archive = Archive();
    const fs::path work = WorkDir() / "work.zip";
    // A member in the middle: half of the archive lies behind it.
    const std::string member = "d5/f2500.dat";
    const std::string memberSpec = "D5\\F2500.DAT";
    double bestQv = 1e300, bestZip = 1e300;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            fs::copy_file(archive, work, fs::copy_options::overwrite_existing);
            auto t0 = Clock::now();
            ArchiveHandle h = QV_NO_HANDLE;
            ResultCode r = Qv4ZipOpen(work.string().c_str(), QV_OPEN_UPDATE, &h);
            if (r == QV_OK) r = Qv4Zip(&h, memberSpec.c_str(), nullptr, "-d");
            Qv4ZipClose(&h);
            auto t1 = Clock::now();
            if (r != QV_OK) state.SkipWithError("Qv4Zip -d failed");
            bestQv = std::min(bestQv, Seconds(t1 - t0));

            fs::copy_file(archive, work, fs::copy_options::overwrite_existing);
            const std::string zip = "zip -q -d '" + work.string() + "' '" + member + "'";
            t0 = Clock::now();
            if (std::system(zip.c_str()) != 0) state.SkipWithError("zip -d failed");
            t1 = Clock::now();
            bestZip = std::min(bestZip, Seconds(t1 - t0));
        }
    }
    fs::remove(work);
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
    state.counters["members"] = kFiles;
    state.counters["qv_s"] = bestQv;
    state.counters["zip_s"] = bestZip;
    state.counters["qv/zip"] = bestQv / bestZip;
}
BENCHMARK(BM_DeleteOneOfThousands)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
