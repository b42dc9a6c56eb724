// Existing members carried into a new archive by the staged archive: copied as they are,
// renamed, or as runs of bytes with their records following.
#include "member_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "directory_enumeration.h"
#include "data_descriptor.h"
#include "os.h"
#include "private_extra.h"
#include "staged_archive.h"
#include "../reader/zip_bytes.h"

namespace {

using qvtest::ScratchDir;
using readertest::Archive;
using readertest::BuildZip;
using readertest::Bytes;
using readertest::Member;
using readertest::Text;
namespace os = qv::os;

// A file handle closed when the test ends.
struct File {
    explicit File(const std::string& path, bool create = false)
        : h(os::CreateFile(path, os::kGenericReadWrite, os::kShareNone,
                           create ? os::kCreateAlways : os::kOpenExisting, 0)) {}
    ~File() {
        if (h != os::kInvalidHandle) os::CloseHandle(h);
    }
    os::FileHandle h;
};

std::vector<Member> Members() {
    Member a;
    a.name = "HELLO.TXT";
    a.data = Text("Hello, world!\r\n");
    Member b;
    b.name = "LONGNA~1.TXT";
    b.extra = qv::MakeVersionBlock({1, 2}) + readertest::LongNameBlock("long name.txt");
    b.comment = "member comment";
    b.data = qvtest::RandomBytes(70000, 3);
    b.externalAttributes = 0x21;
    Member c;
    c.name = "EMPTY.TXT";
    return {a, b, c};
}

// Rebuilds the archive member by member, as the writer does when it keeps every member
// (after a member written first when a prefix is given, standing in for earlier members).
Bytes Rebuild(const Bytes& source, uint32_t dirOffset, const Bytes& bodyPrefix = {}) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("src.zip"), source);
    Archive prefix;
    if (!bodyPrefix.empty()) {
        // A stored member whose data is the prefix less its header and name.
        Member p;
        p.name = "P";
        p.data = Bytes(bodyPrefix.size() - 31, 'p');
        prefix = BuildZip({p});
        qvtest::WriteFile(dir.file("prefix.zip"), prefix.bytes);
    }
    qv::StagedArchive staged;
    EXPECT_EQ(staged.Create(os::AnsiToOem(dir.file("out.zip"))), QV_OK);
    File src(dir.file("src.zip"));
    uint32_t pos = 0;
    qv::CentralEntry e;
    if (!bodyPrefix.empty()) {
        File pre(dir.file("prefix.zip"));
        pos = prefix.dirOffset;
        EXPECT_EQ(qv::ReadCentralEntry(pre.h, &pos, &e), QV_OK);
        EXPECT_EQ(staged.CopyMember(pre.h, e), QV_OK);
    }
    pos = dirOffset;
    qv::Result r;
    while ((r = qv::ReadCentralEntry(src.h, &pos, &e)) == QV_OK)
        EXPECT_EQ(staged.CopyMember(src.h, e), QV_OK);
    EXPECT_EQ(r, QV_E_NOTHING);
    EXPECT_EQ(staged.Finish(""), QV_OK);
    EXPECT_EQ(staged.CommitAs(os::AnsiToOem(dir.file("out.zip"))), QV_OK);
    return qvtest::ReadFile(dir.file("out.zip"));
}

TEST(MemberCopy, RebuiltArchiveIsByteForByteTheSame) {
    const Archive zip = BuildZip(Members());
    EXPECT_EQ(Rebuild(zip.bytes, zip.dirOffset), zip.bytes);
}

TEST(MemberCopy, OffsetsFollowTheNewPositions) {
    // Members move from behind a 100-byte prefix to the front of the new archive.
    const Archive prefixed = BuildZip(Members(), "", Bytes(100, 'p'));
    const Archive plain = BuildZip(Members());
    EXPECT_EQ(Rebuild(prefixed.bytes, prefixed.dirOffset), plain.bytes);
    // And the other way round, behind a member already written: every local header offset
    // of the copied members moves by its length.
    const Bytes moved = Rebuild(plain.bytes, plain.dirOffset, Bytes(100, 'p'));
    ScratchDir dir;
    qvtest::WriteFile(dir.file("moved.zip"), moved);
    File f(dir.file("moved.zip"));
    const size_t end = moved.size() - 22;
    uint32_t pos = readertest::Get32(moved, end + 16);
    qv::CentralEntry e;
    ASSERT_EQ(qv::ReadCentralEntry(f.h, &pos, &e), QV_OK);
    EXPECT_EQ(e.name, "P");
    std::vector<uint32_t> offsets;
    while (qv::ReadCentralEntry(f.h, &pos, &e) == QV_OK) offsets.push_back(e.record.localHeaderOffset);
    std::vector<uint32_t> expected;
    pos = plain.dirOffset;
    qvtest::WriteFile(dir.file("plain.zip"), plain.bytes);
    File q(dir.file("plain.zip"));
    while (qv::ReadCentralEntry(q.h, &pos, &e) == QV_OK)
        expected.push_back(e.record.localHeaderOffset + 100);
    EXPECT_EQ(offsets, expected);
    EXPECT_TRUE(std::equal(plain.bytes.begin(), plain.bytes.begin() + plain.dirOffset,
                           moved.begin() + 100));
}

TEST(MemberCopy, RebuiltArchiveIsReadByUnzip) {
    if (!qvtest::HaveTool("unzip")) GTEST_SKIP() << "unzip not installed";
    const Archive zip = BuildZip(Members(), "", Bytes(100, 'p'));
    ScratchDir dir;
    qvtest::WriteFile(dir.file("out.zip"), Rebuild(zip.bytes, zip.dirOffset));
    std::string out;
    EXPECT_EQ(qvtest::RunCommand("unzip -t " + dir.file("out.zip") + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
}

// Where the end record of a whole archive file begins (searched from the end).
size_t EndRecordAt(const Bytes& b) {
    for (size_t i = b.size() - 22 + 1; i-- > 0;)
        if (readertest::Get32(b, i) == 0x06054B50u) return i;
    return 0;
}

TEST(MemberCopy, MembersWithDataDescriptorsKeepEveryByte) {
    // Archives written to pipes and by streaming writers: sizes of 0 in the local headers,
    // descriptors signed and unsigned, 16 and 24 bytes, encrypted members among them. Copying
    // by the local header alone loses the data of every such member.
    for (const char* name :
         {"zip/made-infozip-stream-stored-dd.zip", "zip/made-infozip-stream-deflate-dd.zip",
          "zip/made-infozip-stdin-zip64-dd.zip", "zip/made-infozip-encrypted-stream-dd.zip",
          "zip/dataDescriptor.zip", "zip/bla.jar", "zip/test_compat_zip_1.zip"}) {
        const Bytes original = qvtest::ReadFile(qvtest::DataFile(name));
        const size_t end = EndRecordAt(original);
        ASSERT_GT(end, 0u) << name;
        const uint32_t dirOffset = readertest::Get32(original, end + 16);
        const Bytes rebuilt = Rebuild(original, dirOffset);
        // Members and directory are the same bytes; only the end record loses its comment.
        ASSERT_GE(rebuilt.size(), end) << name;
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + end, rebuilt.begin())) << name;
    }
}

TEST(MemberCopy, CutOrWrongLocalMembersFail) {
    Member m;
    m.name = "D.TXT";
    m.data = Text("described");
    m.flags = 0x0008;
    Archive zip = BuildZip({m});
    qv::CentralRecord r;
    r.flags = 0x0008;
    r.compressedSize = static_cast<uint32_t>(m.data.size());
    r.compressedSize64 = m.data.size();
    Bytes withDescriptor(zip.bytes.begin(), zip.bytes.begin() + zip.dirOffset);
    readertest::PutText(withDescriptor, "PK\x07\x08" + std::string(12, 'd'));
    ScratchDir dir;
    struct {
        Bytes bytes;
        ResultCode result;
    } cases[] = {
        {withDescriptor, QV_OK},
        // The descriptor, the data, the header itself cut short.
        {Bytes(withDescriptor.begin(), withDescriptor.end() - 1), QV_E_EOF},
        {Bytes(zip.bytes.begin(), zip.bytes.begin() + zip.dirOffset - 1), QV_E_EOF},
        {Bytes(zip.bytes.begin(), zip.bytes.begin() + 29), QV_E_EOF},
        {Bytes(), QV_E_EOF},
        // No local header where the record points.
        {Bytes(64, 'x'), QV_E_NO_DIRECTORY},
    };
    for (const auto& c : cases) {
        qvtest::WriteFile(dir.file("src"), c.bytes);
        File src(dir.file("src")), out(dir.file("out"), true);
        EXPECT_EQ(qv::CopyLocalMember(src.h, out.h, r), c.result) << c.bytes.size();
        if (c.result == QV_OK) {
            EXPECT_EQ(os::GetFileSize(out.h), withDescriptor.size());
        }
    }
}

TEST(MemberCopy, CentralRecordWithItsVariableParts) {
    qv::CentralRecord r;
    r.signature = 0;  // set by the writer
    r.nameLength = 5;
    r.extraLength = 0;
    r.commentLength = 3;
    r.crc = 0xCAFEBABE;
    std::string directory = "x";
    ASSERT_EQ(qv::AppendCentralRecord(&directory, r, "A.TXT", "ignored", "abc"), QV_OK);
    const Bytes b(directory.begin() + 1, directory.end());
    ASSERT_EQ(b.size(), 46u + 5 + 3);
    EXPECT_EQ(readertest::Get32(b, 0), 0x02014B50u);
    EXPECT_EQ(readertest::Get32(b, 16), 0xCAFEBABEu);
    EXPECT_EQ(std::string(b.begin() + 46, b.end()), "A.TXTabc");
    // A span shorter than its stated length writes nothing.
    EXPECT_EQ(qv::AppendCentralRecord(&directory, r, "A.TX", "", "abc"), QV_E_WRITE);
    EXPECT_EQ(directory.size(), 1u + 46 + 5 + 3);
}

}  // namespace
