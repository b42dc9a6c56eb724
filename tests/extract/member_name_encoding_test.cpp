// Members whose names other tools stored in UTF-8 (bit 11, Unix hosts, Unicode Path fields)
// come out of the extractor under their real names, match specifications by those names, and
// are found by name for extraction to memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using qvtest::ScratchDir;

// Latin accents, Greek, Cyrillic, CJK, an emoji, a name that is valid CP437 bytes and ASCII;
// one in a folder named in UTF-8.
const std::vector<std::string> kNames = {
    "caf\xC3\xA9.txt",
    "\xCE\xB1\xCE\xB2\xCE\xB3.txt",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
    "\xF0\x9F\x98\x80.txt",
    "plain.txt",
    "\xC3\xB1-dir/\xC3\xA9t\xC3\xA9.txt",
};

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

void MakeSource(const fs::path& source) {
    for (const std::string& name : kNames) {
        fs::create_directories((source / fs::path(name)).parent_path());
        qvtest::WriteFile((source / fs::path(name)).string(), "contents of " + name);
    }
}

// Every file below root: its path relative to root ("/" separators, UTF-8) and contents.
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string relative = fs::relative(e.path(), root).generic_string();
        const qvtest::Bytes b = qvtest::ReadFile(e.path().string());
        files.insert(relative + "=" + std::string(b.begin(), b.end()));
    }
    return files;
}

std::set<std::string> Expected() {
    std::set<std::string> files;
    for (const std::string& name : kNames) files.insert(name + "=contents of " + name);
    return files;
}

struct Peer {
    const char* tool;
    const char* command;  // run in the source folder; ARCHIVE is replaced
};

TEST(MemberNameEncoding, PeerArchivesExtractUnderTheirRealNames) {
    const std::string all =
        "'caf\xC3\xA9.txt' '\xCE\xB1\xCE\xB2\xCE\xB3.txt' "
        "'\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt' "
        "'\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt' '\xF0\x9F\x98\x80.txt' "
        "plain.txt '\xC3\xB1-dir'";
    const std::vector<Peer> peers = {
        // Unix host, UTF-8 bytes, no flag.
        {"zip", "LC_ALL=C.UTF-8 zip -q -r ARCHIVE FILES"},
        // Bit 11.
        {"7z", "LC_ALL=C.UTF-8 7z a -tzip -bd ARCHIVE FILES"},
        {"bsdtar", "LC_ALL=C.UTF-8 bsdtar --format zip -cf ARCHIVE FILES"},
        {"python3",
         "python3 -c \"import sys, zipfile, os\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for n in sys.argv[2:]:\n"
         "        if os.path.isdir(n):\n"
         "            for f in os.listdir(n): z.write(os.path.join(n, f))\n"
         "        else: z.write(n)\n\" ARCHIVE FILES"},
    };
    ScratchDir dir;
    const fs::path source = dir.path() / "src";
    MakeSource(source);
    int index = 0;
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.tool);
        if (!qvtest::HaveTool(peer.tool)) {
            ADD_FAILURE() << peer.tool << " is missing";
            continue;
        }
        const std::string archive = dir.file("peer" + std::to_string(index) + ".zip");
        const fs::path out = dir.path() / ("out" + std::to_string(index++));
        std::string command = peer.command;
        command.replace(command.find("ARCHIVE"), 7, Quote(archive));
        command.replace(command.find("FILES"), 5, all);
        ASSERT_EQ(qvtest::RunCommand("cd " + Quote(source.string()) + " && " + command +
                                     " >/dev/null 2>&1"),
                  0)
            << command;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o"), QV_OK);
        EXPECT_EQ(FilesBelow(out), Expected());

        // A specification names a member by its real name, and names no other.
        const fs::path one = dir.path() / ("one" + std::to_string(index));
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), one.string().c_str(),
                            "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "-o"),
                  QV_OK);
        EXPECT_EQ(FilesBelow(one),
                  (std::set<std::string>{kNames[2] + "=contents of " + kNames[2]}));

        // Extraction to memory finds a member by its real name.
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
        std::string area(64, '\0');
        EXPECT_EQ(Qv4UnZipPtr(h, area.data(), 0, -1, kNames[3].c_str(), ""), QV_OK);
        EXPECT_EQ(area.c_str(), "contents of " + kNames[3]);
        Qv4ZipClose(&h);
    }
}

// The Unicode Path field (WinZip's way): the stored CP437 names stand for UTF-8 ones.
TEST(MemberNameEncoding, UnicodePathFieldNamesTheOutput) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    EXPECT_EQ(Qv4QUnZip(qvtest::DataFile("zip/utf8-winzip-test.zip").c_str(), out.string().c_str(),
                        "*", "-d -o"),
              QV_OK);
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) names.insert(fs::relative(e.path(), out).generic_string());
    // The Euro sign CP437 lacks: the stored name has "_" or "?" for it.
    EXPECT_EQ(names.count("\xE2\x82\xAC_for_Dollar.txt"), 1u);
    for (const std::string& n : names) EXPECT_EQ(n.find("\xE2\x94"), std::string::npos) << n;
}

}  // namespace
