// Members that are not extracted: methods nothing here decodes (WavPack, Zstandard, WinZip
// AES) are reported and skipped, so the run never ends as a success, and
// DOS directories marked by their attribute alone are made as directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extraction_harness.h"
#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "zip_builder.h"

namespace {

using namespace extracttest;
using qvtest::ScratchDir;

// Every notice's text as the library's own message box words it.
class NoticeTexts {
public:
    NoticeTexts() {
        qv::os::SetMessageBoxHandler([this](std::string_view text, std::string_view, uint32_t) {
            texts.emplace_back(text);
            return QV_ANSWER_OK;
        });
        Qv4CPrintHook(nullptr);
        Qv4SetCPrint(1);
    }
    ~NoticeTexts() {
        Qv4SetCPrint(0);
        qv::os::SetMessageBoxHandler(nullptr);
    }
    std::vector<std::string> texts;
};

// A member of the given method as another writer stores it: the bytes are not decoded here,
// so any will do. WinZip AES marks itself encrypted and carries its 0x9901 extra field
// (vendor version 2, "AE", 256-bit, zstd inside): its inner method is the one nothing here
// decodes, and that is reported before any password is looked at.
qvtest::ZipMember Packed(const std::string& name, uint16_t method) {
    qvtest::ZipMember m;
    m.name = name;
    m.method = method;
    m.data = Text("packed bytes of " + name);
    m.size = 100;
    if (method == 99) {
        m.flags = 1;
        m.extra = std::string(
            "\x01\x99\x07\x00\x02\x00"
            "AE\x03\x61\x00",  // inner method 97 (WavPack): no decoder
            11);
    }
    return m;
}

qvtest::ZipMember Stored(const std::string& name, const std::string& text) {
    qvtest::ZipMember m;
    m.name = name;
    m.data = Text(text);
    return m;
}

struct Case {
    const char* what;
    std::string archive;  // path
    std::string member;   // the undecodable one
};

TEST(UndecodableMembers, AreReportedAndSkippedNeverPassedAsSuccess) {
    ScratchDir dir;
    std::vector<Case> cases;
    for (const auto& [what, method] : std::vector<std::pair<const char*, uint16_t>>{
             {"wavpack", 97}, {"winzip aes", 99}, {"dcl implode", 10}}) {
        const std::string path = dir.file(std::string(what) + ".zip");
        qvtest::WriteFile(path, qvtest::BuildZipArchive(
                                    {Packed("packed.dat", method), Stored("good.txt", "good")})
                                    .bytes);
        cases.push_back({what, path, "packed.dat"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir.path() / (std::string("out-") + c.what);
        // An existing file of the member's name stays as it is.
        fs::create_directories(out);
        qvtest::WriteFile((out / c.member).string(), std::string("keep me"));
        for (const char* options : {"-o", "-o -s'secret'"}) {
            SCOPED_TRACE(options);
            StatusCapture capture;
            EXPECT_EQ(Qv4QUnZip(c.archive.c_str(), out.string().c_str(), "*", options),
                      QV_W_SKIPPED);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_METHOD});
            EXPECT_TRUE(
                SameTree({{c.member, Text("keep me")}, {"good.txt", Text("good")}}, ReadTree(out)));
        }
        {
            StatusCapture capture;
            EXPECT_EQ(Qv4QUnZip(c.archive.c_str(), nullptr, "*", "-t"), QV_W_SKIPPED);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_METHOD});
        }
        {
            // The words the host is shown: never "wrong password", AES included.
            NoticeTexts boxes;
            EXPECT_EQ(Qv4QUnZip(c.archive.c_str(), nullptr, "*", "-t -s'secret'"), QV_W_SKIPPED);
            EXPECT_EQ(boxes.texts, std::vector<std::string>{
                                       c.member + ": unknown compression method. Skipping file."});
        }
        // To memory: refused with the same notice, testing included, and nothing delivered.
        ArchiveHandle handle = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipOpen(c.archive.c_str(), QV_OPEN_READ, &handle), QV_OK);
        for (const char* options : {"", "-s'secret'", "-t"}) {
            SCOPED_TRACE(options);
            StatusCapture capture;
            Bytes area(64, 0x5A);
            EXPECT_EQ(Qv4UnZipPtr(handle, area.data(), 0, 64, c.member.c_str(), options),
                      QV_E_METHOD);
            EXPECT_EQ(capture.script().NoticeCodes(), std::vector<int16_t>{QV_E_METHOD});
            EXPECT_EQ(area, Bytes(64, 0x5A));
        }
        Bytes good(4);
        EXPECT_EQ(Qv4UnZipPtr(handle, good.data(), 0, 4, "good.txt", ""), QV_OK);
        EXPECT_EQ(good, Text("good"));
        Qv4ZipClose(&handle);
    }
}

// A DOS member with the directory attribute, no trailing "/" and no data is a directory
// (libarchive's msdos sample holds one); with data, or from another host, it is a file.
TEST(UndecodableMembers, DosDirectoryMarkedByItsAttributeAloneIsMade) {
    ScratchDir dir;
    qvtest::ZipMember bare = Stored("jkl", "");
    bare.externalAttributes = 0x10;
    qvtest::ZipMember inside = Stored("jkl/inner.txt", "inner");
    qvtest::ZipMember withData = Stored("data.dat", "abc");
    withData.externalAttributes = 0x10;
    qvtest::ZipMember unixHost = Stored("unixfile", "");
    unixHost.versionMadeBy = (3 << 8) | 20;
    unixHost.externalAttributes = 0x10;
    const std::string archive = dir.file("msdos.zip");
    qvtest::WriteFile(archive, qvtest::BuildZipArchive({bare, inside, withData, unixHost}).bytes);

    const fs::path out = dir.path() / "out";
    StatusCapture capture;
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), out.string().c_str(), "*", "-d"), QV_OK);
    EXPECT_TRUE(capture.script().NoticeCodes().empty());
    EXPECT_TRUE(SameTree({{"jkl/", {}},
                          {"jkl/inner.txt", Text("inner")},
                          {"data.dat", Text("abc")},
                          {"unixfile", {}}},
                         ReadTree(out)));
    // Testing writes nothing and finds nothing wrong; without -d no directory is made.
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), nullptr, "*", "-t"), QV_OK);
    const fs::path flat = dir.path() / "flat";
    EXPECT_EQ(Qv4QUnZip(archive.c_str(), flat.string().c_str(), "jkl", ""), QV_E_NOTHING);
    EXPECT_FALSE(fs::exists(flat / "jkl"));
}

}  // namespace
