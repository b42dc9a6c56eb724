// The calls that take names in UTF-8: files and folders get names the ANSI page may lack
// (Windows hands them to the wide-character API), and behave as the ANSI calls do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::os;

fs::path Utf8Path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(Utf8NameCalls, FilesAndFoldersGetTheirRealNames) {
    qvtest::ScratchDir dir;
    const std::string base = dir.path().string() + "/";
    // Greek, CJK and an emoji: none of them in Windows' code page 1252.
    const std::string folder = base + "\xCE\xBB\xE6\x97\xA5";
    const std::string file = folder + "/\xF0\x9F\x98\x80\xCF\x88.txt";

    ASSERT_TRUE(CreateDirectoryUtf8(folder, NameCase::kExact));
    EXPECT_TRUE(fs::is_directory(Utf8Path(folder)));
    EXPECT_EQ(GetFileAttributesUtf8(folder) & kAttrDirectory, kAttrDirectory);

    FileHandle h = CreateFileUtf8(file, kGenericReadWrite, kShareNone, kCreateNew, kAttrArchive,
                                  NameCase::kExact);
    ASSERT_NE(h, kInvalidHandle);
    uint32_t done = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &done));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(fs::file_size(Utf8Path(file)), 3u);
    // A second creation of the same name finds it there.
    EXPECT_EQ(CreateFileUtf8(file, kGenericReadWrite, kShareNone, kCreateNew, 0), kInvalidHandle);
    EXPECT_EQ(LastError(), kErrorFileExists);

    // Read-only: writing is refused, as through the ANSI call; cleared, the file goes.
    ASSERT_TRUE(SetFileAttributesUtf8(file, kAttrReadOnly));
    EXPECT_EQ(GetFileAttributesUtf8(file) & kAttrReadOnly, kAttrReadOnly);
    EXPECT_EQ(CreateFileUtf8(file, kGenericWrite, kShareNone, kOpenExisting, 0), kInvalidHandle);
    EXPECT_EQ(LastError(), kErrorAccessDenied);
    ASSERT_TRUE(SetFileAttributesUtf8(file, kAttrArchive));
    EXPECT_TRUE(DeleteFileUtf8(file));
    EXPECT_FALSE(fs::exists(Utf8Path(file)));
    EXPECT_EQ(GetFileAttributesUtf8(file), kInvalidAttributes);
    EXPECT_FALSE(DeleteFileUtf8(file));
}

TEST(Utf8NameCalls, OemTextKeepsEveryCharacter) {
    // Code page 437's box drawing and Greek: Windows' ANSI page 1252 has neither.
    EXPECT_EQ(OemToUtf8("\xC9\xCD\xE0-a"), "\xE2\x95\x94\xE2\x95\x90\xCE\xB1-a");
}

}  // namespace
