// Archives written with "-.A" (WinZip AES-256, AE-2): the records as WinZip defines them,
// no plaintext and no repeated salt, 7-Zip and libarchive decrypt what we write, and updates
// and deletions carry AES members over byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

const char kAesOptions[] = "-.A -s/SECRET/";

// The data of every file added, by stored name.
std::vector<std::pair<std::string, Bytes>> Files() {
    return {{"TEXT.TXT", qvtest::TextBytes(200000, 5)},
            {"RANDOM.BIN", qvtest::RandomBytes(70000, 6)},
            {"SMALL.TXT", Bytes{'h', 'i', '\n'}},
            {"EMPTY.TXT", Bytes{}}};
}

std::string MakeFiles(const ScratchDir& dir) {
    const std::string src = dir.file("src");
    fs::create_directories(src);
    for (const auto& [name, data] : Files()) qvtest::WriteFile(src + "/" + name, data);
    return src;
}

// The extra field's block with the given ID, from `at` (an extra field), or empty.
Bytes Block(const Bytes& extra, uint16_t id) {
    for (size_t p = 0; p + 4 <= extra.size();) {
        const size_t size = Get16(extra, p + 2);
        if (Get16(extra, p) == id) return Bytes(extra.begin() + p, extra.begin() + p + 4 + size);
        p += 4 + size;
    }
    return {};
}

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(AesWriter, RecordsSaltsAndPeers) {
    ScratchDir dir;
    const std::string src = MakeFiles(dir);
    const std::string zip = dir.file("aes.zip");
    ASSERT_EQ(Qv4QZip(zip.c_str(), (src + "/*").c_str(), kAesOptions), QV_OK);
    const Bytes bytes = qvtest::ReadFile(zip);
    const ZipView view = ParseZip(bytes);
    ASSERT_TRUE(view.ok);
    ASSERT_EQ(view.members.size(), Files().size());
    std::set<Bytes> salts;
    for (const ZipMember& m : view.members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.method, 99);
        EXPECT_EQ(m.flags & 1, 1);
        EXPECT_EQ(m.crc, 0u);  // AE-2
        const Bytes& local = m.span;
        EXPECT_EQ(Get16(local, 8), 99);
        EXPECT_EQ(Get32(local, 14), 0u);
        const size_t nameLength = Get16(local, 26), extraLength = Get16(local, 28);
        const Bytes localExtra(local.begin() + 30 + nameLength,
                               local.begin() + 30 + nameLength + extraLength);
        const Bytes centralExtra(m.central.begin() + 46 + Get16(m.central, 28),
                                 m.central.begin() + 46 + Get16(m.central, 28) +
                                     Get16(m.central, 30));
        const Bytes field = Block(centralExtra, 0x9901);
        ASSERT_EQ(field.size(), 11u);
        EXPECT_EQ(Block(localExtra, 0x9901), field);
        EXPECT_EQ(Get16(field, 4), 2);  // AE-2
        EXPECT_EQ(field[6], 'A');
        EXPECT_EQ(field[7], 'E');
        EXPECT_EQ(field[8], 3);  // AES-256
        const uint16_t real = Get16(field, 9);
        EXPECT_TRUE(real == 0 || real == 8) << real;
        if (m.name == "TEXT.TXT") {
            EXPECT_EQ(real, 8);
        }
        if (m.name == "RANDOM.BIN") {
            EXPECT_EQ(real, 0);  // stored: deflate could not make it smaller
        }
        // Salt, verifier, data, code.
        const auto files = Files();
        const Bytes* data = nullptr;
        for (const auto& f : files)
            if (f.first == m.name) data = &f.second;
        ASSERT_NE(data, nullptr);
        if (real == 0) {
            EXPECT_EQ(m.compressedSize, data->size() + 28);
        }
        const size_t start = 30 + nameLength + extraLength;
        salts.insert(Bytes(local.begin() + start, local.begin() + start + 16));
    }
    EXPECT_EQ(salts.size(), view.members.size()) << "a salt repeats";
    // No plaintext: a run of the text and of the random file is nowhere in the archive.
    for (const auto& [name, data] : Files()) {
        if (data.size() < 64) continue;
        EXPECT_FALSE(Contains(bytes, Bytes(data.begin() + 1000, data.begin() + 1064))) << name;
    }
    // The same files again: new salts, so other bytes.
    const std::string again = dir.file("again.zip");
    ASSERT_EQ(Qv4QZip(again.c_str(), (src + "/*").c_str(), kAesOptions), QV_OK);
    EXPECT_NE(qvtest::ReadFile(again), bytes);

    // Our extraction, and the peers, read every member back exactly.
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Qv4QUnZip(zip.c_str(), out.string().c_str(), "*", "-s/SECRET/"), QV_OK);
    for (const auto& [name, data] : Files()) EXPECT_EQ(qvtest::ReadFile((out / name).string()), data);
    if (qvtest::HaveTool("7z")) {
        std::string log;
        EXPECT_EQ(qvtest::RunCommand("7z t -bd -pSECRET '" + zip + "'", &log), 0) << log;
        EXPECT_NE(qvtest::RunCommand("7z t -bd -psecret '" + zip + "'", &log), 0);
        const fs::path peer = dir.path() / "7z";
        ASSERT_EQ(qvtest::RunCommand("7z x -bd -pSECRET -o'" + peer.string() + "' '" + zip + "'",
                                     &log),
                  0)
            << log;
        for (const auto& [name, data] : Files())
            EXPECT_EQ(qvtest::ReadFile((peer / name).string()), data) << name;
    } else {
        std::printf("7z is missing: the peer check is not run\n");
    }
    if (qvtest::HaveTool("bsdtar")) {
        const fs::path peer = dir.path() / "bsdtar";
        fs::create_directories(peer);
        std::string log;
        ASSERT_EQ(qvtest::RunCommand("cd '" + peer.string() + "' && bsdtar -xf '" + zip +
                                         "' --passphrase SECRET",
                                     &log),
                  0)
            << log;
        for (const auto& [name, data] : Files())
            EXPECT_EQ(qvtest::ReadFile((peer / name).string()), data) << name;
    }
}

TEST(AesWriter, NeedsAPassword) {
    ScratchDir dir;
    const std::string src = MakeFiles(dir);
    const std::string zip = dir.file("none.zip");
    EXPECT_EQ(Qv4QZip(zip.c_str(), (src + "/*").c_str(), "-.A"), QV_E_OPTIONS);
    EXPECT_FALSE(fs::exists(zip) && fs::file_size(zip) > 0);
}

// Adding to and deleting from an archive of AES members copies them as they are: local header,
// salt, verifier, data and code, and the central record.
TEST(AesWriter, UpdatesAndDeletionsCarryAesMembersOverUnchanged) {
    ScratchDir dir;
    const std::string src = MakeFiles(dir);
    const std::string zip = dir.file("keep.zip");
    ASSERT_EQ(Qv4QZip(zip.c_str(), (src + "/*.TXT").c_str(), kAesOptions), QV_OK);
    const ZipView before = ParseZip(qvtest::ReadFile(zip));
    ASSERT_TRUE(before.ok);

    // A plain member added without a password, then one of the AES members deleted.
    ASSERT_EQ(Qv4QZip(zip.c_str(), (src + "/RANDOM.BIN").c_str(), ""), QV_OK);
    ASSERT_EQ(Qv4QZip(zip.c_str(), "SMALL.TXT", "-d"), QV_OK);
    const ZipView after = ParseZip(qvtest::ReadFile(zip));
    ASSERT_TRUE(after.ok);
    for (const char* name : {"TEXT.TXT", "EMPTY.TXT"}) {
        SCOPED_TRACE(name);
        const ZipMember* old = Find(before, name);
        const ZipMember* now = Find(after, name);
        ASSERT_TRUE(old && now);
        EXPECT_EQ(now->span, old->span);
        EXPECT_EQ(now->central, old->central);
    }
    ASSERT_EQ(Find(after, "SMALL.TXT"), nullptr);
    ASSERT_NE(Find(after, "RANDOM.BIN"), nullptr);
    EXPECT_EQ(Find(after, "RANDOM.BIN")->method, 0);
    if (qvtest::HaveTool("7z")) {
        std::string log;
        EXPECT_EQ(qvtest::RunCommand("7z t -bd -pSECRET '" + zip + "'", &log), 0) << log;
    }
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Qv4QUnZip(zip.c_str(), out.string().c_str(), "*", "-s/SECRET/"), QV_OK);
    EXPECT_EQ(qvtest::ReadFile((out / "TEXT.TXT").string()), Files()[0].second);
    EXPECT_EQ(qvtest::ReadFile((out / "RANDOM.BIN").string()), Files()[1].second);
}

// A path edit rewrites names in both records; the AES data (salt to code) and field stay.
TEST(AesWriter, PathEditsLeaveAesDataAsItIs) {
    ScratchDir dir;
    const std::string zip = dir.file("paths.zip");
    const Bytes text = qvtest::TextBytes(5000, 9);
    fs::create_directories(dir.path() / "src" / "DIR");
    qvtest::WriteFile(dir.file("src/DIR/NOTE.TXT"), text);
    ASSERT_EQ(Qv4QZip(zip.c_str(), (dir.file("src") + "/*").c_str(), "-r -p -.A -s/SECRET/"),
              QV_OK);
    // The member's bytes from its extra field on: field, salt, verifier, data, code.
    const auto tail = [](const std::string& path) {
        const ZipView v = ParseZip(qvtest::ReadFile(path));
        for (const ZipMember& m : v.members) {
            if (m.name.size() < 8 || m.name.substr(m.name.size() - 8) != "NOTE.TXT") continue;
            EXPECT_EQ(m.method, 99);
            return Bytes(m.span.begin() + 30 + Get16(m.span, 26), m.span.end());
        }
        ADD_FAILURE() << "no NOTE.TXT";
        return Bytes{};
    };
    const Bytes before = tail(zip);
    uint16_t changed = 0;
    ASSERT_EQ(Qv4ChangeDirPaths(zip.c_str(), nullptr, "DIR\\", "NEW\\", 0, &changed), QV_OK);
    EXPECT_EQ(changed, 2);  // the folder's entry and the file
    EXPECT_EQ(tail(zip), before);
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Qv4QUnZip(zip.c_str(), out.string().c_str(), "*", "-d -s/SECRET/"), QV_OK);
    EXPECT_EQ(qvtest::ReadFile((out / "NEW" / "NOTE.TXT").string()), text);
    if (qvtest::HaveTool("7z")) {
        std::string log;
        EXPECT_EQ(qvtest::RunCommand("7z t -bd -pSECRET '" + zip + "'", &log), 0) << log;
    }
}

}  // namespace
