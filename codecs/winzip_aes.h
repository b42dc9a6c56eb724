// winzip_aes.h - WinZip's AES encryption of ZIP members (AE-1 and AE-2).
//
// An encrypted member's data is: a salt (8, 12 or 16 bytes for AES-128, -192 or -256), a
// 2-byte password verifier, the encrypted data, and a 10-byte authentication code. PBKDF2-
// HMAC-SHA1 with 1000 iterations turns password and salt into the AES key, an HMAC-SHA1 key of
// the same size and the verifier. The data is encrypted with AES in counter mode, the counter a
// 128-bit little-endian number starting at 1; the code is the first 10 bytes of the HMAC-SHA1
// of the encrypted data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aes.h"
#include "sha1.h"

namespace qv::winzip_aes {

inline constexpr size_t kVerifierSize = 2;
inline constexpr size_t kAuthCodeSize = 10;
inline constexpr uint32_t kIterations = 1000;
inline constexpr size_t kMaxSaltSize = 16;

// Strength codes of the extra field: 1 AES-128, 2 AES-192, 3 AES-256. 0 for another code.
constexpr size_t SaltSize(uint8_t strength) {
    return strength >= 1 && strength <= 3 ? 4 + 4 * size_t{strength} : 0;
}
constexpr size_t KeySize(uint8_t strength) {
    return strength >= 1 && strength <= 3 ? 8 + 8 * size_t{strength} : 0;
}
// What encryption adds to a member's compressed size: salt, verifier and code.
constexpr size_t Overhead(uint8_t strength) {
    return SaltSize(strength) + kVerifierSize + kAuthCodeSize;
}

// AES in WinZip's counter mode: the key stream is the encryption of the counter blocks 1, 2,
// 3, ... (each a 16-byte little-endian number), XORed over the data. Encrypting and decrypting
// are the same operation.
class CtrStream {
public:
    CtrStream() = default;
    CtrStream(const CtrStream&) = delete;
    CtrStream& operator=(const CtrStream&) = delete;
    ~CtrStream();

    // False for a key size other than 16, 24 or 32.
    bool Init(const uint8_t* key, size_t keySize);
    void Apply(uint8_t* data, size_t size);

private:
    aes::AesKey key_;
    uint8_t counter_[aes::kBlockSize] = {};  // the next counter value
    // The key stream block a piece that ended inside a block began, and how much of it is
    // used.
    uint8_t stream_[aes::kBlockSize] = {};
    size_t used_ = sizeof stream_;
};

// One member's encryption or decryption: the counter stream and the running code.
class MemberCipher {
public:
    MemberCipher() = default;
    MemberCipher(const MemberCipher&) = delete;
    MemberCipher& operator=(const MemberCipher&) = delete;
    ~MemberCipher();

    // Derives the keys from password and salt (SaltSize(strength) bytes) and stores the
    // verifier the password gives. False for an unknown strength.
    bool Init(uint8_t strength, const uint8_t* password, size_t passwordSize, const uint8_t* salt,
              uint8_t verifier[kVerifierSize]);
    // The code covers the encrypted bytes: decryption adds them before decrypting, encryption
    // after encrypting.
    void Decrypt(uint8_t* data, size_t size) {
        mac_.Update(data, size);
        ctr_.Apply(data, size);
    }
    void Encrypt(uint8_t* data, size_t size) {
        ctr_.Apply(data, size);
        mac_.Update(data, size);
    }
    // Encrypted bytes that are not to be decrypted (the rest of a member nothing more is
    // wanted of) still go through the code.
    void AddToCode(const uint8_t* data, size_t size) { mac_.Update(data, size); }
    // The code of all data so far.
    void AuthCode(uint8_t code[kAuthCodeSize]);
    // True when the code of all data so far equals `stored` (compared in constant time).
    bool Authentic(const uint8_t stored[kAuthCodeSize]);

private:
    CtrStream ctr_;
    sha1::HmacSha1 mac_;
};

// The verifier alone, for a password check: the same derivation as MemberCipher::Init.
bool DeriveVerifier(uint8_t strength, const uint8_t* password, size_t passwordSize,
                    const uint8_t* salt, uint8_t verifier[kVerifierSize]);

}  // namespace qv::winzip_aes
