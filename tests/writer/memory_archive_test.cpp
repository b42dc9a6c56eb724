// Qv4ZipPtr: a buffer becomes one member under the host's name, by way of a file in a
// private directory that never touches a file of the same name in the temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

// Points the library's temporary directory at a scratch directory for one test.
class TempDirectory {
public:
    TempDirectory() {
        const char* old = std::getenv(kVariable);
        if (old) old_ = old;
        had_ = old != nullptr;
#if defined(_WIN32)
        _putenv_s(kVariable, dir_.path().string().c_str());
#else
        setenv(kVariable, dir_.path().string().c_str(), 1);
#endif
    }
    ~TempDirectory() {
#if defined(_WIN32)
        // An empty value removes the variable.
        _putenv_s(kVariable, had_ ? old_.c_str() : "");
#else
        if (had_)
            setenv(kVariable, old_.c_str(), 1);
        else
            unsetenv(kVariable);
#endif
    }
    const ScratchDir& dir() const { return dir_; }

private:
#if defined(_WIN32)
    static constexpr const char* kVariable = "TMP";
#else
    static constexpr const char* kVariable = "TMPDIR";
#endif
    ScratchDir dir_;
    std::string old_;
    bool had_ = false;
};

ResultCode ZipPtr(const std::string& zip, const std::string& bytes, const char* name,
                  const char* options = "") {
    ArchiveHandle h = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(zip.c_str(), QV_OPEN_CHOOSE, &h);
    if (opened != QV_OK) return opened;
    const ResultCode r = Qv4ZipPtr(&h, bytes.data(), static_cast<int32_t>(bytes.size()), name, options);
    Qv4ZipClose(&h);
    return r;
}

TEST(ZipPtr, BufferBecomesOneMemberAndTheTemporaryDirectoryIsLeftAlone) {
    ScratchDir dir;  // made before the temporary directory moves
    TempDirectory temp;
    // A host's file of the member's name already sits in the temporary directory.
    const std::string own = "the host's own file";
    qvtest::WriteFile(temp.dir().file("note.txt"), own);
    const std::string zip = dir.file("p.zip");
    ASSERT_EQ(ZipPtr(zip, "Hello from memory\r\n", "note.txt"), QV_OK);
    ASSERT_EQ(ZipPtr(zip, "", "empty.txt"), QV_OK);
    ASSERT_EQ(ZipPtr(zip, std::string(100000, 'z'), "zeros.dat", "-ed3"), QV_OK);
    EXPECT_EQ(qvtest::ReadFile(temp.dir().file("note.txt")), Bytes(own.begin(), own.end()));
    // Nothing else is left in the temporary directory.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(temp.dir().path()))
        entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"note.txt"});

    const ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(Names(v), (std::vector<std::string>{"NOTE.TXT", "EMPTY.TXT", "ZEROS.DAT"}));
    EXPECT_EQ(v.members[0].uncompressedSize, 19u);
    EXPECT_EQ(v.members[1].uncompressedSize, 0u);
    EXPECT_EQ(v.members[1].method, 0);
    EXPECT_EQ(v.members[2].method, 8);
    EXPECT_EQ(PeerFailures(zip), "");
    if (qvtest::HaveTool("unzip")) {
        std::string out;
        ASSERT_EQ(qvtest::RunCommand("unzip -p '" + zip + "' NOTE.TXT", &out), 0);
        EXPECT_EQ(out, "Hello from memory\r\n");
    }

    // "-u": the buffer's file is as new as the call, so an older member is replaced.
    qvtest::WriteFile(dir.file("note.txt"), std::string("an old note"));
    SetTime(dir.file("note.txt"), 1262347200);
    ASSERT_EQ(Qv4QZip(zip.c_str(), dir.file("note.txt").c_str(), ""), QV_OK);
    EXPECT_EQ(Find(ParseZip(qvtest::ReadFile(zip)), "NOTE.TXT")->uncompressedSize, 11u);
    ASSERT_EQ(ZipPtr(zip, "changed", "note.txt", "-u"), QV_OK);
    EXPECT_EQ(Find(ParseZip(qvtest::ReadFile(zip)), "NOTE.TXT")->uncompressedSize, 7u);
}

TEST(ZipPtr, NamesOutsideThePrivateDirectoryAreRefused) {
    ScratchDir dir;  // made before the temporary directory moves
    TempDirectory temp;
    const std::string zip = dir.file("p.zip");
    ASSERT_EQ(ZipPtr(zip, "x", "keep.txt"), QV_OK);
    const Bytes before = qvtest::ReadFile(zip);
    for (const char* name : {"..", "../escape.txt", "sub/../../escape.txt", "c:x.txt", "/abs.txt",
                             "\\abs.txt", "sub//x.txt", "sub/", "./x.txt"})
        EXPECT_EQ(ZipPtr(zip, "x", name), QV_E_WRITE) << name;
    EXPECT_EQ(ZipPtr(zip, "x", ""), QV_E_BAD_NAME);
    EXPECT_EQ(qvtest::ReadFile(zip), before);
    EXPECT_FALSE(fs::exists(temp.dir().path().parent_path() / "escape.txt"));
    ArchiveHandle none = 12345;
    EXPECT_EQ(Qv4ZipPtr(&none, "x", 1, "a.txt", ""), QV_E_HANDLE);
}

// A name with a directory part is stored under that directory, whatever directory options
// the call has, and an update finds the member again by it.
TEST(ZipPtr, NamesWithADirectoryAreStoredUnderIt) {
    ScratchDir dir;  // made before the temporary directory moves
    TempDirectory temp;
    const std::string zip = dir.file("d.zip");
    ASSERT_EQ(ZipPtr(zip, "first", "docs/readme.txt"), QV_OK);
    ASSERT_EQ(ZipPtr(zip, "second", "docs\\sub\\notes.txt", "-P"), QV_OK);
    ASSERT_EQ(ZipPtr(zip, "third", "docs/readme.txt", "-p"), QV_OK);  // replaces the first
    const ZipView v = ParseZip(qvtest::ReadFile(zip));
    ASSERT_EQ(v.members.size(), 2u);
    ASSERT_NE(Find(v, "DOCS/README.TXT"), nullptr);
    EXPECT_EQ(Find(v, "DOCS/README.TXT")->uncompressedSize, 5u);
    EXPECT_NE(Find(v, "DOCS/SUB/NOTES.TXT"), nullptr);
    // The private folders are gone with the file.
    EXPECT_TRUE(fs::is_empty(temp.dir().path()));
    if (qvtest::HaveTool("unzip")) {
        std::string out;
        ASSERT_EQ(qvtest::RunCommand("unzip -p '" + zip + "' DOCS/README.TXT", &out), 0);
        EXPECT_EQ(out, "third");
    }
}

}  // namespace
