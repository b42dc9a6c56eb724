// Decoding throughput of the methods besides deflate, each beside its reference library:
// our bzip2 decoder and libbz2's, our LZMA decoder and liblzma's, both driven as the member
// decoder drives a decoder (65520-byte input chunks, a fresh 65520-byte output area per call).
// The input is 8 MiB of the text or binary corpus, compressed once by the reference library
// (bzip2 level 9; LZMA preset 6, as a .lzma file whose 13-byte header both skip or read).
//
// BM_MethodCompare times ours and the reference in turn on the same data (best of several
// rounds each, in thread CPU time) and reports MB/s of decompressed bytes and the ratio
// reference time / our time (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "bench_corpus.h"
#include "bzip2_decoder.h"
#include "lzma_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kChunk = 65520;
constexpr size_t kCorpusSize = 8u << 20;

enum Method { kBzip2, kLzma };

struct Corpus {
    Bytes raw;
    Bytes packed;
};

Bytes PackBzip2(const Bytes& raw) {
    unsigned int size = static_cast<unsigned int>(raw.size() + raw.size() / 50 + 1000);
    Bytes out(size);
    Bytes in = raw;
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 reinterpret_cast<char*>(in.data()),
                                 static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK)
        std::abort();
    out.resize(size);
    return out;
}

Bytes PackLzma(const Bytes& raw) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&s, &opt) != LZMA_OK) std::abort();
    Bytes out(raw.size() + raw.size() / 8 + 1024);
    s.next_in = raw.data();
    s.avail_in = raw.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

const Corpus& Get(Method m, int which) {
    static std::map<int, Corpus> cache;
    const int key = m * 2 + which;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    const Bytes& all = which == 0 ? qvbench::TextCorpus() : qvbench::BinaryCorpus();
    Corpus c;
    c.raw.assign(all.begin(),
                 all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kCorpusSize)));
    c.packed = m == kBzip2 ? PackBzip2(c.raw) : PackLzma(c.raw);
    return cache.emplace(key, std::move(c)).first->second;
}

// Runs a decoder of the member decoder's protocol over the stream in chunks. Returns the bytes
// decoded; `check` (when given) receives them.
template <class Call>
size_t RunChunks(const uint8_t* packed, size_t size, Bytes& area, Call call, Bytes* check) {
    size_t remaining = size, at = 0, produced = 0;
    for (;;) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(remaining, kChunk));
        const bool last = remaining <= kChunk;
        uint32_t offset = 0, untaken = chunk;
        int32_t result = 0;
        for (;;) {
            uint32_t taken = untaken, written = kChunk;
            result = call(packed + at, offset, &taken, area.data(), &written, last);
            benchmark::DoNotOptimize(area.data());
            if (check) check->insert(check->end(), area.begin(), area.begin() + written);
            produced += written;
            offset += taken;
            untaken -= taken;
            if (result != 0) break;
            // More input wanted; at the end a full area may still be followed by more.
            if (untaken == 0 && !(last && written == kChunk)) break;
        }
        if (result != 0) break;
        if (last) std::abort();  // the stream never ended
        at += chunk;
        remaining -= chunk;
    }
    return produced;
}

struct Ours {
    Bytes bzState = Bytes(qv::bzip2::Bzip2StateSize());
    Bytes lzState;
    Bytes area = Bytes(kChunk);

    size_t Run(Method m, const Corpus& c, Bytes* check = nullptr) {
        if (m == kBzip2) {
            qv::bzip2::Bzip2Init(bzState.data());
            return RunChunks(
                c.packed.data(), c.packed.size(), area,
                [&](const uint8_t* in, uint32_t off, uint32_t* taken, uint8_t* out,
                    uint32_t* written, bool last) {
                    return qv::bzip2::Bunzip2(in, off, taken, out, 0, written, bzState.data(),
                                              last);
                },
                check);
        }
        qv::lzma::Properties props;
        qv::lzma::ReadProperties(c.packed.data(), &props);
        // As the member decoder sizes it: the stream's dictionary, cut to the data's size.
        const auto dict =
            static_cast<uint32_t>(std::min<uint64_t>(props.dictionarySize, c.raw.size()));
        lzState.resize(static_cast<size_t>(qv::lzma::LzmaStateSize(props, dict)));
        qv::lzma::LzmaInit(lzState.data(), props, dict, c.raw.size(), true);
        return RunChunks(
            c.packed.data() + 13, c.packed.size() - 13, area,
            [&](const uint8_t* in, uint32_t off, uint32_t* taken, uint8_t* out, uint32_t* written,
                bool last) {
                return qv::lzma::LzmaDecode(in, off, taken, out, 0, written, lzState.data(), last);
            },
            check);
    }
};

// The reference libraries with the same chunks and areas.
struct Reference {
    Bytes area = Bytes(kChunk);

    size_t Run(Method m, const Corpus& c) {
        size_t produced = 0;
        if (m == kBzip2) {
            bz_stream s{};
            if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) std::abort();
            int r = BZ_OK;
            for (size_t at = 0; at < c.packed.size() && r == BZ_OK; at += kChunk) {
                s.next_in = const_cast<char*>(reinterpret_cast<const char*>(c.packed.data() + at));
                s.avail_in = static_cast<unsigned>(std::min<size_t>(kChunk, c.packed.size() - at));
                do {
                    s.next_out = reinterpret_cast<char*>(area.data());
                    s.avail_out = kChunk;
                    r = BZ2_bzDecompress(&s);
                    benchmark::DoNotOptimize(area.data());
                    produced += kChunk - s.avail_out;
                } while (r == BZ_OK && (s.avail_in != 0 || s.avail_out == 0));
            }
            BZ2_bzDecompressEnd(&s);
            if (r != BZ_STREAM_END) std::abort();
            return produced;
        }
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) std::abort();
        lzma_ret r = LZMA_OK;
        for (size_t at = 0; at < c.packed.size() && r == LZMA_OK; at += kChunk) {
            s.next_in = c.packed.data() + at;
            s.avail_in = std::min<size_t>(kChunk, c.packed.size() - at);
            do {
                s.next_out = area.data();
                s.avail_out = kChunk;
                r = lzma_code(&s, LZMA_RUN);
                benchmark::DoNotOptimize(area.data());
                produced += kChunk - s.avail_out;
            } while (r == LZMA_OK && (s.avail_in != 0 || s.avail_out == 0));
        }
        lzma_end(&s);
        if (r != LZMA_STREAM_END) std::abort();
        return produced;
    }
};

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void BM_MethodCompare(benchmark::State& st) {
    const auto m = static_cast<Method>(st.range(0));
    const Corpus& c = Get(m, static_cast<int>(st.range(1)));
    Ours ours;
    Reference ref;
    Bytes check;
    ours.Run(m, c, &check);
    if (check != c.raw) std::abort();  // checked once, outside the timing
    if (ref.Run(m, c) != c.raw.size()) std::abort();
    double best[2] = {1e30, 1e30};
    for (auto _ : st) {
        for (int round = 0; round < 5; ++round) {
            double t0 = ThreadSeconds();
            benchmark::DoNotOptimize(ours.Run(m, c));
            best[0] = std::min(best[0], ThreadSeconds() - t0);
            t0 = ThreadSeconds();
            benchmark::DoNotOptimize(ref.Run(m, c));
            best[1] = std::min(best[1], ThreadSeconds() - t0);
        }
    }
    const double mb = c.raw.size() / 1e6;
    st.counters["qv_MBps"] = mb / best[0];
    st.counters["ref_MBps"] = mb / best[1];
    st.counters["qv_vs_ref"] = best[1] / best[0];
    st.SetLabel(std::string(m == kBzip2 ? "bzip2 vs libbz2, " : "lzma vs liblzma, ") +
                (st.range(1) == 0 ? "text" : "binary") + ", ratio " +
                std::to_string(static_cast<double>(c.raw.size()) / c.packed.size()).substr(0, 4));
}

BENCHMARK(BM_MethodCompare)
    ->ArgsProduct({{kBzip2, kLzma}, {0, 1}})
    ->ArgNames({"method", "corpus"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
