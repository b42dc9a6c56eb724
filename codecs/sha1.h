// sha1.h - SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1, as WinZip's AES encryption derives its keys
// and authenticates a member's encrypted data with them.
//
// Caller-owned state, bytes in and bytes out. Every state wipes itself when it is destroyed,
// so no key material outlives the operation that used it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::sha1 {

inline constexpr size_t kDigestSize = 20;
inline constexpr size_t kBlockSize = 64;

class Sha1 {
public:
    Sha1() { Reset(); }
    ~Sha1();
    Sha1(const Sha1&) = default;
    Sha1& operator=(const Sha1&) = default;

    void Reset();
    void Update(const uint8_t* data, size_t size);
    // The digest of everything given since the last Reset; the state is then wiped and reset.
    void Final(uint8_t digest[kDigestSize]);

private:
    uint32_t h_[5];
    uint8_t block_[kBlockSize];
    size_t filled_;     // bytes waiting in block_
    uint64_t length_;   // bytes given in all
};

// HMAC-SHA1 (RFC 2104) with a key of any length.
class HmacSha1 {
public:
    HmacSha1() = default;
    HmacSha1(const uint8_t* key, size_t keySize) { Init(key, keySize); }
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = default;
    HmacSha1& operator=(const HmacSha1&) = default;

    void Init(const uint8_t* key, size_t keySize);
    void Update(const uint8_t* data, size_t size) { inner_.Update(data, size); }
    // The code of everything given since Init; Update and Final may follow for a new message
    // under the same key.
    void Final(uint8_t mac[kDigestSize]);

private:
    Sha1 inner_, outer_;
    Sha1 innerStart_, outerStart_;  // the states after the padded key, for the next message
};

// PBKDF2 (RFC 8018) with HMAC-SHA1: `size` bytes of key from password, salt and iterations.
void Pbkdf2HmacSha1(const uint8_t* password, size_t passwordSize, const uint8_t* salt,
                    size_t saltSize, uint32_t iterations, uint8_t* out, size_t size);

// One way of running the compression function over whole blocks; every path gives the same
// state. The portable one first, the one Sha1 uses last (SHA-NI where the CPU has it).
struct Sha1Path {
    const char* name;
    void (*compress)(uint32_t state[5], const uint8_t* blocks, size_t count);
};
std::span<const Sha1Path> Sha1CompressPaths();

}  // namespace qv::sha1
