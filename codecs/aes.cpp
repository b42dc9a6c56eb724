// aes.cpp - AES encryption: the key schedule (portable, constant-time), a portable block path
// with an arithmetic S-box, and an AES-NI path for x86 CPUs that have the instructions.
#include "aes.h"

#include <cstring>

#include "cpu_paths.h"
#include "secure_clear.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QV_AES_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qv::aes {
namespace {

// ---- Bytes in GF(2^8), eight at a time --------------------------------------------------------
// Each of the eight bytes of a 64-bit word is one field element (polynomial x^8 + x^4 + x^3 +
// x + 1). Every operation is the same sequence of shifts, masks and XORs whatever the values:
// no table is indexed and no branch is taken on them.

constexpr uint64_t kLanes = 0x0101010101010101ull;

constexpr uint64_t Repeat(uint8_t byte) { return kLanes * byte; }

// Each byte times x.
inline uint64_t XTime(uint64_t x) {
    const uint64_t high = (x >> 7) & kLanes;  // 1 in the lanes whose top bit was set
    return ((x & Repeat(0x7F)) << 1) ^ (high * 0x1B);
}

// Each byte of a times the byte of b in the same lane.
inline uint64_t Multiply(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const uint64_t mask = ((b >> bit) & kLanes) * 0xFF;
        product ^= a & mask;
        a = XTime(a);
    }
    return product;
}

// Each byte rotated left by n (1-7) within its lane.
inline uint64_t RotateLanes(uint64_t x, int n) {
    return ((x << n) & Repeat(static_cast<uint8_t>(0xFF << n))) |
           ((x >> (8 - n)) & Repeat(static_cast<uint8_t>((1 << n) - 1)));
}

// The S-box of each byte: its inverse (x^254, which maps 0 to 0) through the affine map.
uint64_t SubBytes8(uint64_t x) {
    const uint64_t x2 = Multiply(x, x);
    const uint64_t x3 = Multiply(x2, x);
    const uint64_t x6 = Multiply(x3, x3);
    const uint64_t x12 = Multiply(x6, x6);
    const uint64_t x15 = Multiply(x12, x3);
    const uint64_t x30 = Multiply(x15, x15);
    const uint64_t x60 = Multiply(x30, x30);
    const uint64_t x120 = Multiply(x60, x60);
    const uint64_t x240 = Multiply(x120, x120);
    const uint64_t x252 = Multiply(x240, x12);
    const uint64_t inverse = Multiply(x252, x2);
    return inverse ^ RotateLanes(inverse, 1) ^ RotateLanes(inverse, 2) ^ RotateLanes(inverse, 3) ^
           RotateLanes(inverse, 4) ^ Repeat(0x63);
}

void SubBytes16(uint8_t state[16]) {
    uint64_t half[2];
    std::memcpy(half, state, 16);
    half[0] = SubBytes8(half[0]);
    half[1] = SubBytes8(half[1]);
    std::memcpy(state, half, 16);
}

inline uint8_t XTimeByte(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ (((x >> 7) & 1) * 0x1B));
}

// ---- Portable path ------------------------------------------------------------------------------
// The state is column-major as FIPS 197 lays it out: byte r + 4c is row r of column c.

void ShiftRows(uint8_t s[16]) {
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) t[r + 4 * c] = s[r + 4 * ((c + r) & 3)];
    std::memcpy(s, t, 16);
}

void MixColumns(uint8_t s[16]) {
    for (int c = 0; c < 4; ++c) {
        uint8_t* a = s + 4 * c;
        const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        a[0] = a0 ^ all ^ XTimeByte(a0 ^ a1);
        a[1] = a1 ^ all ^ XTimeByte(a1 ^ a2);
        a[2] = a2 ^ all ^ XTimeByte(a2 ^ a3);
        a[3] = a3 ^ all ^ XTimeByte(a3 ^ a0);
    }
}

void AddRoundKey(uint8_t s[16], const uint8_t* roundKey) {
    for (int i = 0; i < 16; ++i) s[i] ^= roundKey[i];
}

void EncryptPortable(const AesKey& key, const uint8_t* in, uint8_t* out, size_t blocks) {
    for (; blocks > 0; --blocks, in += kBlockSize, out += kBlockSize) {
        uint8_t s[16];
        std::memcpy(s, in, 16);
        AddRoundKey(s, key.roundKeys);
        for (int round = 1; round < key.rounds; ++round) {
            SubBytes16(s);
            ShiftRows(s);
            MixColumns(s);
            AddRoundKey(s, key.roundKeys + 16 * round);
        }
        SubBytes16(s);
        ShiftRows(s);
        AddRoundKey(s, key.roundKeys + 16 * key.rounds);
        std::memcpy(out, s, 16);
        SecureClear(s, sizeof s);
    }
}

// The counter as two 64-bit halves, low first, each little-endian.
struct Counter {
    uint64_t low = 0, high = 0;
    explicit Counter(const uint8_t bytes[16]) {
        for (int i = 7; i >= 0; --i) {
            low = (low << 8) | bytes[i];
            high = (high << 8) | bytes[8 + i];
        }
    }
    void Store(uint8_t bytes[16]) const {
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<uint8_t>(low >> (8 * i));
            bytes[8 + i] = static_cast<uint8_t>(high >> (8 * i));
        }
    }
    void Next() {
        if (++low == 0) ++high;
    }
};

void CtrPortable(const AesKey& key, uint8_t counter[16], const uint8_t* in, uint8_t* out,
                 size_t blocks) {
    Counter c(counter);
    for (; blocks > 0; --blocks, in += kBlockSize, out += kBlockSize) {
        uint8_t stream[16];
        c.Store(stream);
        EncryptPortable(key, stream, stream, 1);
        for (int i = 0; i < 16; ++i) out[i] = in[i] ^ stream[i];
        c.Next();
        SecureClear(stream, sizeof stream);
    }
    c.Store(counter);
}

// ---- AES-NI path --------------------------------------------------------------------------------

#ifdef QV_AES_X86
#define QV_TARGET_AESNI __attribute__((target("sse2,aes")))

// Eight blocks in flight hide the latency of the round instruction.
QV_TARGET_AESNI void EncryptAesNi(const AesKey& key, const uint8_t* in, uint8_t* out,
                                  size_t blocks) {
    __m128i rk[kMaxRounds + 1];
    const int rounds = key.rounds;
    for (int i = 0; i <= rounds; ++i)
        rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.roundKeys + 16 * i));
    const auto* src = reinterpret_cast<const __m128i*>(in);
    auto* dst = reinterpret_cast<__m128i*>(out);
    for (; blocks >= 8; blocks -= 8, src += 8, dst += 8) {
        __m128i b[8];
        for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(_mm_loadu_si128(src + j), rk[0]);
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk[r]);
        for (int j = 0; j < 8; ++j) _mm_storeu_si128(dst + j, _mm_aesenclast_si128(b[j], rk[rounds]));
    }
    for (; blocks > 0; --blocks, ++src, ++dst) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(src), rk[0]);
        for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, rk[r]);
        _mm_storeu_si128(dst, _mm_aesenclast_si128(b, rk[rounds]));
    }
    SecureClear(rk, sizeof rk);
}

// The counter block, XORed with the first round key, and the counter moved on. (A helper of
// its own: a lambda would not carry the target attribute of the kernel.)
QV_TARGET_AESNI inline __m128i NextCounterBlock(Counter& c, __m128i firstKey) {
    const __m128i block =
        _mm_set_epi64x(static_cast<long long>(c.high), static_cast<long long>(c.low));
    c.Next();
    return _mm_xor_si128(block, firstKey);
}

QV_TARGET_AESNI void CtrAesNi(const AesKey& key, uint8_t counter[16], const uint8_t* in,
                              uint8_t* out, size_t blocks) {
    __m128i rk[kMaxRounds + 1];
    const int rounds = key.rounds;
    for (int i = 0; i <= rounds; ++i)
        rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.roundKeys + 16 * i));
    Counter c(counter);
    const auto* src = reinterpret_cast<const __m128i*>(in);
    auto* dst = reinterpret_cast<__m128i*>(out);
    for (; blocks >= 8; blocks -= 8, src += 8, dst += 8) {
        __m128i b[8];
        for (int j = 0; j < 8; ++j) b[j] = NextCounterBlock(c, rk[0]);
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk[r]);
        for (int j = 0; j < 8; ++j)
            _mm_storeu_si128(dst + j, _mm_xor_si128(_mm_aesenclast_si128(b[j], rk[rounds]),
                                                    _mm_loadu_si128(src + j)));
    }
    for (; blocks > 0; --blocks, ++src, ++dst) {
        __m128i b = NextCounterBlock(c, rk[0]);
        for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, rk[r]);
        _mm_storeu_si128(dst, _mm_xor_si128(_mm_aesenclast_si128(b, rk[rounds]),
                                            _mm_loadu_si128(src)));
    }
    c.Store(counter);
    SecureClear(rk, sizeof rk);
}

CpuPaths<AesPath, 2> DetectPaths() {
    CpuPaths<AesPath, 2> found;
    found.Add({"portable", EncryptPortable, CtrPortable});
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return found;
    if ((ecx & (1u << 25)) != 0) found.Add({"aes-ni", EncryptAesNi, CtrAesNi});
    return found;
}
#else
CpuPaths<AesPath, 1> DetectPaths() {
    CpuPaths<AesPath, 1> found;
    found.Add({"portable", EncryptPortable, CtrPortable});
    return found;
}
#endif

const auto& Detected() {
    static const auto paths = DetectPaths();
    return paths;
}

}  // namespace

AesKey::~AesKey() {
    SecureClear(roundKeys, sizeof roundKeys);
    rounds = 0;
}

bool ExpandKey(AesKey& key, const uint8_t* keyBytes, size_t keySize) {
    SecureClear(key.roundKeys, sizeof key.roundKeys);
    key.rounds = 0;
    if (keySize != 16 && keySize != 24 && keySize != 32) return false;
    const size_t nk = keySize / 4;
    const int rounds = static_cast<int>(nk) + 6;
    const size_t words = 4 * static_cast<size_t>(rounds + 1);
    uint8_t* w = key.roundKeys;
    std::memcpy(w, keyBytes, keySize);
    uint8_t rcon = 0x01;
    for (size_t i = nk; i < words; ++i) {
        uint8_t t[8] = {};
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0 || (nk > 6 && i % nk == 4)) {
            if (i % nk == 0) {
                // RotWord.
                const uint8_t first = t[0];
                t[0] = t[1];
                t[1] = t[2];
                t[2] = t[3];
                t[3] = first;
            }
            uint64_t lanes;
            std::memcpy(&lanes, t, 8);
            lanes = SubBytes8(lanes);
            std::memcpy(t, &lanes, 8);
            SecureClear(&lanes, sizeof lanes);
            if (i % nk == 0) {
                t[0] ^= rcon;
                rcon = XTimeByte(rcon);
            }
        }
        for (int b = 0; b < 4; ++b) w[4 * i + b] = w[4 * (i - nk) + b] ^ t[b];
        SecureClear(t, sizeof t);
    }
    key.rounds = rounds;
    return true;
}

std::span<const AesPath> AesPaths() { return Detected().All(); }

void EncryptBlocks(const AesKey& key, const uint8_t* in, uint8_t* out, size_t blocks) {
    static const auto encrypt = Detected().Chosen().encrypt;
    encrypt(key, in, out, blocks);
}

void CtrLittleEndian(const AesKey& key, uint8_t counter[kBlockSize], const uint8_t* in,
                     uint8_t* out, size_t blocks) {
    static const auto ctr = Detected().Chosen().ctr;
    ctr(key, counter, in, out, blocks);
}

void EncryptBlock(const AesKey& key, const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) {
    EncryptBlocks(key, in, out, 1);
}

}  // namespace qv::aes
