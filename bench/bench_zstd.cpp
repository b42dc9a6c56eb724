// Decoding throughput of our Zstandard decoder beside libzstd's, both driven as the member
// decoder drives a decoder (65520-byte input chunks, a 65520-byte output area per call), and
// libzstd's one-shot decoder into one area the data's size as the fastest it can be.
// The input is about 50 MB: the text corpus then the binary corpus (25 MB each), compressed
// once by libzstd at the level given (with a checksum and the content size, as the tool writes).
//
// BM_ZstdCompare times ours and the references in turn on the same data (best of several
// rounds each, in thread CPU time) and reports MB/s of decompressed bytes and the ratios
// reference time / our time (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "zstd_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kChunk = 65520;
constexpr size_t kHalf = 25u << 20;

struct Corpus {
    Bytes raw;
    Bytes packed;
};

const Corpus& Get(int level) {
    static std::map<int, Corpus> cache;
    auto it = cache.find(level);
    if (it != cache.end()) return it->second;
    Corpus c;
    const Bytes& text = qvbench::TextCorpus(kHalf);
    const Bytes& binary = qvbench::BinaryCorpus(kHalf);
    c.raw.assign(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), kHalf)));
    c.raw.insert(c.raw.end(), binary.begin(),
                 binary.begin() + static_cast<std::ptrdiff_t>(std::min(binary.size(), kHalf)));
    ZSTD_CCtx* cx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cx, ZSTD_c_checksumFlag, 1);
    c.packed.resize(ZSTD_compressBound(c.raw.size()));
    const size_t n = ZSTD_compress2(cx, c.packed.data(), c.packed.size(), c.raw.data(), c.raw.size());
    if (ZSTD_isError(n)) std::abort();
    c.packed.resize(n);
    ZSTD_freeCCtx(cx);
    return cache.emplace(level, std::move(c)).first->second;
}

struct Ours {
    Bytes state;
    Bytes area = Bytes(kChunk);

    // Returns the bytes decoded; `check` (when given) receives them.
    size_t Run(const Corpus& c, Bytes* check = nullptr) {
        // As the member decoder sizes it: the first frame's window, cut to the data's size.
        const uint64_t window = std::max<uint64_t>(
            1, qv::zstd::ZstdNeededWindow(c.packed.data(),
                                          static_cast<uint32_t>(std::min<size_t>(kChunk, c.packed.size())),
                                          c.raw.size()));
        state.resize(static_cast<size_t>(qv::zstd::ZstdStateSize(static_cast<uint32_t>(window))));
        qv::zstd::ZstdInit(state.data(), static_cast<uint32_t>(window), c.raw.size());
        size_t remaining = c.packed.size(), at = 0, produced = 0;
        for (;;) {
            const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(remaining, kChunk));
            const bool last = remaining <= kChunk;
            uint32_t offset = 0, untaken = chunk;
            int32_t result = 0;
            for (;;) {
                uint32_t taken = untaken, written = kChunk;
                result = qv::zstd::ZstdDecode(c.packed.data() + at, offset, &taken, area.data(), 0,
                                              &written, state.data(), last);
                benchmark::DoNotOptimize(area.data());
                if (check) check->insert(check->end(), area.begin(), area.begin() + written);
                produced += written;
                offset += taken;
                untaken -= taken;
                if (result != 0) break;
                if (untaken == 0 && !(last && written == kChunk)) break;
            }
            if (result == 1) break;
            if (result != 0 || last) std::abort();
            at += chunk;
            remaining -= chunk;
        }
        return produced;
    }
};

// libzstd with the same chunks and areas.
struct Streaming {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    Bytes area = Bytes(kChunk);
    ~Streaming() { ZSTD_freeDCtx(dctx); }

    size_t Run(const Corpus& c) {
        ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
        size_t produced = 0, r = 1;
        for (size_t at = 0; at < c.packed.size(); at += kChunk) {
            ZSTD_inBuffer in = {c.packed.data() + at, std::min<size_t>(kChunk, c.packed.size() - at), 0};
            do {
                ZSTD_outBuffer out = {area.data(), kChunk, 0};
                r = ZSTD_decompressStream(dctx, &out, &in);
                if (ZSTD_isError(r)) std::abort();
                benchmark::DoNotOptimize(area.data());
                produced += out.pos;
                if (out.pos < kChunk && in.pos == in.size) break;
            } while (true);
        }
        if (r != 0) std::abort();
        return produced;
    }
};

struct OneShot {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    Bytes out;
    ~OneShot() { ZSTD_freeDCtx(dctx); }

    size_t Run(const Corpus& c) {
        out.resize(c.raw.size());
        const size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), c.packed.data(), c.packed.size());
        if (ZSTD_isError(n)) std::abort();
        benchmark::DoNotOptimize(out.data());
        return n;
    }
};

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void BM_ZstdCompare(benchmark::State& st) {
    const int level = static_cast<int>(st.range(0));
    const Corpus& c = Get(level);
    Ours ours;
    Streaming streaming;
    OneShot oneShot;
    Bytes check;
    ours.Run(c, &check);
    if (check != c.raw) std::abort();  // checked once, outside the timing
    if (streaming.Run(c) != c.raw.size() || oneShot.Run(c) != c.raw.size()) std::abort();
    double best[3] = {1e30, 1e30, 1e30};
    for (auto _ : st) {
        for (int round = 0; round < 5; ++round) {
            double t0 = ThreadSeconds();
            benchmark::DoNotOptimize(ours.Run(c));
            best[0] = std::min(best[0], ThreadSeconds() - t0);
            t0 = ThreadSeconds();
            benchmark::DoNotOptimize(streaming.Run(c));
            best[1] = std::min(best[1], ThreadSeconds() - t0);
            t0 = ThreadSeconds();
            benchmark::DoNotOptimize(oneShot.Run(c));
            best[2] = std::min(best[2], ThreadSeconds() - t0);
        }
    }
    const double mb = c.raw.size() / 1e6;
    st.counters["qv_MBps"] = mb / best[0];
    st.counters["zstd_stream_MBps"] = mb / best[1];
    st.counters["zstd_oneshot_MBps"] = mb / best[2];
    st.counters["qv_vs_stream"] = best[1] / best[0];
    st.counters["qv_vs_oneshot"] = best[2] / best[0];
    st.SetLabel("level " + std::to_string(level) + ", " + std::to_string(c.raw.size() >> 20) +
                " MiB, ratio " +
                std::to_string(static_cast<double>(c.raw.size()) / c.packed.size()).substr(0, 4));
}

BENCHMARK(BM_ZstdCompare)
    ->ArgsProduct({{1, 3, 9, 19}})
    ->ArgNames({"level"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
