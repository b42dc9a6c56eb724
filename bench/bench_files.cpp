/*
 * Builds and times the inputs of the archive benchmarks: scratch folders under TMPDIR, a fixed
 * tree of small files cut from the text and binary corpora, reference archives made by the zip
 * command, and peer commands timed by wall clock or by child CPU. The tree and archives persist
 * between runs, and a marker file or a final rename shows they are complete, so an interrupted
 * build is redone rather than reused.
 */
#include "bench_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench_corpus.h"

namespace qvbench {

namespace fs = std::filesystem;

fs::path WorkDir(const char* name) {
    // An empty TMPDIR counts as unset, so the path falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / name;
}

void WriteBytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

fs::path SmallTree(const fs::path& root) {
    // The marker is written last, so a tree left half-made by an interrupted run lacks it and is
    // removed and rebuilt.
    if (fs::exists(root / "done")) return root;
    fs::remove_all(root);
    const auto& text = TextCorpus();
    const auto& binary = BinaryCorpus();
    // A fixed seed and a linear congruential step (mod 2^32) give the same sizes on every run: 200
    // plus a value below 12000, so 200 to 12199 bytes.
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245u + 12345u;
        const size_t size = 200 + (x >> 8) % 12000;
        const auto& corpus = (i % 4 == 3) ? binary : text;
        // Each corpus must exceed 12199 bytes; keeping the offset below corpus.size() - size makes
        // the slice fit.
        const size_t at = (static_cast<size_t>(i) * 104729u) % (corpus.size() - size);
        const fs::path dir = root / ("dir" + std::to_string(i % 30));
        fs::create_directories(dir);
        WriteBytes(dir / ("file" + std::to_string(i) + (i % 4 == 3 ? ".bin" : ".txt")),
                   corpus.data() + at, size);
    }
    std::ofstream(root / "done");
    return root;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double MB(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0.0 : static_cast<double>(size) / 1e6;
}

void ZipTreeOrAbort(const fs::path& source, const fs::path& archive) {
    const fs::path partial = archive.string() + ".tmp";
    const std::string command = "cd '" + source.string() + "' && zip -q -r -6 '" +
                                partial.string() + "' . && mv '" + partial.string() + "' '" +
                                archive.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot make %s (is zip installed?)\n", archive.string().c_str());
        std::abort();
    }
}

void TimePeer(const std::string& command, const fs::path& archive, int rounds, PeerClock clock,
              double* seconds, double* size) {
    *seconds = 1e300;
    for (int r = 0; r < rounds; ++r) {
        // Each round removes the archive first, so the peer writes a new archive rather than
        // updating the last one.
        fs::remove(archive);
        const auto t0 = Clock::now();
        // getrusage counts only waited-for children, and std::system waits, so the difference is
        // this command's CPU time.
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            *seconds = 0;
            return;
        }
        const double taken = clock == PeerClock::kWall ? Seconds(Clock::now() - t0)
                                                       : CpuSeconds(RUSAGE_CHILDREN) - c0;
        *seconds = std::min(*seconds, taken);
    }
    *size = MB(archive);
}

}  // namespace qvbench
