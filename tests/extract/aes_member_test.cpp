// WinZip AES members (method 99, field 0x9901) made by 7-Zip: extraction, testing, extraction
// to memory and the password check; wrong passwords, damaged data and codes, and the rule
// that no file with unauthenticated data is ever left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extraction_harness.h"
#include "os.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

const char kPassword[] = "-s/SECRET/";

std::map<std::string, Bytes> Inputs() {
    std::map<std::string, Bytes> tree;
    for (const char* name : {"notes.txt", "noise.bin", "tiny.txt"})
        tree[name] = qvtest::ReadFile(qvtest::DataFile(std::string("zip/aes/") + name));
    return tree;
}

std::string Fixture(const std::string& name) { return qvtest::DataFile("zip/aes/" + name); }

// Where the member named `name` keeps its data (past the local header) and how much of it
// there is (salt, verifier, encrypted data and code), from its central record.
struct Span {
    size_t data = 0, size = 0;
};
Span MemberSpan(const Bytes& zip, const std::string& name) {
    for (size_t i = 0; i + 46 <= zip.size(); ++i) {
        if (!(zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2)) continue;
        const size_t n = zip[i + 28] | (zip[i + 29] << 8);
        if (std::string(zip.begin() + i + 46, zip.begin() + i + 46 + n) != name) continue;
        const size_t local = qvtest::Get32(zip, i + 42);
        return {DataStart(zip, local), qvtest::Get32(zip, i + 20)};
    }
    ADD_FAILURE() << "no member " << name;
    return {};
}

class AesMembers : public ::testing::Test {
protected:
    // The fixture, with byte `at` of its member `name`'s data (counted from the salt; negative
    // from the end of the code) XORed with `mask`.
    std::string Damaged(const std::string& fixture, const std::string& name, long at,
                        uint8_t mask) {
        Bytes zip = qvtest::ReadFile(Fixture(fixture));
        const Span span = MemberSpan(zip, name);
        const size_t where = at >= 0 ? span.data + static_cast<size_t>(at)
                                     : span.data + span.size - static_cast<size_t>(-at);
        zip[where] ^= mask;
        const std::string path = dir_.file("damaged" + std::to_string(count_++) + ".zip");
        qvtest::WriteFile(path, zip);
        return path;
    }
    fs::path Out() { return dir_.path() / ("out" + std::to_string(count_++)); }

    ScratchDir dir_;
    int count_ = 0;
};

TEST_F(AesMembers, SevenZipArchivesExtractAndTestExactly) {
    for (const char* fixture :
         {"made-7z-aes128-deflated.zip", "made-7z-aes256-deflated.zip", "made-7z-aes128-stored.zip",
          "made-7z-aes256-stored.zip", "made-7z-aes256-deflated-ae1.zip"}) {
        SCOPED_TRACE(fixture);
        StatusCapture capture;
        const fs::path out = Out();
        EXPECT_EQ(Qv4QUnZip(Fixture(fixture).c_str(), out.string().c_str(), "*", kPassword),
                  QV_OK);
        EXPECT_TRUE(SameTree(Inputs(), ReadTree(out)));
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        EXPECT_EQ(Qv4QUnZip(Fixture(fixture).c_str(), "", "*", "-t -s/SECRET/"), QV_OK);
    }
}

TEST_F(AesMembers, WrongOrMissingPasswordSkipsEveryMemberAndWritesNothing) {
    for (const char* options : {"-s/secret/", ""}) {
        SCOPED_TRACE(options);
        StatusCapture capture;
        const fs::path out = Out();
        EXPECT_EQ(Qv4QUnZip(Fixture("made-7z-aes256-deflated.zip").c_str(), out.string().c_str(),
                            "*", options),
                  QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(),
                  (std::vector<int16_t>{QV_E_PASSWORD, QV_E_PASSWORD, QV_E_PASSWORD}));
        EXPECT_TRUE(ReadTree(out).empty());
    }
}

// One flipped bit anywhere in the encrypted data or the code is a damaged member: reported,
// skipped, and neither the member's file nor any temporary file is left; the other members
// are extracted. A flipped verifier is a wrong password.
TEST_F(AesMembers, DamageIsCaughtAndLeavesNoFile) {
    struct Case {
        const char* fixture;
        long at;
        int16_t notice;
    };
    const Case cases[] = {
        {"made-7z-aes256-stored.zip", 18 + 3000, QV_E_DATA},    // stored data: only the code sees it
        {"made-7z-aes128-stored.zip", 10 + 6489, QV_E_DATA},    // the last data byte
        {"made-7z-aes256-deflated.zip", 18 + 200, QV_E_DATA},   // deflated data
        {"made-7z-aes256-deflated.zip", -1, QV_E_DATA},         // the code itself
        {"made-7z-aes128-deflated.zip", -10, QV_E_DATA},        // the code's first byte
        {"made-7z-aes256-deflated.zip", 16, QV_E_PASSWORD},     // the verifier
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.at));
        const std::string archive = Damaged(c.fixture, "notes.txt", c.at, 0x08);
        StatusCapture capture;
        const fs::path out = Out();
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", kPassword), QV_W_SKIPPED);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{c.notice});
        auto expected = Inputs();
        expected.erase("notes.txt");
        EXPECT_TRUE(SameTree(expected, ReadTree(out)));
        // Testing finds the same.
        StatusCapture testing;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), "", "*", "-t -s/SECRET/"), QV_W_SKIPPED);
        EXPECT_EQ(testing.script().NoticeCodes(), std::vector<int16_t>{c.notice});
    }
}

// A damaged member over an existing file the host agreed to replace: the old file is gone
// (as for any member), and no unauthenticated data takes its place.
TEST_F(AesMembers, DamagedMemberDoesNotReplaceAFileWithBadData) {
    const std::string archive = Damaged("made-7z-aes256-stored.zip", "notes.txt", 18 + 10, 1);
    const fs::path out = Out();
    fs::create_directories(out);
    qvtest::WriteFile((out / "notes.txt").string(), std::string("old"));
    StatusCapture capture;
    capture.script().overwriteAnswer = QV_ANSWER_YES;
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "notes.txt", kPassword),
              QV_W_SKIPPED);
    for (const auto& [name, data] : ReadTree(out)) EXPECT_NE(data, Inputs()["notes.txt"]) << name;
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 0);
}

// AE-1 keeps the CRC: a CRC that does not match the authentic data is damage too.
TEST_F(AesMembers, Ae1MembersHaveTheirCrcChecked) {
    Bytes zip = qvtest::ReadFile(Fixture("made-7z-aes256-deflated-ae1.zip"));
    // The central record's CRC of tiny.txt.
    for (size_t i = 0; i + 46 <= zip.size(); ++i) {
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2 &&
            std::string(zip.begin() + i + 46, zip.begin() + i + 54) == "tiny.txt")
            zip[i + 16] ^= 1;
    }
    const std::string archive = dir_.file("crc.zip");
    qvtest::WriteFile(archive, zip);
    StatusCapture capture;
    const fs::path out = Out();
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", kPassword), QV_W_SKIPPED);
    EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
    auto expected = Inputs();
    expected.erase("tiny.txt");
    EXPECT_TRUE(SameTree(expected, ReadTree(out)));
}

TEST_F(AesMembers, ExtractionToMemory) {
    const Bytes notes = Inputs()["notes.txt"];
    for (const char* fixture : {"made-7z-aes128-deflated.zip", "made-7z-aes256-stored.zip"}) {
        SCOPED_TRACE(fixture);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(Fixture(fixture).c_str(), QV_OPEN_READ, &h), QV_OK);
        Bytes buffer(notes.size());
        EXPECT_EQ(Qv4UnZipPtr(h, buffer.data(), 0, -1, "notes.txt", kPassword), QV_OK);
        EXPECT_EQ(buffer, notes);
        // A window: decoding stops early, yet the whole member is authenticated.
        Bytes window(100);
        EXPECT_EQ(Qv4UnZipPtr(h, window.data(), 1000, 100, "notes.txt", kPassword), QV_OK);
        EXPECT_EQ(window, Bytes(notes.begin() + 1000, notes.begin() + 1100));
        StatusCapture capture;
        EXPECT_EQ(Qv4UnZipPtr(h, window.data(), 0, 100, "notes.txt", "-s/wrong/"),
                  QV_E_PASSWORD_MISMATCH);
        EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_PASSWORD});
        Qv4ZipClose(&h);
    }
    // A flipped bit late in the member: the window before it decodes, but is not delivered.
    const std::string archive =
        Damaged("made-7z-aes256-stored.zip", "notes.txt", 18 + 6000, 0x40);
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
    StatusCapture capture;
    Bytes window(100, 0xEE);
    EXPECT_EQ(Qv4UnZipPtr(h, window.data(), 0, 100, "notes.txt", kPassword), QV_E_DATA);
    EXPECT_EQ(window, Bytes(100, 0));
    EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
    Qv4ZipClose(&h);
}

TEST_F(AesMembers, CheckPasswordExport) {
    ArchiveHandle archive = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(Fixture("made-7z-aes128-deflated.zip").c_str(), QV_OPEN_READ, &archive),
              QV_OK);
    DirectoryRecord record;
    char name[QV_NAME_BUFFER_SIZE];
    ASSERT_EQ(Qv4ZipFindFirst(archive, &record, name, nullptr, 0, nullptr, 0), QV_OK);
    ASSERT_EQ(record.method, 99);
    const uint32_t compressed = record.compressedSize;
    for (const char* password : {"SECRET", "secret", ""}) {
        SCOPED_TRACE(password);
        uint8_t local[30];
        uint32_t done = 0;
        ASSERT_NE(qv::os::SetFilePointer(archive, static_cast<int32_t>(record.localHeaderOffset),
                                         qv::os::kFileBegin),
                  qv::os::kInvalidPosition);
        ASSERT_TRUE(qv::os::ReadFile(archive, local, 30, &done) && done == 30);
        const int32_t skip = (local[26] | (local[27] << 8)) + (local[28] | (local[29] << 8));
        const uint32_t data = qv::os::SetFilePointer(archive, skip, qv::os::kFileCurrent);
        DirectoryRecord copy = record;
        const bool right = std::string(password) == "SECRET";
        EXPECT_EQ(Qv4ZipCheckPassword(archive, &copy, password),
                  right ? QV_OK : QV_E_PASSWORD_MISMATCH);
        // Salt (8 bytes for AES-128), verifier and code come off the size.
        EXPECT_EQ(copy.compressedSize, right ? compressed - 20 : compressed);
        if (right) {
            EXPECT_EQ(qv::os::SetFilePointer(archive, 0, qv::os::kFileCurrent), data + 10);
        }
    }
    // Not positioned at the member's data: its field cannot be found there.
    ASSERT_NE(qv::os::SetFilePointer(archive, 0, qv::os::kFileBegin), qv::os::kInvalidPosition);
    DirectoryRecord copy = record;
    EXPECT_EQ(Qv4ZipCheckPassword(archive, &copy, "SECRET"), QV_E_EOF);
    Qv4ZipClose(&archive);
}

}  // namespace
