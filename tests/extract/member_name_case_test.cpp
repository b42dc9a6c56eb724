// Output names made from members are taken exactly as stored: members that differ only in
// letter case become separate files and folders wherever the file system tells them apart,
// while the destination the host names is still found ignoring case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

// Whether the scratch folder's file system tells letter case apart.
bool CaseSensitive(const ScratchDir& dir) {
    qvtest::WriteFile(dir.file("probe"), std::string("x"));
    const bool sensitive = !fs::exists(dir.path() / "PROBE");
    fs::remove(dir.path() / "probe");
    return sensitive;
}

std::vector<ZipEntry> CasedMembers() {
    return {
        {"netfilter/xt_CONNMARK.h", Text("target"), 8},
        {"netfilter/xt_connmark.h", Text("match, a longer file"), 8},
        {"NetFilter/xt_mark.h", Text("another folder"), 0},
        {"README", Text("upper"), 0},
        {"readme", Text("lower"), 0},
    };
}

const std::map<std::string, Bytes>& CasedTree() {
    static const std::map<std::string, Bytes> tree = {
        {"netfilter/", {}},
        {"netfilter/xt_CONNMARK.h", Text("target")},
        {"netfilter/xt_connmark.h", Text("match, a longer file")},
        {"NetFilter/", {}},
        {"NetFilter/xt_mark.h", Text("another folder")},
        {"README", Text("upper")},
        {"readme", Text("lower")},
    };
    return tree;
}

TEST(MemberNameCase, MembersThatDifferOnlyInCaseAreAllExtracted) {
    ScratchDir dir;
    if (!CaseSensitive(dir)) GTEST_SKIP() << "the file system ignores letter case";
    const std::string archive = dir.file("cased.zip");
    qvtest::WriteFile(archive, BuildZip(CasedMembers()));
    const fs::path out = dir.path() / "out";

    // Into a new folder, then again over what is there: every member keeps its own file.
    for (const char* pass : {"new", "overwritten"}) {
        SCOPED_TRACE(pass);
        StatusCapture capture;
        ASSERT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d -o"), QV_OK);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        EXPECT_TRUE(SameTree(CasedTree(), ReadTree(out)));
    }

    // Without directories the two headers land in one folder, still as two files.
    const fs::path flat = dir.path() / "flat";
    ASSERT_EQ(Qv4QUnZip(archive.c_str(), flat.string().c_str(), "xt_*", ""), QV_OK);
    EXPECT_TRUE(SameTree({{"xt_CONNMARK.h", Text("target")},
                          {"xt_connmark.h", Text("match, a longer file")},
                          {"xt_mark.h", Text("another folder")}},
                         ReadTree(flat)));
}

// A file whose name differs from the member's only in case is another file: it is neither
// asked about, nor replaced, nor deleted.
TEST(MemberNameCase, AnExistingFileInAnotherCaseIsLeftAlone) {
    ScratchDir dir;
    if (!CaseSensitive(dir)) GTEST_SKIP() << "the file system ignores letter case";
    const std::string archive = dir.file("one.zip");
    qvtest::WriteFile(archive, BuildZip({{"Notes.txt", Text("from the archive")}}));
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    qvtest::WriteFile((out / "NOTES.TXT").string(), std::string("already here"));
    for (const char* options : {"", "-o", "-o-", "-n"}) {
        SCOPED_TRACE(options);
        fs::remove(out / "Notes.txt");
        StatusCapture capture;
        ASSERT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", options), QV_OK);
        EXPECT_EQ(capture.script().Questions(), 0);
        EXPECT_TRUE(capture.script().NoticeCodes().empty());
        EXPECT_TRUE(
            SameTree({{"NOTES.TXT", Text("already here")}, {"Notes.txt", Text("from the archive")}},
                     ReadTree(out)));
    }
    // Freshening wants a file of the member's own name: there is none (selected, not extracted).
    fs::remove(out / "Notes.txt");
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-f"), QV_OK);
    EXPECT_FALSE(fs::exists(out / "Notes.txt"));
}

// The host's destination is a name it gives: an existing folder is found in another case,
// and the members go into it.
TEST(MemberNameCase, TheDestinationIsFoundIgnoringCase) {
    ScratchDir dir;
    if (!CaseSensitive(dir)) GTEST_SKIP() << "the file system ignores letter case";
    const std::string archive = dir.file("cased.zip");
    qvtest::WriteFile(archive, BuildZip(CasedMembers()));
    fs::create_directories(dir.path() / "Output" / "Inner");
    ASSERT_EQ(
        Qv4QUnZip(archive.c_str(), (dir.path() / "OUTPUT" / "inner").string().c_str(), "*", "-d"),
        QV_OK);
    EXPECT_FALSE(fs::exists(dir.path() / "OUTPUT"));
    EXPECT_TRUE(SameTree(CasedTree(), ReadTree(dir.path() / "Output" / "Inner")));
}

}  // namespace
