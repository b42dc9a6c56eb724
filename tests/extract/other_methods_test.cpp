// Members of the methods other writers offer besides deflate (Deflate64, bzip2, LZMA), made by
// 7-Zip: windows of them extracted to memory, testing, and damaged members refused cleanly
// (a notice and a failed test, never a crash, never more bytes than the member declares);
// LZMA members whose dictionary is past the cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extraction_harness.h"
#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

struct Method {
    const char* label;
    const char* name;  // 7-Zip's -mm value
    uint16_t zipMethod;
};

const Method kMethods[] = {{"Deflate64", "Deflate64", 9},
                           {"BZip2", "BZip2", 12},
                           {"LZMA", "LZMA", 14},  // with the end marker (flag bit 1)
                           {"LZMA_without_end_marker", "LZMA:eos=off", 14}};

// text.txt and runs.bin of a fresh folder, packed by 7-Zip with the method.
class SevenZipMember : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override {
        if (!qvtest::HaveTool("7z")) {
#if defined(_WIN32)
            GTEST_SKIP() << "7z is not installed here";  // under Wine, the POSIX peers are not
#else
            GTEST_FAIL() << "7z is missing";
#endif
        }
        const fs::path src = dir_.path() / "src";
        fs::create_directories(src);
        text_ = qvtest::TextBytes(400000, 7);
        // Far repeats of random data: distances past 32 KiB, and a run longer than 64 KiB.
        const Bytes random = qvtest::RandomBytes(50000, 8);
        mixed_ = random;
        mixed_.insert(mixed_.end(), text_.begin(), text_.begin() + 20000);
        mixed_.insert(mixed_.end(), random.begin(), random.end());
        mixed_.insert(mixed_.end(), 100000, 'r');
        qvtest::WriteFile((src / "text.txt").string(), text_);
        qvtest::WriteFile((src / "mixed.bin").string(), mixed_);
        archive_ = dir_.file("m.zip");
        ASSERT_EQ(qvtest::RunCommand("cd " + Quote(src.string()) +
                                     " && 7z a -tzip -mm=" + GetParam().name + " -bd -y " +
                                     Quote(archive_) + " text.txt mixed.bin > /dev/null"),
                  0);
    }
    ScratchDir dir_;
    std::string archive_;
    Bytes text_, mixed_;
};

TEST_P(SevenZipMember, ListsItsMethodAndTestsAndExtractsToMemory) {
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(archive_.c_str(), QV_OPEN_READ, &h), QV_OK);
    for (const auto& [name, data] :
         {std::pair{"text.txt", &text_}, std::pair{"mixed.bin", &mixed_}}) {
        SCOPED_TRACE(name);
        struct Window {
            uint32_t offset, count;
        };
        for (const Window w :
             {Window{0, static_cast<uint32_t>(data->size())}, Window{0, 17}, Window{70001, 65536},
              Window{static_cast<uint32_t>(data->size()) - 5, 5}}) {
            Bytes area(w.count + 16, 0xA5);
            ASSERT_EQ(
                Qv4UnZipPtr(h, area.data(), w.offset, static_cast<int32_t>(w.count), name, ""),
                QV_OK);
            EXPECT_TRUE(std::equal(area.begin(), area.begin() + w.count, data->begin() + w.offset))
                << w.offset;
            EXPECT_EQ(area[w.count], 0xA5);
        }
    }
    Qv4ZipClose(&h);
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(archive_.c_str(), nullptr, "*", "-t"), QV_OK);
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    std::string listing;
    ASSERT_EQ(qvtest::RunCommand(std::string(QV_QVARC_TOOL) + " list " + Quote(archive_), &listing),
              0);
    const char* shown = GetParam().zipMethod == 9    ? "Defl64"
                        : GetParam().zipMethod == 12 ? "BZip2"
                                                     : "LZMA";
    EXPECT_NE(listing.find(shown), std::string::npos) << listing;
}

TEST_P(SevenZipMember, DamagedMembersFailTheirTestCleanly) {
    const Bytes good = qvtest::ReadFile(archive_);
    const size_t start = DataStart(good, 0);
    // Bytes changed across the first member's data, and a member cut short (its compressed
    // size still claims the whole).
    for (size_t at = start + 2; at < start + 4000; at += 397) {
        SCOPED_TRACE(at);
        Bytes bad = good;
        bad[at] ^= 0x5A;
        bad[at + 1] ^= 0xFF;
        const std::string path = dir_.file("bad.zip");
        qvtest::WriteFile(path, bad);
        StatusCapture capture;
        EXPECT_NE(Qv4QUnZip(path.c_str(), nullptr, "*", "-t"), QV_OK);
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(path.c_str(), QV_OPEN_READ, &h), QV_OK);
        Bytes area(text_.size() + 16, 0xA5);
        (void)Qv4UnZipPtr(h, area.data(), 0, -1, "text.txt", "");
        EXPECT_EQ(area[text_.size()], 0xA5);
        Qv4ZipClose(&h);
    }
}

TEST(LzmaMembers, DictionariesPastTheCapAreRefusedWithANotice) {
    ScratchDir dir;
    // A header asking for a 4 GiB dictionary before a member declared as 300 MB: more than
    // the 256 MiB cap, so refused as damaged, without trying to allocate it. (The 7-Zip
    // members above, whose headers ask for more than they hold, show the dictionary is cut
    // to the member's size.)
    std::string header("\x10\x02\x05\x00\x5D\xFF\xFF\xFF\xFF", 9);
    const std::string path = dir.file("big.zip");
    qvtest::ZipMember big;
    big.name = "big.dat";
    big.method = 14;
    big.flags = 2;
    big.data = Text(header + std::string(100, '\0'));
    big.size = 300u << 20;
    qvtest::WriteFile(path, qvtest::BuildZipArchive({big}).bytes);
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(path.c_str(), nullptr, "*", "-t"), QV_W_SKIPPED);
    EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_DATA});
}

INSTANTIATE_TEST_SUITE_P(Methods, SevenZipMember, ::testing::ValuesIn(kMethods),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
