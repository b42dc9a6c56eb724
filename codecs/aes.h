// aes.h - the AES block cipher (FIPS 197), encryption direction only, with 128-, 192- and
// 256-bit keys: what a counter mode needs.
//
// Two paths give the same blocks: the AES-NI instructions where the CPU has them (chosen once
// at run time, as the CRC chooses its path), and a portable one that computes the S-box
// arithmetically (inversion in GF(2^8) and the affine map), so that neither path looks up a
// table or branches on a secret byte. The portable path is slow (a few MB/s) and is there for
// correctness on CPUs without AES instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::aes {

inline constexpr size_t kBlockSize = 16;
inline constexpr int kMaxRounds = 14;

// The expanded key. Wipes itself when destroyed.
struct AesKey {
    uint8_t roundKeys[(kMaxRounds + 1) * kBlockSize];
    int rounds = 0;  // 10, 12 or 14; 0 when no key is set

    AesKey() = default;
    AesKey(const AesKey&) = delete;
    AesKey& operator=(const AesKey&) = delete;
    ~AesKey();
};

// Expands a 16-, 24- or 32-byte key; false (and no key set) for any other size.
bool ExpandKey(AesKey& key, const uint8_t* keyBytes, size_t keySize);

// Encrypts one block (in and out may be the same).
void EncryptBlock(const AesKey& key, const uint8_t in[kBlockSize], uint8_t out[kBlockSize]);

// One way of encrypting blocks; every path gives the same bytes.
struct AesPath {
    const char* name;  // "portable" or "aes-ni"
    // `blocks` whole blocks of `in` encrypted into `out` (may be the same).
    void (*encrypt)(const AesKey& key, const uint8_t* in, uint8_t* out, size_t blocks);
    // Counter mode over `blocks` whole blocks: out = in XOR the encryption of counter,
    // counter + 1, ... where counter is a 128-bit little-endian number, left at the value
    // after the last one used.
    void (*ctr)(const AesKey& key, uint8_t counter[kBlockSize], const uint8_t* in, uint8_t* out,
                size_t blocks);
};

// Every path this CPU can run, the portable one first and the one EncryptBlocks uses last.
std::span<const AesPath> AesPaths();

// Encrypts `blocks` whole blocks with the chosen path.
void EncryptBlocks(const AesKey& key, const uint8_t* in, uint8_t* out, size_t blocks);

// Little-endian counter mode with the chosen path (see AesPath::ctr).
void CtrLittleEndian(const AesKey& key, uint8_t counter[kBlockSize], const uint8_t* in,
                     uint8_t* out, size_t blocks);

}  // namespace qv::aes
