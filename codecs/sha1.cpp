// sha1.cpp - SHA-1 (FIPS 180-4) with a portable compression function and, on x86 CPUs with the
// SHA extensions, one built on them (chosen once at run time); HMAC and PBKDF2 on top.
#include "sha1.h"

#include <algorithm>
#include <cstring>

#include "cpu_paths.h"
#include "secure_clear.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QV_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qv::sha1 {
namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBig32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void CompressPortable(uint32_t state[5], const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += kBlockSize) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) w[i] = LoadBig32(blocks + 4 * i);
        for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // One round: f is the round function of b, c and d, k its constant.
        const auto round = [&](uint32_t f, uint32_t k, uint32_t word) {
            const uint32_t t = Rotl(a, 5) + f + e + k + word;
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        };
        for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999u, w[i]);
        for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, w[i]);
        for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[i]);
        for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, w[i]);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        SecureClear(w, sizeof w);
    }
}

#ifdef QV_SHA_X86
#define QV_TARGET_SHA __attribute__((target("sse2,ssse3,sse4.1,sha")))

// Four rounds; the round function and constant (func: 0-3) must be an immediate.
QV_TARGET_SHA inline __m128i Rounds4(__m128i abcd, __m128i e, int func) {
    switch (func) {
        case 0: return _mm_sha1rnds4_epu32(abcd, e, 0);
        case 1: return _mm_sha1rnds4_epu32(abcd, e, 1);
        case 2: return _mm_sha1rnds4_epu32(abcd, e, 2);
        default: return _mm_sha1rnds4_epu32(abcd, e, 3);
    }
}

// Twenty groups of four rounds. Group g takes message words 4g..4g+3 (msg[g % 4]) and, while
// it runs, the schedule prepares the words of the groups after it; the E value of one group
// is the A value saved before the group ahead of it.
QV_TARGET_SHA void CompressShaNi(uint32_t state[5], const uint8_t* blocks, size_t count) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    abcd = _mm_shuffle_epi32(abcd, 0x1B);  // a in the high lane
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    __m128i e1 = _mm_setzero_si128();
    for (; count > 0; --count, blocks += kBlockSize) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
        // Unrolled, so every message index and round function is a constant.
#if defined(__clang__)
#pragma clang loop unroll(full)
#elif defined(__GNUC__)
#pragma GCC unroll 20
#endif
        for (int g = 0; g < 20; ++g) {
            __m128i& eCur = (g & 1) ? e1 : e0;
            __m128i& eOther = (g & 1) ? e0 : e1;
            __m128i& cur = msg[g & 3];
            eCur = g == 0 ? _mm_add_epi32(eCur, cur) : _mm_sha1nexte_epu32(eCur, cur);
            eOther = abcd;
            if (g >= 3) msg[(g + 1) & 3] = _mm_sha1msg2_epu32(msg[(g + 1) & 3], cur);
            abcd = Rounds4(abcd, eCur, g / 5);
            if (g >= 1) msg[(g + 3) & 3] = _mm_sha1msg1_epu32(msg[(g + 3) & 3], cur);
            if (g >= 2) msg[(g + 2) & 3] = _mm_xor_si128(msg[(g + 2) & 3], cur);
        }
        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

CpuPaths<Sha1Path, 2> DetectPaths() {
    CpuPaths<Sha1Path, 2> found;
    found.Add({"portable", CompressPortable});
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return found;
    const bool ssse3 = (ecx & (1u << 9)) != 0, sse41 = (ecx & (1u << 19)) != 0;
    if (!ssse3 || !sse41 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return found;
    if ((ebx & (1u << 29)) != 0) found.Add({"sha-ni", CompressShaNi});
    return found;
}
#else
CpuPaths<Sha1Path, 1> DetectPaths() {
    CpuPaths<Sha1Path, 1> found;
    found.Add({"portable", CompressPortable});
    return found;
}
#endif

const auto& Detected() {
    static const auto paths = DetectPaths();
    return paths;
}

void Compress(uint32_t state[5], const uint8_t* blocks, size_t count) {
    static const auto compress = Detected().Chosen().compress;
    compress(state, blocks, count);
}

}  // namespace

std::span<const Sha1Path> Sha1CompressPaths() { return Detected().All(); }

Sha1::~Sha1() { SecureClear(this, sizeof *this); }

void Sha1::Reset() {
    h_[0] = 0x67452301u;
    h_[1] = 0xEFCDAB89u;
    h_[2] = 0x98BADCFEu;
    h_[3] = 0x10325476u;
    h_[4] = 0xC3D2E1F0u;
    filled_ = 0;
    length_ = 0;
}

void Sha1::Update(const uint8_t* data, size_t size) {
    length_ += size;
    if (filled_ != 0) {
        const size_t take = std::min(size, kBlockSize - filled_);
        std::memcpy(block_ + filled_, data, take);
        filled_ += take;
        data += take;
        size -= take;
        if (filled_ < kBlockSize) return;
        Compress(h_, block_, 1);
        filled_ = 0;
    }
    if (size >= kBlockSize) {
        const size_t whole = size / kBlockSize;
        Compress(h_, data, whole);
        data += whole * kBlockSize;
        size -= whole * kBlockSize;
    }
    if (size != 0) {
        std::memcpy(block_, data, size);
        filled_ = size;
    }
}

void Sha1::Final(uint8_t digest[kDigestSize]) {
    // The padding: one 1 bit, zeros, and the length in bits as a big-endian 64-bit number
    // ending a block.
    const uint64_t bits = length_ * 8;
    block_[filled_++] = 0x80;
    if (filled_ > kBlockSize - 8) {
        std::memset(block_ + filled_, 0, kBlockSize - filled_);
        Compress(h_, block_, 1);
        filled_ = 0;
    }
    std::memset(block_ + filled_, 0, kBlockSize - 8 - filled_);
    for (int i = 0; i < 8; ++i) block_[kBlockSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    Compress(h_, block_, 1);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(h_[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(h_[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(h_[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(h_[i]);
    }
    SecureClear(this, sizeof *this);
    Reset();
}

HmacSha1::~HmacSha1() = default;  // each Sha1 wipes itself

void HmacSha1::Init(const uint8_t* key, size_t keySize) {
    // A key longer than a block is replaced by its digest; the block-sized key is XORed with
    // 0x36 for the inner and 0x5C for the outer hash.
    uint8_t block[kBlockSize] = {};
    if (keySize > kBlockSize) {
        Sha1 digest;
        digest.Update(key, keySize);
        digest.Final(block);
    } else if (keySize != 0) {
        std::memcpy(block, key, keySize);
    }
    uint8_t pad[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    innerStart_.Reset();
    innerStart_.Update(pad, kBlockSize);
    for (size_t i = 0; i < kBlockSize; ++i) pad[i] = block[i] ^ 0x5C;
    outerStart_.Reset();
    outerStart_.Update(pad, kBlockSize);
    SecureClear(block, sizeof block);
    SecureClear(pad, sizeof pad);
    inner_ = innerStart_;
    outer_ = outerStart_;
}

void HmacSha1::Final(uint8_t mac[kDigestSize]) {
    uint8_t innerDigest[kDigestSize];
    inner_.Final(innerDigest);
    outer_.Update(innerDigest, kDigestSize);
    outer_.Final(mac);
    SecureClear(innerDigest, sizeof innerDigest);
    inner_ = innerStart_;
    outer_ = outerStart_;
}

void Pbkdf2HmacSha1(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                    size_t saltSize, uint32_t iterations, uint8_t* out, size_t size) {
    HmacSha1 prf(password, passwordSize);
    uint8_t u[kDigestSize], t[kDigestSize];
    for (uint32_t block = 1; size > 0; ++block) {
        // T_i = U_1 ^ ... ^ U_c, U_1 = PRF(salt || INT(i)), U_j = PRF(U_{j-1}).
        const uint8_t index[4] = {static_cast<uint8_t>(block >> 24),
                                  static_cast<uint8_t>(block >> 16),
                                  static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        prf.Update(salt, saltSize);
        prf.Update(index, sizeof index);
        prf.Final(u);
        std::memcpy(t, u, kDigestSize);
        for (uint32_t j = 1; j < iterations; ++j) {
            prf.Update(u, kDigestSize);
            prf.Final(u);
            for (size_t k = 0; k < kDigestSize; ++k) t[k] ^= u[k];
        }
        const size_t take = std::min(size, kDigestSize);
        std::memcpy(out, t, take);
        out += take;
        size -= take;
    }
    SecureClear(u, sizeof u);
    SecureClear(t, sizeof t);
}

}  // namespace qv::sha1
