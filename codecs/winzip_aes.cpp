#include "winzip_aes.h"

#include <cstring>

#include "secure_clear.h"

namespace qv::winzip_aes {

CtrStream::~CtrStream() {
    SecureClear(counter_, sizeof counter_);
    SecureClear(stream_, sizeof stream_);
}

bool CtrStream::Init(const uint8_t* key, size_t keySize) {
    std::memset(counter_, 0, sizeof counter_);
    SecureClear(stream_, sizeof stream_);
    used_ = sizeof stream_;
    return aes::ExpandKey(key_, key, keySize);
}

void CtrStream::Refill() {
    // The next kBatch counter values, then their encryption in place.
    for (size_t b = 0; b < kBatch; ++b) {
        for (size_t i = 0; i < aes::kBlockSize && ++counter_[i] == 0; ++i) {
        }
        std::memcpy(stream_ + b * aes::kBlockSize, counter_, aes::kBlockSize);
    }
    aes::EncryptBlocks(key_, stream_, stream_, kBatch);
    used_ = 0;
}

void CtrStream::Apply(uint8_t* data, size_t size) {
    while (size > 0) {
        if (used_ == sizeof stream_) Refill();
        size_t take = sizeof stream_ - used_;
        if (take > size) take = size;
        const uint8_t* key = stream_ + used_;
        for (size_t i = 0; i < take; ++i) data[i] ^= key[i];
        used_ += take;
        data += take;
        size -= take;
    }
}

namespace {

// PBKDF2 output: the AES key, the HMAC key, the verifier.
struct Derived {
    uint8_t bytes[2 * 32 + kVerifierSize];
    ~Derived() { SecureClear(bytes, sizeof bytes); }
};

bool Derive(uint8_t strength, const uint8_t* password, size_t passwordSize, const uint8_t* salt,
            Derived& derived) {
    const size_t keySize = KeySize(strength);
    if (keySize == 0) return false;
    sha1::Pbkdf2HmacSha1(password, passwordSize, salt, SaltSize(strength), kIterations,
                         derived.bytes, 2 * keySize + kVerifierSize);
    return true;
}

}  // namespace

MemberCipher::~MemberCipher() = default;  // the parts wipe themselves

bool MemberCipher::Init(uint8_t strength, const uint8_t* password, size_t passwordSize,
                        const uint8_t* salt, uint8_t verifier[kVerifierSize]) {
    Derived derived;
    if (!Derive(strength, password, passwordSize, salt, derived)) return false;
    const size_t keySize = KeySize(strength);
    if (!ctr_.Init(derived.bytes, keySize)) return false;
    mac_.Init(derived.bytes + keySize, keySize);
    std::memcpy(verifier, derived.bytes + 2 * keySize, kVerifierSize);
    return true;
}

void MemberCipher::AuthCode(uint8_t code[kAuthCodeSize]) {
    uint8_t full[sha1::kDigestSize];
    mac_.Final(full);
    std::memcpy(code, full, kAuthCodeSize);
    SecureClear(full, sizeof full);
}

bool MemberCipher::Authentic(const uint8_t stored[kAuthCodeSize]) {
    uint8_t code[kAuthCodeSize];
    AuthCode(code);
    uint8_t difference = 0;
    for (size_t i = 0; i < kAuthCodeSize; ++i) difference |= code[i] ^ stored[i];
    SecureClear(code, sizeof code);
    return difference == 0;
}

bool DeriveVerifier(uint8_t strength, const uint8_t* password, size_t passwordSize,
                    const uint8_t* salt, uint8_t verifier[kVerifierSize]) {
    Derived derived;
    if (!Derive(strength, password, passwordSize, salt, derived)) return false;
    std::memcpy(verifier, derived.bytes + 2 * KeySize(strength), kVerifierSize);
    return true;
}

}  // namespace qv::winzip_aes
