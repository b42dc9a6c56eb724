// WinZip AES throughput: AES-256 in WinZip's counter mode alone, and the whole decryption of a
// member (counter mode plus the HMAC-SHA1 authentication code over the encrypted bytes), over
// a 100 MB buffer in 65520-byte calls as the member decoder makes them; the AES block paths
// and SHA-1 compression paths this CPU can run, in cache; and the key derivation of one
// member (PBKDF2-HMAC-SHA1, 1000 iterations). Rates count data bytes.
//
//   build/bench/bench_aes --benchmark_filter=Member
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "aes.h"
#include "sha1.h"
#include "winzip_aes.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kMember = 100u * 1000 * 1000;
constexpr size_t kChunk = 65520;  // the member decoder's transfer buffers

const uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kPassword[] = "a password of some length";

Bytes& Member() {
    static Bytes data(kMember, 0x5A);
    return data;
}

void BM_Aes256CtrDecrypt(benchmark::State& state) {
    Bytes& data = Member();
    const uint8_t key[32] = {7};
    for (auto _ : state) {
        qv::winzip_aes::CtrStream ctr;
        ctr.Init(key, sizeof key);
        for (size_t at = 0; at < data.size(); at += kChunk)
            ctr.Apply(data.data() + at, std::min(kChunk, data.size() - at));
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Aes256CtrDecrypt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What extraction does per byte of an AES-256 member: code, then decryption.
void BM_Aes256MemberDecrypt(benchmark::State& state) {
    Bytes& data = Member();
    for (auto _ : state) {
        qv::winzip_aes::MemberCipher cipher;
        uint8_t verifier[2];
        cipher.Init(3, kPassword, sizeof kPassword - 1, kSalt, verifier);
        for (size_t at = 0; at < data.size(); at += kChunk)
            cipher.Decrypt(data.data() + at, std::min(kChunk, data.size() - at));
        uint8_t code[10];
        cipher.AuthCode(code);
        benchmark::DoNotOptimize(code);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Aes256MemberDecrypt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AesBlocks(benchmark::State& state) {
    const auto& path = qv::aes::AesPaths()[static_cast<size_t>(state.range(0))];
    state.SetLabel(path.name);
    qv::aes::AesKey key;
    const uint8_t bytes[32] = {3};
    qv::aes::ExpandKey(key, bytes, sizeof bytes);
    Bytes buffer(path.name[0] == 'p' ? 4096 : 65536, 1);
    for (auto _ : state) {
        path.encrypt(key, buffer.data(), buffer.data(), buffer.size() / 16);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_AesBlocks)->DenseRange(0, static_cast<int>(qv::aes::AesPaths().size()) - 1);

void BM_Sha1Compress(benchmark::State& state) {
    const auto& path = qv::sha1::Sha1CompressPaths()[static_cast<size_t>(state.range(0))];
    state.SetLabel(path.name);
    Bytes buffer(65536, 1);
    uint32_t h[5] = {};
    for (auto _ : state) {
        path.compress(h, buffer.data(), buffer.size() / 64);
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_Sha1Compress)
    ->DenseRange(0, static_cast<int>(qv::sha1::Sha1CompressPaths().size()) - 1);

void BM_KeyDerivation(benchmark::State& state) {
    for (auto _ : state) {
        uint8_t verifier[2];
        qv::winzip_aes::DeriveVerifier(3, kPassword, sizeof kPassword - 1, kSalt, verifier);
        benchmark::DoNotOptimize(verifier);
    }
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
