// Fuzz target for WinZip AES members: the input chooses an AES member's strength, vendor
// version and real method, its data (the bytes that are encrypted: a stored member's contents
// or a deflate stream), and one damage to it (a flipped byte in the salt, the verifier, the
// encrypted data or the code, or a cut). The member is built with the right password, then
// tested, extracted to a folder and decoded to memory. Besides ending every run with a result
// code, the target stops on two broken promises: a member whose encrypted data or code was
// damaged must leave no file at all in the folder, and an undamaged stored AE-2 member must
// be extracted exactly.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "ram_temp.h"
#include "winzip_aes.h"

namespace {

std::string TempBase() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qv_fuzz_aes_" + std::to_string(getpid());
}

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The names of the folder's entries, "." and ".." left out.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

void Empty(const std::string& folder) {
    for (const std::string& name : Entries(folder)) std::remove((folder + "/" + name).c_str());
}

enum Damage : uint8_t { kNone, kSalt, kVerifier, kData, kCode, kCut, kDamageKinds };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 5) return 0;
    static const std::string base = TempBase();
    static const std::string path = base + ".zip";
    static const std::string folder = base + ".out";
    static const bool made = mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    if (!made) return 0;

    const uint8_t strength = static_cast<uint8_t>(1 + input[0] % 3);
    const bool ae1 = (input[0] & 0x04) != 0;
    const uint16_t method = (input[0] & 0x08) ? 8 : 0;
    const auto damage = static_cast<Damage>(input[1] % kDamageKinds);
    const uint16_t where = static_cast<uint16_t>(input[2] | (input[3] << 8));
    const uint8_t mask = input[4] ? input[4] : 1;
    std::vector<uint8_t> data(input + 5, input + size);
    if (data.size() > 65536) data.resize(65536);

    // Salt, verifier, encrypted data, code; the salt from the input, so runs repeat.
    const size_t saltSize = qv::winzip_aes::SaltSize(strength);
    std::vector<uint8_t> body(saltSize + 2);
    for (size_t i = 0; i < saltSize; ++i) body[i] = static_cast<uint8_t>(input[i % size] + i);
    static const char kPassword[] = "secret";
    qv::winzip_aes::MemberCipher cipher;
    if (!cipher.Init(strength, reinterpret_cast<const uint8_t*>(kPassword), 6, body.data(),
                     body.data() + saltSize))
        return 0;
    std::vector<uint8_t> encrypted = data;
    cipher.Encrypt(encrypted.data(), encrypted.size());
    body.insert(body.end(), encrypted.begin(), encrypted.end());
    uint8_t code[qv::winzip_aes::kAuthCodeSize];
    cipher.AuthCode(code);
    body.insert(body.end(), code, code + sizeof code);

    const size_t dataAt = saltSize + 2, codeAt = body.size() - sizeof code;
    switch (damage) {
        case kSalt: body[where % saltSize] ^= mask; break;
        case kVerifier: body[saltSize + where % 2] ^= mask; break;
        case kData:
            if (!data.empty()) body[dataAt + where % data.size()] ^= mask;
            break;
        case kCode: body[codeAt + where % sizeof code] ^= mask; break;
        case kCut: body.resize(body.size() - 1 - where % body.size()); break;
        default: break;
    }
    const bool damagedData = (damage == kData && !data.empty()) || damage == kCode;

    // One member "m.bin": local header, data, central record, end record. The sizes are the
    // undamaged ones, so a cut member runs into the directory.
    const uint32_t crc = ae1 ? QvCrc32A(data.data(), static_cast<uint32_t>(data.size()),
                                        0xFFFFFFFFu) ^ 0xFFFFFFFFu
                             : 0;
    const uint32_t packed = static_cast<uint32_t>(saltSize + 2 + data.size() + sizeof code);
    const uint32_t plain = method == 0 ? static_cast<uint32_t>(data.size())
                                       : static_cast<uint32_t>(4 * data.size() + 64);
    const uint8_t extra[11] = {0x01, 0x99, 7, 0, static_cast<uint8_t>(ae1 ? 1 : 2), 0, 'A', 'E',
                               strength, static_cast<uint8_t>(method), 0};
    std::vector<uint8_t> zip;
    auto header = [&](bool central) {
        Put32(zip, central ? 0x02014B50u : 0x04034B50u);
        if (central) Put16(zip, 20);
        Put16(zip, 51);
        Put16(zip, 1);  // encrypted
        Put16(zip, 99);
        Put32(zip, 0x21210000u);  // a DOS time and date
        Put32(zip, crc);
        Put32(zip, packed);
        Put32(zip, plain);
        Put16(zip, 5);
        Put16(zip, sizeof extra);
        if (central) {
            Put16(zip, 0);
            Put16(zip, 0);
            Put16(zip, 0);
            Put32(zip, 0x20);
            Put32(zip, 0);
        }
        zip.insert(zip.end(), {'m', '.', 'b', 'i', 'n'});
        zip.insert(zip.end(), extra, extra + sizeof extra);
    };
    header(false);
    zip.insert(zip.end(), body.begin(), body.end());
    const uint32_t directory = static_cast<uint32_t>(zip.size());
    header(true);
    const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
    Put32(zip, 0x06054B50u);
    Put32(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, directorySize);
    Put32(zip, directory);
    Put16(zip, 0);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(zip.data(), 1, zip.size(), f);
    std::fclose(f);

    Qv4SetCPrint(0);
    (void)Qv4QUnZip(path.c_str(), nullptr, "*", "-t -s'secret'");
    Empty(folder);
    const ResultCode extracted = Qv4QUnZip(path.c_str(), folder.c_str(), "*", "-o -s'secret'");
    const std::vector<std::string> left = Entries(folder);
    if (damagedData && !left.empty()) {
        std::fprintf(stderr, "damaged AES member left %s (result %d)\n", left[0].c_str(),
                     extracted);
        std::abort();
    }
    if (damage == kNone && method == 0 && !ae1) {
        std::vector<uint8_t> back;
        if (FILE* out = std::fopen((folder + "/m.bin").c_str(), "rb")) {
            uint8_t buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
                back.insert(back.end(), buffer, buffer + n);
            std::fclose(out);
        }
        if (extracted != QV_OK || back != data) {
            std::fprintf(stderr, "stored AES member not extracted exactly (result %d)\n",
                         extracted);
            std::abort();
        }
    }
    Empty(folder);

    ArchiveHandle h = QV_NO_HANDLE;
    if (Qv4ZipOpen(path.c_str(), QV_OPEN_READ, &h) == QV_OK) {
        std::vector<uint8_t> all(plain);
        (void)Qv4UnZipPtr(h, all.data(), 0, -1, "m.bin", "-s'secret'");
        Qv4ZipClose(&h);
    }
    std::remove(path.c_str());
    return 0;
}
