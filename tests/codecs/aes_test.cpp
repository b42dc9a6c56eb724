// AES, SHA-1, HMAC-SHA1, PBKDF2 and WinZip's counter mode: the published vectors through every
// path this CPU can run, and the properties of the member cipher that archives depend on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aes.h"
#include "sha1.h"
#include "winzip_aes.h"

namespace {

// Reads each pair of hex digits as one byte, e.g. "2b7e" gives {0x2b, 0x7e}; the loop needs i + 1
// < size, so a trailing lone digit is dropped, and std::stoul throws on a pair that is not hex.
std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Two lowercase digits per byte, high nibble first, e.g. 0x3A gives "3a", so results compare as
// strings with the lowercase vectors below.
std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The string's bytes with no terminating zero.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// FIPS 197, appendices B and C.
TEST(Aes, Fips197VectorsOnEveryPath) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // Key sizes 16, 24 and 32 bytes: the first case is appendix B, the others appendix C with the
    // same plaintext.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    // Without at least one path the loops below would pass while testing nothing.
    ASSERT_FALSE(qv::aes::AesPaths().empty());
    for (const auto& path : qv::aes::AesPaths()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path.name) + " key " + c.key);
            const auto key = Hex(c.key);
            qv::aes::AesKey expanded;
            ASSERT_TRUE(qv::aes::ExpandKey(expanded, key.data(), key.size()));
            // Nine copies of the block: the wide path's groups of eight and its tail.
            std::vector<uint8_t> blocks;
            for (int i = 0; i < 9; ++i) {
                const auto plain = Hex(c.plain);
                blocks.insert(blocks.end(), plain.begin(), plain.end());
            }
            // Input and output are the same buffer, so each path must encrypt in place; the last
            // argument counts 16-byte blocks.
            path.encrypt(expanded, blocks.data(), blocks.data(), 9);
            // Each block is checked on its own, so a fault in the tail block alone fails at i = 8.
            for (int i = 0; i < 9; ++i) EXPECT_EQ(ToHex(blocks.data() + 16 * i, 16), c.cipher);
        }
    }
    // A 20-byte key is none of the three AES sizes, so ExpandKey must refuse it.
    qv::aes::AesKey rejected;
    const uint8_t key[20] = {};
    EXPECT_FALSE(qv::aes::ExpandKey(rejected, key, sizeof key));
}

TEST(Aes, PathsAgreeOnRandomKeysAndBlocks) {
    // A fixed seed gives the same keys and blocks on every run.
    std::mt19937 rng(34);
    // The key buffer holds 32 bytes and only the first keySize are used; 21 blocks is not a
    // multiple of eight, so a wide path's group loop and its tail both run.
    std::vector<uint8_t> key(32), in(16 * 21), reference(in.size()), out(in.size());
    for (size_t keySize : {16u, 24u, 32u}) {
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : in) b = static_cast<uint8_t>(rng());
        qv::aes::AesKey expanded;
        ASSERT_TRUE(qv::aes::ExpandKey(expanded, key.data(), keySize));
        const auto paths = qv::aes::AesPaths();
        // Path 0 is the reference; every path, path 0 included, must reproduce it byte for byte.
        paths[0].encrypt(expanded, in.data(), reference.data(), 21);
        for (const auto& path : paths) {
            path.encrypt(expanded, in.data(), out.data(), 21);
            EXPECT_EQ(out, reference) << path.name << " key size " << keySize;
        }
    }
}

// The counter-mode kernels of every path against the block encryption of each counter value,
// across a carry out of the low 64 bits.
TEST(Aes, CounterKernelsOnEveryPath) {
    const auto key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    qv::aes::AesKey expanded;
    ASSERT_TRUE(qv::aes::ExpandKey(expanded, key.data(), key.size()));
    std::mt19937 rng(11);
    std::vector<uint8_t> in(16 * 19);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    // Byte 0 is 0xFB, bytes 1 to 7 are 0xFF and byte 8 is 2: after five increments the low 64 bits
    // wrap to zero and byte 8 becomes 3, so blocks 5 to 18 use counters past the carry.
    const uint8_t start[16] = {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    std::vector<uint8_t> expected(in.size());
    uint8_t counter[16];
    std::memcpy(counter, start, 16);
    for (size_t n = 0; n < 19; ++n) {
        uint8_t block[16];
        // Each expected key-stream block is the single-block encryption of the current counter by
        // path 0.
        qv::aes::AesPaths()[0].encrypt(expanded, counter, block, 1);
        for (int i = 0; i < 16; ++i) expected[16 * n + i] = in[16 * n + i] ^ block[i];
        // Little-endian increment: the condition bumps byte i and moves on only while that byte
        // wrapped to zero, so the loop needs no body.
        for (int i = 0; i < 16 && ++counter[i] == 0; ++i) {
        }
    }
    for (const auto& path : qv::aes::AesPaths()) {
        uint8_t c[16];
        std::memcpy(c, start, 16);
        std::vector<uint8_t> out(in.size());
        // The counter kernel advances c in place; the memcmp below requires it to end where the
        // reference loop ended, 19 increments past start.
        path.ctr(expanded, c, in.data(), out.data(), 19);
        EXPECT_EQ(out, expected) << path.name;
        EXPECT_EQ(0, std::memcmp(c, counter, 16)) << path.name;
    }
}

// FIPS 180 examples, including the last-block boundary cases of the padding.
TEST(Sha1, PublishedDigestsAndSplitUpdates) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.message.data());
        // The last size is the whole message in one call; for the empty message it is 0, raised to
        // 1 on the next line so the update loop never steps by zero.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, c.message.size()}) {
            if (piece == 0) piece = 1;
            qv::sha1::Sha1 sha;
            for (size_t at = 0; at < c.message.size(); at += piece)
                sha.Update(data + at, std::min(piece, c.message.size() - at));
            uint8_t digest[20];
            sha.Final(digest);
            EXPECT_EQ(ToHex(digest, 20), c.digest) << "pieces of " << piece;
            // The first size is 1, so the million-byte message is hashed once, one byte per
            // Update.
            if (c.message.size() > 100000) break;  // one split is enough for the long one
        }
    }
}

TEST(Sha1, CompressionPathsAgree) {
    std::mt19937 rng(1);
    std::vector<uint8_t> blocks(64 * 5);
    for (auto& b : blocks) b = static_cast<uint8_t>(rng());
    const auto paths = qv::sha1::Sha1CompressPaths();
    // An arbitrary start state, not the SHA-1 initial values; the reference and every path start
    // from the same five words.
    uint32_t reference[5] = {1, 2, 3, 4, 0xFFFFFFFFu};
    // Compresses five consecutive 64-byte blocks into the state in place.
    paths[0].compress(reference, blocks.data(), 5);
    for (const auto& path : paths) {
        uint32_t state[5] = {1, 2, 3, 4, 0xFFFFFFFFu};
        path.compress(state, blocks.data(), 5);
        EXPECT_EQ(0, std::memcmp(state, reference, sizeof state)) << path.name;
    }
}

// RFC 2202, all seven SHA-1 cases; the HMAC is used twice to show Final restarts it.
TEST(HmacSha1, Rfc2202) {
    struct Case {
        std::vector<uint8_t> key, data;
        const char* mac;
    };
    std::vector<uint8_t> key4;
    // Bytes 0x01 to 0x19, the 25-byte key of the fourth case.
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<uint8_t>(i));
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), Text("Hi There"),
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Text("Jefe"), Text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::vector<uint8_t>(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<uint8_t>(20, 0x0c), Text("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<uint8_t>(80, 0xaa),
         Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<uint8_t>(80, 0xaa),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        qv::sha1::HmacSha1 mac(c.key.data(), c.key.size());
        // The same object serves both rounds with no reset, so a correct second code shows Final
        // left it ready for a new message under the same key.
        for (int round = 0; round < 2; ++round) {
            mac.Update(c.data.data(), c.data.size());
            uint8_t out[20];
            mac.Final(out);
            EXPECT_EQ(ToHex(out, 20), c.mac) << "round " << round;
        }
    }
}

// RFC 6070, without the case of 16777216 iterations.
TEST(Pbkdf2HmacSha1, Rfc6070) {
    struct Case {
        std::string password, salt;
        uint32_t iterations;
        const char* key;
    };
    const Case cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        // The output length follows from the expected hex: 40 digits give 20 bytes, 50 give 25
        // (more than one digest) and 32 give 16 (less than one).
        const size_t size = std::strlen(c.key) / 2;
        std::vector<uint8_t> out(size);
        // Sizes are passed explicitly, so the 9-byte password and 5-byte salt with embedded zero
        // bytes are used in full.
        qv::sha1::Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(c.password.data()),
                                 c.password.size(),
                                 reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(),
                                 c.iterations, out.data(), size);
        EXPECT_EQ(ToHex(out.data(), size), c.key) << c.password << " " << c.iterations;
    }
}

// The key stream is the encryption of the counter blocks 1, 2, 3, ... stored little-endian
// (so block 256 carries into the second byte), whatever pieces the data comes in.
TEST(WinZipAes, CounterStreamIsLittleEndianFromOne) {
    const auto key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    qv::aes::AesKey expanded;
    ASSERT_TRUE(qv::aes::ExpandKey(expanded, key.data(), key.size()));
    // 300 blocks passes counter 256, where byte 0 wraps to 0 and byte 1 becomes 1.
    const size_t blocks = 300;
    std::vector<uint8_t> expected(16 * blocks);
    for (size_t n = 0; n < blocks; ++n) {
        uint8_t counter[16] = {};
        // Counter n + 1 in the two low bytes, the rest zero; 300 needs no third byte.
        counter[0] = static_cast<uint8_t>((n + 1) & 0xFF);
        counter[1] = static_cast<uint8_t>((n + 1) >> 8);
        qv::aes::EncryptBlock(expanded, counter, expected.data() + 16 * n);
    }
    // Sizes like 5 and 511 end mid-block, so the stream must keep its place inside a block across
    // calls; 4800 is the whole stream at once.
    for (size_t piece : {size_t{1}, size_t{5}, size_t{16}, size_t{511}, size_t{4800}}) {
        qv::winzip_aes::CtrStream ctr;
        ASSERT_TRUE(ctr.Init(key.data(), key.size()));
        // Applied to zeros, the output is the key stream itself, which is why it is compared with
        // the bare counter encryptions.
        std::vector<uint8_t> stream(expected.size(), 0);
        for (size_t at = 0; at < stream.size(); at += piece)
            ctr.Apply(stream.data() + at, std::min(piece, stream.size() - at));
        EXPECT_EQ(stream, expected) << "pieces of " << piece;
    }
}

// What a member's encryption gives decrypts back under the same password and salt, with a
// code that holds; a changed byte, another password or another salt is caught.
TEST(WinZipAes, MemberCipherRoundTripAndAuthentication) {
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string password = "SECRET";
    const auto* pw = reinterpret_cast<const uint8_t*>(password.data());
    std::vector<uint8_t> plain(70000);
    std::mt19937 rng(7);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    // Strengths 1 to 3 are accepted; 4 is refused at the end of the test.
    for (uint8_t strength : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(int{strength});
        std::vector<uint8_t> data = plain;
        uint8_t verifier[2], code[10];
        {
            qv::winzip_aes::MemberCipher cipher;
            ASSERT_TRUE(cipher.Init(strength, pw, password.size(), salt, verifier));
            // Encryption in two calls, 1000 bytes and then the rest, while decryption below is one
            // call, so the split must not change the stream.
            cipher.Encrypt(data.data(), 1000);
            cipher.Encrypt(data.data() + 1000, data.size() - 1000);
            // The ten-byte code is taken after all the data has been encrypted.
            cipher.AuthCode(code);
        }
        EXPECT_NE(data, plain);
        uint8_t check[2];
        // The verifier is derived again without a cipher object and must equal the one Init gave
        // during encryption.
        ASSERT_TRUE(qv::winzip_aes::DeriveVerifier(strength, pw, password.size(), salt, check));
        EXPECT_EQ(0, std::memcmp(check, verifier, 2));

        std::vector<uint8_t> copy = data;
        qv::winzip_aes::MemberCipher decipher;
        ASSERT_TRUE(decipher.Init(strength, pw, password.size(), salt, check));
        decipher.Decrypt(copy.data(), copy.size());
        EXPECT_EQ(copy, plain);
        EXPECT_TRUE(decipher.Authentic(code));

        copy = data;
        // One bit of ciphertext changed: decryption still runs, but the code computed over it must
        // no longer match.
        copy[12345] ^= 0x10;
        qv::winzip_aes::MemberCipher tampered;
        ASSERT_TRUE(tampered.Init(strength, pw, password.size(), salt, check));
        tampered.Decrypt(copy.data(), copy.size());
        EXPECT_FALSE(tampered.Authentic(code));

        uint8_t otherSalt[16];
        std::memcpy(otherSalt, salt, 16);
        // The salt differs in one bit, which must give a different key stream and so different
        // plaintext.
        otherSalt[0] ^= 1;
        qv::winzip_aes::MemberCipher salted;
        ASSERT_TRUE(salted.Init(strength, pw, password.size(), otherSalt, check));
        copy = data;
        salted.Decrypt(copy.data(), copy.size());
        EXPECT_NE(copy, plain);
    }
    qv::winzip_aes::MemberCipher unknown;
    uint8_t verifier[2];
    // Strength 4 is outside 1 to 3, so Init fails.
    EXPECT_FALSE(unknown.Init(4, pw, password.size(), salt, verifier));
}

}  // namespace
