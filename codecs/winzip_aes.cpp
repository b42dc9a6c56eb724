/*
 * Carries out WinZip AES for one member. PBKDF2 fills one buffer with the AES key, the HMAC key
 * and the verifier, in that order. MemberCipher::Init gives the first to CtrStream and the second
 * to HmacSha1; DeriveVerifier copies only the verifier. CtrStream keeps the unused rest of a key
 * stream block between Apply calls, so data may come in pieces of any size.
 */
#include "winzip_aes.h"

#include <cstring>

#include "secure_clear.h"

namespace qv::winzip_aes {

CtrStream::~CtrStream() {
    SecureClear(counter_, sizeof counter_);
    SecureClear(stream_, sizeof stream_);
}

bool CtrStream::Init(const uint8_t* key, size_t keySize) {
    // The first block is encrypted with counter 1.
    std::memset(counter_, 0, sizeof counter_);
    counter_[0] = 1;
    SecureClear(stream_, sizeof stream_);
    // A full used_ means no key stream is left over, so the first Apply starts on a block
    // boundary.
    used_ = sizeof stream_;
    return aes::ExpandKey(key_, key, keySize);
}

void CtrStream::Apply(uint8_t* data, size_t size) {
    // The rest of a block an earlier piece began.
    for (; used_ < sizeof stream_ && size > 0; --size) *data++ ^= stream_[used_++];
    const size_t whole = size / aes::kBlockSize;
    if (whole != 0) aes::CtrLittleEndian(key_, counter_, data, data, whole);
    data += whole * aes::kBlockSize;
    size -= whole * aes::kBlockSize;
    // Example: 20 bytes after any leftover give one whole block, then 4 bytes of the next block's
    // stream; used_ ends at 4, and the next call starts with stream_[4..15].
    if (size != 0) {
        // The key stream of the next block, kept for the piece that continues it.
        std::memset(stream_, 0, sizeof stream_);
        // Counter mode over zeros yields the bare key stream.
        aes::CtrLittleEndian(key_, counter_, stream_, stream_, 1);
        for (used_ = 0; used_ < size; ++used_) data[used_] ^= stream_[used_];
    }
}

namespace {

// PBKDF2 output: the AES key, the HMAC key, the verifier.
struct Derived {
    // Sized for AES-256 (KeySize(3) is 32); smaller strengths fill fewer bytes.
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
    // The stored code is the first kAuthCodeSize bytes of the 20-byte digest.
    std::memcpy(code, full, kAuthCodeSize);
    SecureClear(full, sizeof full);
}

bool MemberCipher::Authentic(const uint8_t stored[kAuthCodeSize]) {
    uint8_t code[kAuthCodeSize];
    AuthCode(code);
    uint8_t difference = 0;
    // Differences are ORed with no early exit, so the time taken does not depend on which byte
    // differs.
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
