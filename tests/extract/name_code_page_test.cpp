// Member names stored in a Windows code page without the UTF-8 flag, read in the page a host
// names: for every call (Qv4SetNameCodePage) or for one extraction ("-.C<NAME>").
// (POSIX only: there the names come back in UTF-8; a Windows ANSI page cannot show them all.)
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qvtest::ScratchDir;

const std::vector<std::string> kRussian = {"Привет мир.txt", "Папка\\файл.txt", "plain.txt"};
const std::vector<std::string> kJapanese = {"日本語.txt", "ｶﾀｶﾅ表.txt", "plain.txt"};

std::vector<std::string> Names(const std::string& archive) {
    std::vector<std::string> names;
    ArchiveHandle h = QV_NO_HANDLE;
    if (Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h) != QV_OK) return {"(not opened)"};
    DirectoryRecord record{};
    char name[QV_NAME_BUFFER_SIZE];
    for (ResultCode r = Qv4ZipFindFirst(h, &record, name, nullptr, 0, nullptr, 0); r == QV_OK;
         r = Qv4ZipFindNext(h, &record, name, nullptr, 0, nullptr, 0))
        names.push_back(name);
    Qv4ZipClose(&h);
    return names;
}

struct PageCase {
    const char* archive;
    const char* page;  // as a host names it
    const std::vector<std::string>* names;
};

class NameCodePage : public ::testing::Test {
protected:
    ~NameCodePage() override { Qv4SetNameCodePage(nullptr); }
};

TEST_F(NameCodePage, NamesAreReadInThePageTheHostNames) {
    const PageCase cases[] = {
        {"zip/made-py-cp866-names.zip", "CP866", &kRussian},
        {"zip/made-py-cp866-names.zip", "866", &kRussian},
        {"zip/made-py-cp1251-names.zip", "windows-1251", &kRussian},
        {"zip/made-py-cp1251-names.zip", "CP1251", &kRussian},
        {"zip/made-py-cp932-names.zip", "CP932", &kJapanese},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.page);
        const std::string archive = qvtest::DataFile(c.archive);
        // Code page 437 by default: the same bytes are other characters.
        const std::vector<std::string> as437 = Names(archive);
        EXPECT_NE(as437, *c.names);
        EXPECT_EQ(as437[2], "plain.txt");
        ASSERT_EQ(Qv4SetNameCodePage(c.page), QV_OK);
        EXPECT_EQ(Names(archive), *c.names);
        // A page the system does not know is refused and leaves the setting as it was.
        EXPECT_EQ(Qv4SetNameCodePage("no-such-page"), QV_E_OPTIONS);
        EXPECT_EQ(Names(archive), *c.names);
        ASSERT_EQ(Qv4SetNameCodePage(""), QV_OK);
        EXPECT_EQ(Names(archive), as437);
    }
    // Names flagged UTF-8 are what they say, whatever page is named.
    const std::string flagged = qvtest::DataFile("zip/made-7z-utf8-flag.zip");
    const std::vector<std::string> before = Names(flagged);
    ASSERT_EQ(Qv4SetNameCodePage("CP866"), QV_OK);
    EXPECT_EQ(Names(flagged), before);
}

TEST_F(NameCodePage, OneExtractionNamesItsPageAndTheSettingStays) {
    ScratchDir dir;
    const std::string archive = qvtest::DataFile("zip/made-py-cp866-names.zip");
    const std::string out = dir.file("out");
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), out.c_str(), "*", "-d -.CCP866"), QV_OK);
    for (const std::string name : {"Привет мир.txt", "Папка/файл.txt", "plain.txt"}) {
        const qvtest::Bytes data = qvtest::ReadFile(out + "/" + name);
        EXPECT_EQ(std::string(data.begin(), data.end()), "content of " + name);
    }
    // Members are chosen by their names in that page.
    const std::string one = dir.file("one");
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), one.c_str(), "Привет*", "-.CCP866"), QV_OK);
    EXPECT_EQ(std::distance(fs::directory_iterator(one), fs::directory_iterator{}), 1);
    EXPECT_TRUE(fs::exists(one + "/Привет мир.txt"));

    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
    char data[64] = {};
    EXPECT_EQ(Qv4UnZipPtr(h, data, 0, -1, "Папка\\файл.txt", "-.CCP866"), QV_OK);
    EXPECT_EQ(std::string(data), "content of Папка/файл.txt");
    EXPECT_EQ(Qv4UnZipPtr(h, data, 0, -1, "Папка\\файл.txt", "-.Cno-such-page"), QV_E_OPTIONS);
    Qv4ZipClose(&h);
    // The option held for its call alone.
    EXPECT_NE(Names(archive), kRussian);
}

}  // namespace
#endif
