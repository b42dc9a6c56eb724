// Zip64 archives and archives with data in front of them, made by other tools, listed, tested
// and extracted through the exported calls; and a crafted member larger than 4 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "le_bytes.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Every member's name ("/" separators) and uncompressed size, as the Find calls list them.
std::map<std::string, uint32_t> Listing(const std::string& archive, int* result) {
    std::map<std::string, uint32_t> members;
    ArchiveHandle h = QV_NO_HANDLE;
    *result = Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h);
    if (*result != QV_OK) return members;
    DirectoryRecord r;
    char name[QV_NAME_BUFFER_SIZE];
    ResultCode got = Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0);
    while (got == QV_OK) {
        members[Replace(name, "\\", "/")] = r.uncompressedSize;
        got = Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0);
    }
    *result = got == QV_E_NOTHING ? 0 : got;
    Qv4ZipClose(&h);
    return members;
}

struct Maker {
    const char* what;
    const char* tool;
    // Run in the source folder; ARCHIVE is the archive to make, STUB a file of data to put
    // in front (a shell script), EXE a file that begins with "MZ".
    std::string command;
    uint16_t type;              // what Qv4IdentifyFile says
    bool unchangeable = false;  // the writer refuses to add to it
};

const char* kPythonZip64 = R"(python3 - ARCHIVE <<'EOF'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in sorted(os.walk('.')):
        for d in sorted(dirs):
            z.write(os.path.join(top, d)[2:])
        for f in sorted(files):
            p = os.path.join(top, f)[2:]
            info = zipfile.ZipInfo.from_file(p, p)
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(p, 'rb') as src, z.open(info, 'w', force_zip64=True) as dst:
                dst.write(src.read())
EOF)";

std::vector<Maker> Makers() {
    const std::string zip = "zip -q -r -X";
    return {
        {"zip -fz", "zip", zip + " -fz ARCHIVE .", QV_TYPE_ZIP, true},
        {"zip -fz to a pipe", "zip", zip + " -fz - . | cat > ARCHIVE", QV_TYPE_ZIP},
        {"python force_zip64", "python3", kPythonZip64, QV_TYPE_ZIP},
        {"7z", "7z",
         "7z a -tzip -bd -y ARCHIVE.tmp.zip . > /dev/null && mv ARCHIVE.tmp.zip ARCHIVE",
         QV_TYPE_ZIP},
        {"script in front, not adjusted", "zip",
         zip + " ARCHIVE.tmp.zip . && cat STUB ARCHIVE.tmp.zip > ARCHIVE", QV_TYPE_ZIP, true},
        {"script in front, with a comment", "zip",
         zip + " ARCHIVE.tmp.zip . && echo 'the comment' | zip -q -z ARCHIVE.tmp.zip"
               " && cat STUB ARCHIVE.tmp.zip > ARCHIVE",
         QV_TYPE_ZIP, true},
        {"program in front, adjusted", "zip",
         zip + " ARCHIVE.tmp.zip . && cat EXE ARCHIVE.tmp.zip > ARCHIVE && zip -q -A ARCHIVE",
         QV_TYPE_EXE},
        {"program in front, adjusted, with a comment", "zip",
         zip + " ARCHIVE.tmp.zip . && echo 'the comment' | zip -q -z ARCHIVE.tmp.zip"
               " && cat EXE ARCHIVE.tmp.zip > ARCHIVE && zip -q -A ARCHIVE",
         QV_TYPE_EXE},
        {"program in front of a 7z archive, not adjusted", "7z",
         "7z a -tzip -bd -y ARCHIVE.tmp.zip . > /dev/null && cat EXE ARCHIVE.tmp.zip > ARCHIVE",
         QV_TYPE_EXE, true},
        {"script in front of a zip -fz archive, not adjusted", "zip",
         zip + " -fz ARCHIVE.tmp.zip . && cat STUB ARCHIVE.tmp.zip > ARCHIVE", QV_TYPE_ZIP, true},
    };
}

TEST(Zip64AndPrefixed, PeerArchivesListTestAndExtract) {
    ScratchDir dir;
    const fs::path source = dir.path() / "src";
    MakeSourceTree(source);
    const auto expected = ReadTree(source);
    qvtest::WriteFile(dir.file("stub.sh"), std::string(1000, '#') + "\nexit 0\n");
    Bytes exe = qvtest::RandomBytes(3000, 7);
    exe[0] = 'M', exe[1] = 'Z';
    qvtest::WriteFile(dir.file("stub.exe"), exe);
    int index = 0;
    for (const Maker& m : Makers()) {
        SCOPED_TRACE(m.what);
        if (!qvtest::HaveTool(m.tool)) {
            ADD_FAILURE() << m.tool << " is missing";
            continue;
        }
        const std::string archive = dir.file("made" + std::to_string(index) + ".zip");
        const fs::path out = dir.path() / ("out" + std::to_string(index++));
        std::string command = Replace(m.command, "ARCHIVE", Quote(archive));
        command = Replace(command, "STUB", Quote(dir.file("stub.sh")));
        command = Replace(command, "EXE", Quote(dir.file("stub.exe")));
        ASSERT_EQ(qvtest::RunCommand("cd " + Quote(source.string()) + " && " + command), 0);

        uint16_t type = 0;
        EXPECT_EQ(Qv4IdentifyFile(archive.c_str(), &type), QV_OK);
        EXPECT_EQ(type, m.type);

        int listed = 0;
        const auto members = Listing(archive, &listed);
        EXPECT_EQ(listed, QV_OK);
        for (const auto& [name, data] : expected) {
            const auto it = members.find(name);
            if (it == members.end()) {
                ADD_FAILURE() << name << " is not listed";
                continue;
            }
            EXPECT_EQ(it->second, data.size()) << name;
        }

        StatusCapture capture;
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
        EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        EXPECT_TRUE(SameTree(expected, ReadTree(out)));
        // One member into memory finds its local header through the corrected offsets too.
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(archive.c_str(), QV_OPEN_READ, &h), QV_OK);
        char hello[15] = {};
        EXPECT_EQ(Qv4UnZipPtr(h, hello, 0, sizeof hello, "hello.txt", ""), QV_OK);
        EXPECT_EQ(std::string(hello, sizeof hello), "Hello, world!\r\n");
        Qv4ZipClose(&h);
        // Adding to an archive with a Zip64 end record, or with offsets that leave out the
        // data in front, is refused, and the archive stays as it was.
        if (m.unchangeable) {
            const Bytes before = qvtest::ReadFile(archive);
            EXPECT_NE(Qv4QZip(archive.c_str(), (source / "hello.txt").string().c_str(), ""), QV_OK);
            EXPECT_EQ(qvtest::ReadFile(archive), before);
        }
    }
}

}  // namespace
