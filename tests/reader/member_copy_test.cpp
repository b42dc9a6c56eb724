// Moving members into a new archive: local members to the body, central records to a
// separate directory file.
#include "member_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "directory_enumeration.h"
#include "os.h"
#include "private_extra.h"
#include "zip_bytes.h"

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

// Rebuilds the archive member by member, as the writer does when it keeps every member.
Bytes Rebuild(const Bytes& source, uint32_t dirOffset, const Bytes& bodyPrefix = {}) {
    ScratchDir dir;
    qvtest::WriteFile(dir.file("src.zip"), source);
    qvtest::WriteFile(dir.file("body"), bodyPrefix);
    File src(dir.file("src.zip")), body(dir.file("body")), central(dir.file("dir"), true);
    EXPECT_NE(os::SetFilePointer(body.h, 0, os::kFileEnd), os::kInvalidPosition);
    uint32_t pos = dirOffset;
    qv::CentralEntry e;
    int count = 0;
    qv::Result r;
    while ((r = qv::ReadCentralEntry(src.h, &pos, &e)) == QV_OK) {
        EXPECT_EQ(qv::MoveMember(src.h, body.h, central.h, &e.record, e.name, e.extra, e.comment),
                  QV_OK);
        ++count;
    }
    EXPECT_EQ(r, QV_E_NOTHING);
    // Directory behind the body, then the end record.
    const uint32_t newDir = os::SetFilePointer(body.h, 0, os::kFileCurrent);
    const uint32_t dirSize = os::GetFileSize(central.h);
    os::SetFilePointer(central.h, 0, os::kFileBegin);
    EXPECT_EQ(qv::CopyBytes(central.h, body.h, static_cast<int32_t>(dirSize)), QV_OK);
    qv::EndRecord end;
    end.entriesOnDisk = end.entriesTotal = static_cast<uint16_t>(count);
    end.directorySize = dirSize;
    end.directoryOffset = newDir;
    EXPECT_EQ(qv::WriteEndRecord(body.h, end, ""), QV_OK);
    os::CloseHandle(body.h);
    body.h = os::kInvalidHandle;
    return qvtest::ReadFile(dir.file("body"));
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
    // And the other way round, behind something already written to the body.
    EXPECT_EQ(Rebuild(plain.bytes, plain.dirOffset, Bytes(100, 'p')), prefixed.bytes);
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

TEST(MemberCopy, DescriptorLengthFromItsFirstBytes) {
    qv::CentralRecord r;
    r.flags = 0x0008;
    r.crc = 0x12345678;
    auto head = [](uint32_t a, uint32_t b) {
        Bytes h(24, 0);
        for (int i = 0; i < 4; ++i) {
            h[i] = static_cast<uint8_t>(a >> (8 * i));
            h[4 + i] = static_cast<uint8_t>(b >> (8 * i));
        }
        return h;
    };
    struct {
        uint32_t first, second;
        bool zip64;
        uint32_t length;
    } cases[] = {
        {0x08074B50, 0x12345678, false, 16}, {0x12345678, 0x99, false, 12},
        {0x08074B50, 0x12345678, true, 24},  {0x12345678, 0x99, true, 20},
        // Signed, but the CRC is damaged: the signature still says so.
        {0x08074B50, 0x99, false, 16},
    };
    for (const auto& c : cases) {
        const Bytes h = head(c.first, c.second);
        EXPECT_EQ(qv::DataDescriptorLength(r, c.zip64, h.data(), 24), c.length) << c.first;
    }
    // A CRC that happens to equal the signature: unsigned unless the CRC follows it.
    r.crc = 0x08074B50;
    Bytes h = head(0x08074B50, 0x99);
    EXPECT_EQ(qv::DataDescriptorLength(r, false, h.data(), 24), 12u);
    h = head(0x08074B50, 0x08074B50);
    EXPECT_EQ(qv::DataDescriptorLength(r, false, h.data(), 24), 16u);
    r.flags = 0;
    EXPECT_EQ(qv::DataDescriptorLength(r, false, h.data(), 24), 0u);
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
    ScratchDir dir;
    File f(dir.file("dir"), true);
    qv::CentralRecord r;
    r.signature = 0;  // set by the writer
    r.nameLength = 5;
    r.extraLength = 0;
    r.commentLength = 3;
    r.crc = 0xCAFEBABE;
    ASSERT_EQ(qv::WriteCentralRecord(f.h, r, "A.TXT", "ignored", "abc"), QV_OK);
    os::CloseHandle(f.h);
    f.h = os::kInvalidHandle;
    const Bytes b = qvtest::ReadFile(dir.file("dir"));
    ASSERT_EQ(b.size(), 46u + 5 + 3);
    EXPECT_EQ(readertest::Get32(b, 0), 0x02014B50u);
    EXPECT_EQ(readertest::Get32(b, 16), 0xCAFEBABEu);
    EXPECT_EQ(std::string(b.begin() + 46, b.end()), "A.TXTabc");
    // A file that cannot be written to.
    const os::FileHandle readOnly =
        os::CreateFile(dir.file("dir"), os::kGenericRead, os::kShareRead, os::kOpenExisting, 0);
    ASSERT_NE(readOnly, os::kInvalidHandle);
    EXPECT_EQ(qv::WriteCentralRecord(readOnly, r, "A.TXT", "", "abc"), QV_E_WRITE);
    os::CloseHandle(readOnly);
}

}  // namespace
