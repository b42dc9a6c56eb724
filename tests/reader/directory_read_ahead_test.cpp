// Reading the central directory through a read-ahead window: a walk gives, record by record,
// exactly what reading each record on its own gives (whole, cut short or damaged, with other
// reads of the same file in between), and the host's walk never serves bytes of a file that
// the library has closed since.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory_enumeration.h"
#include "os.h"
#include "zip_bytes.h"

namespace {

using qvtest::ScratchDir;
using readertest::Archive;
using readertest::BuildZip;
using readertest::Bytes;
using readertest::Member;
using readertest::Text;

// Members whose records vary in length, so that records straddle every window boundary; one
// comment is larger than the first windows.
std::vector<Member> VariedMembers(size_t count) {
    std::vector<Member> members;
    for (size_t i = 0; i < count; ++i) {
        Member m;
        m.name = "dir" + std::to_string(i % 17) + "/file" + std::to_string(i) + ".txt";
        m.name.append(i % 23, 'n');
        m.extra.assign(i % 5 == 0 ? 4 + i % 40 : 0, static_cast<char>('a' + i % 26));
        m.comment.assign(i % 7 == 0 ? i % 300 : 0, 'c');
        if (i == count / 2) m.comment.assign(60000, 'C');
        m.data = Text(std::to_string(i));
        members.push_back(std::move(m));
    }
    return members;
}

struct Step {
    qv::Result result;
    uint32_t position = 0;
    std::string name, extra, comment;
    uint32_t crc = 0;
    bool operator==(const Step&) const = default;
};

// Walks the directory of bytes from position until a read fails, one way or the other.
// With interleave, the file is moved and read elsewhere between records, as the extractor
// does when it reads member data between directory records.
std::vector<Step> Walk(const Bytes& bytes, uint32_t position, bool readAhead, bool interleave) {
    ScratchDir dir;
    const std::string path = dir.file("walk.zip");
    qvtest::WriteFile(path, bytes);
    const qv::os::FileHandle file = qv::os::CreateFile(
        path, qv::os::kGenericRead, qv::os::kShareRead, qv::os::kOpenExisting, 0);
    EXPECT_NE(file, qv::os::kInvalidHandle);
    qv::DirectoryReader reader;
    std::vector<Step> steps;
    for (size_t i = 0; i < 100000; ++i) {
        qv::CentralEntry entry;
        Step step;
        step.result = readAhead ? reader.Read(file, &position, &entry)
                                : qv::ReadCentralEntry(file, &position, &entry);
        step.position = position;
        step.name = entry.name;
        step.extra = entry.extra;
        step.comment = entry.comment;
        step.crc = entry.record.crc;
        steps.push_back(step);
        if (!step.result.ok()) break;
        if (interleave) {
            uint8_t local[30];
            EXPECT_TRUE(qv::SeekTo(file, 0));
            EXPECT_EQ(qv::ReadBytes(file, local, sizeof local), sizeof local);
        }
    }
    qv::os::CloseHandle(file);
    return steps;
}

TEST(DirectoryReadAhead, AWalkReadsWhatSingleReadsRead) {
    const Archive zip = BuildZip(VariedMembers(1500), "archive comment");
    const uint32_t middle = zip.centralOffsets[750];
    Bytes garbled = zip.bytes;
    garbled[zip.centralOffsets[1200]] ^= 0x55;  // no central record signature there
    struct Case {
        const char* what;
        Bytes bytes;
        size_t members;  // records read before the walk ends
        int16_t end;
    };
    const std::vector<Case> cases = {
        {"whole", zip.bytes, 1500, QV_E_NOTHING},
        {"cut in a record's fixed part", Bytes(zip.bytes.begin(), zip.bytes.begin() + middle + 20),
         750, QV_E_EOF},
        {"cut in a record's comment",
         Bytes(zip.bytes.begin(), zip.bytes.begin() + middle + 46 + 300), 750, QV_E_EOF},
        {"cut right behind a record", Bytes(zip.bytes.begin(), zip.bytes.begin() + middle), 750,
         QV_E_EOF},
        {"a damaged signature", garbled, 1200, QV_E_NO_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Step> single = Walk(c.bytes, zip.dirOffset, false, false);
        ASSERT_EQ(single.size(), c.members + 1);
        EXPECT_EQ(single.back().result, c.end);
        for (bool interleave : {false, true}) {
            SCOPED_TRACE(interleave ? "other reads in between" : "records only");
            const std::vector<Step> ahead = Walk(c.bytes, zip.dirOffset, true, interleave);
            ASSERT_EQ(ahead.size(), single.size());
            for (size_t i = 0; i < single.size(); ++i)
                ASSERT_EQ(ahead[i], single[i]) << "record " << i;
        }
    }
}

// Two archives laid out alike whose names differ: after the first is closed, the second,
// opened under what is likely the same handle, is read from its own bytes.
TEST(DirectoryReadAhead, TheHostWalkNeverServesAClosedArchivesBytes) {
    auto members = [](char letter) {
        std::vector<Member> m(40);
        for (size_t i = 0; i < m.size(); ++i) {
            m[i].name = std::string(1, letter) + std::to_string(100 + i) + ".txt";
            m[i].data = Text("same size");
        }
        return m;
    };
    const Archive first = BuildZip(members('A'));
    const Archive second = BuildZip(members('B'));
    ASSERT_EQ(first.dirOffset, second.dirOffset);
    ScratchDir dir;
    qvtest::WriteFile(dir.file("a.zip"), first.bytes);
    qvtest::WriteFile(dir.file("b.zip"), second.bytes);

    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen(dir.file("a.zip").c_str(), QV_OPEN_READ, &h), QV_OK);
    DirectoryRecord record{};
    char name[QV_NAME_BUFFER_SIZE];
    ASSERT_EQ(Qv4ZipFindFirst(h, &record, name, nullptr, 0, nullptr, 0), QV_OK);
    EXPECT_STREQ(name, "A100.txt");
    Qv4ZipClose(&h);

    ASSERT_EQ(Qv4ZipOpen(dir.file("b.zip").c_str(), QV_OPEN_READ, &h), QV_OK);
    uint32_t position = second.centralOffsets[5];
    ASSERT_EQ(Qv4ReadCDR(h, &position, &record, name, nullptr, 0, nullptr, 0), QV_OK);
    EXPECT_STREQ(name, "B105.txt");
    EXPECT_EQ(position, second.centralOffsets[6]);
    Qv4ZipClose(&h);
}

}  // namespace
