// Members named in characters the system's ANSI page may lack (Greek, CJK, emoji, the box
// drawing of code page 437) are made under their real names, folders included; the file
// system is asked in UTF-8, whatever the ANSI page. Specifications tell such names apart.
// Runs on every system: under Windows the ANSI page (1252 under Wine) lacks these names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using qvtest::ScratchDir;

constexpr uint16_t kBit11 = 0x0800;

// A path from UTF-8 text, whatever the system's narrow encoding.
fs::path Utf8Path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path& p) {
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

// Every file below root: its path relative to root ("/" separators, UTF-8) and contents.
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // Opened by the path itself: its narrow form cannot spell these names on Windows.
        std::ifstream in(e.path(), std::ios::binary);
        const std::string contents{std::istreambuf_iterator<char>(in), {}};
        files.insert(Utf8Of(fs::relative(e.path(), root)) + "=" + contents);
    }
    return files;
}

struct Named {
    std::string stored;  // the stored bytes
    bool utf8;           // flag bit 11
    std::string real;    // the name the file gets (UTF-8)
};

const std::vector<Named>& Members() {
    static const std::vector<Named> members = {
        {"\xCE\xBB.txt", true, "\xCE\xBB.txt"},                                  // Greek lambda
        {"\xCF\x88.txt", true, "\xCF\x88.txt"},                                  // Greek psi
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", true, "\xE6\x97\xA5\xE6\x9C\xAC.txt"},  // CJK
        {"\xF0\x9F\x98\x80.txt", true, "\xF0\x9F\x98\x80.txt"},                  // emoji
        {"\xCE\xB1-dir/\xD0\xBF.txt", true, "\xCE\xB1-dir/\xD0\xBF.txt"},        // in a folder
        // Code page 437 box drawing (no bit 11): the ANSI page of Windows lacks it too.
        {"\xC9\xCD.txt", false, "\xE2\x95\x94\xE2\x95\x90.txt"},
    };
    return members;
}

std::string BuildArchive(const ScratchDir& dir) {
    std::vector<qvtest::ZipMember> zm;
    for (const Named& m : Members()) {
        qvtest::ZipMember z;
        z.name = m.stored;
        z.flags = m.utf8 ? kBit11 : 0;
        const std::string contents = "contents of " + m.real;
        z.data.assign(contents.begin(), contents.end());
        zm.push_back(z);
    }
    const std::string archive = dir.file("wide.zip");
    qvtest::WriteFile(archive, qvtest::BuildZipArchive(zm).bytes);
    return archive;
}

std::string Expected(const Named& m) {
    return m.real + "=contents of " + m.real;
}

TEST(WideNames, MembersComeOutUnderTheirRealNames) {
    ScratchDir dir;
    const std::string archive = BuildArchive(dir);
    const fs::path out = dir.path() / "out";
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o"), QV_OK);
    std::set<std::string> expected;
    for (const Named& m : Members()) {
        expected.insert(Expected(m));
        EXPECT_TRUE(fs::is_regular_file(out / Utf8Path(m.real))) << m.real;
    }
    EXPECT_EQ(FilesBelow(out), expected);

    // Extracted again over the files it made: found, replaced, still one of each.
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o"), QV_OK);
    EXPECT_EQ(FilesBelow(out), expected);
}

TEST(WideNames, SpecificationsTellNamesOutsideCodePage437Apart) {
    ScratchDir dir;
    const std::string archive = BuildArchive(dir);
    const Named& lambda = Members()[0];
    const Named& psi = Members()[1];
#ifndef _WIN32
    // Both would be "_.txt" in code page 437; each names itself alone.
    const fs::path one = dir.path() / "one";
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), one.string().c_str(), lambda.real.c_str(), "-o"), QV_OK);
    EXPECT_EQ(FilesBelow(one), (std::set<std::string>{Expected(lambda)}));
    // Case is ignored for Greek as for Latin letters: capital lambda names lambda.
    const fs::path upper = dir.path() / "upper";
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), upper.string().c_str(), "\xCE\x9B.TXT", "-o"), QV_OK);
    EXPECT_EQ(FilesBelow(upper), (std::set<std::string>{Expected(lambda)}));
    // A file named "_.txt" is not either of them.
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), (dir.path() / "none").string().c_str(), "_.txt", "-o"),
              QV_E_NOTHING);
#else
    // A host whose ANSI page lacks both letters was shown both as "_.txt", and may name
    // them so; they still come out under their real names.
    const fs::path shown = dir.path() / "shown";
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), shown.string().c_str(), "_.txt", "-o"), QV_OK);
    EXPECT_EQ(FilesBelow(shown), (std::set<std::string>{Expected(lambda), Expected(psi)}));
#endif
    (void)psi;
    // A wildcard with "?" takes one character however many bytes it is stored in (and,
    // being a wildcard, reaches into every folder).
    const fs::path any = dir.path() / "any";
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), any.string().c_str(), "?.txt", "-o"), QV_OK);
    EXPECT_EQ(FilesBelow(any),
              (std::set<std::string>{Expected(lambda), Expected(psi), Expected(Members()[3]),
                                     "\xD0\xBF.txt=contents of " + Members()[4].real}));
}

}  // namespace
