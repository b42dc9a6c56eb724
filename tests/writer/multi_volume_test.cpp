// Sets written onto several volumes with Qv4ZipCreateMV and Qv4Zip, read back through the
// library's own reader: split files on a fixed disk, spanned and directory-first sets on the
// simulated removable drive, and the single ".001" archive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "os.h"
#include "qvarc32.h"
#include "simulated_drive.h"
#include "test_support.h"
#include "volume_change.h"
#include "writer_harness.h"

namespace {

using qvtest::Bytes;
using qvtest::Get16;
using qvtest::Get32;
using qvtest::ScratchDir;
using qvtest::SimulatedDrive;
namespace fs = std::filesystem;

// The host: each disk question is answered by inserting the disk the test planned for it
// (0 answers Cancel); every question is recorded.
SimulatedDrive* gDrive = nullptr;
std::vector<int> gAsked;
std::vector<int> gInsertPlan;
int gNextPlanned = 0;

int16_t QV_CALL InsertingHost(StatusBlock block) {
    if (block.kind != QV_STATUS_QUESTION) return QV_ANSWER_OK;
    gAsked.push_back(block.code == QV_ASK_LAST_DISK ? -1 : block.disk);
    const size_t i = gAsked.size() - 1;
    // Without a plan the host inserts the disk it is asked for.
    int disk = i < gInsertPlan.size()
                   ? gInsertPlan[i]
                   : (block.code == QV_ASK_LAST_DISK ? gNextPlanned : block.disk);
    if (disk == 0 || !gDrive) return QV_ANSWER_CANCEL;
    gDrive->Insert(disk);
    return QV_ANSWER_OK;
}

class MultiVolume : public ::testing::Test {
protected:
    ScratchDir dir;
    std::map<std::string, Bytes> sources;  // name -> contents

    void SetUp() override {
        gDrive = nullptr;
        gAsked.clear();
        gInsertPlan.clear();
        gNextPlanned = 0;
        Qv4CPrintHook(&InsertingHost);
        Qv4SetCPrint(1);
        fs::create_directories(dir.path() / "src");
    }
    void TearDown() override {
        Qv4CPrintHook(nullptr);
        Qv4SetCPrint(0);
        gDrive = nullptr;
    }

    // Random (incompressible) files in src/, named F1.BIN, F2.BIN, ...
    std::string MakeFiles(const std::vector<size_t>& sizes) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "F" + std::to_string(i + 1) + ".BIN";
            sources[name] = qvtest::RandomBytes(sizes[i], static_cast<uint32_t>(i + 7));
            qvtest::WriteFile((dir.path() / "src" / name).string(), sources[name]);
        }
        return (dir.path() / "src" / "*.BIN").string();
    }

    // Makes a set and fills it with one Qv4Zip call; the results of both and of the close.
    ResultCode Write(const std::string& name, uint32_t type, uint32_t first, uint32_t later,
                     const std::string& spec, const std::string& options = "-et") {
        ArchiveHandle h = QV_NO_HANDLE;
        const ResultCode made = Qv4ZipCreateMV(name.c_str(), type, first, later, &h);
        if (made != QV_OK) return made;
        const ResultCode written = Qv4Zip(&h, spec.c_str(), nullptr, options.c_str());
        Qv4ZipClose(&h);
        return written;
    }

    // Lists the set through the reader and extracts every member; the names listed, and a
    // failure for any member whose bytes differ from its source.
    std::vector<std::string> ReadBack(const std::string& firstVolume,
                                      const char* unzipOptions = "") {
        std::vector<std::string> names;
        ArchiveHandle h = QV_NO_HANDLE;
        EXPECT_EQ(Qv4ZipOpen(firstVolume.c_str(), QV_OPEN_READ, &h), QV_OK);
        if (h == QV_NO_HANDLE) return names;
        DirectoryRecord rec;
        char name[300];
        for (ResultCode r = Qv4ZipFindFirst(h, &rec, name, nullptr, 0, nullptr, 0); r == QV_OK;
             r = Qv4ZipFindNext(h, &rec, name, nullptr, 0, nullptr, 0))
            names.push_back(name);
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        EXPECT_EQ(Qv4UnZip(&h, (out.string() + "/").c_str(), "*.*", nullptr, unzipOptions), QV_OK);
        Qv4ZipClose(&h);
        for (const auto& [file, bytes] : sources) {
            EXPECT_TRUE(fs::exists(out / file)) << file;
            if (fs::exists(out / file)) {
                EXPECT_TRUE(qvtest::ReadFile((out / file).string()) == bytes) << file;
            }
        }
        return names;
    }
};

// ---- Split sets on a fixed disk ------------------------------------------------------------

TEST_F(MultiVolume, SplitSetOnAFixedDiskFillsNumberedFilesAndReadsBack) {
    const std::string spec = MakeFiles({120000, 30000, 95000});
    // Status reporting off: a question would be answered Cancel, so none may be asked. The
    // name's own extension gives way to ".001".
    Qv4SetCPrint(0);
    ASSERT_EQ(Write(dir.file("set.zip"), QV_TYPE_SPLIT12, 100000, 100000, spec), QV_OK);
    EXPECT_FALSE(fs::exists(dir.file("set.zip")));
    std::vector<Bytes> volumes;
    for (int n = 1; fs::exists(dir.file("set.00" + std::to_string(n))); ++n)
        volumes.push_back(qvtest::ReadFile(dir.file("set.00" + std::to_string(n))));
    ASSERT_EQ(volumes.size(), 3u);  // 245000 bytes of data and their headers
    for (size_t i = 0; i + 1 < volumes.size(); ++i) EXPECT_EQ(volumes[i].size(), 100000u);
    EXPECT_LE(volumes.back().size(), 100000u);

    // The index: magic, version 1, three entries, three volumes, header size 12.
    const Bytes& first = volumes[0];
    EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "QVVX");
    EXPECT_EQ(Get16(first, 4), 1u);
    EXPECT_EQ(Get16(first, 6), 3u);
    EXPECT_EQ(Get16(first, 8), 3u);
    EXPECT_EQ(Get16(first, 10), 12u);
    size_t names = 12 + 3 * 46;
    for (int i = 0; i < 3; ++i) {
        const size_t at = 12 + 46 * i;
        EXPECT_EQ(Get32(first, at), 0x02015651u);  // "QV" 01 02
        const unsigned volume = Get16(first, at + 34);
        const uint32_t offset = Get32(first, at + 42);
        ASSERT_GE(volume, 1u);
        ASSERT_LE(volume, volumes.size());
        // Each record names the volume (from 1) and offset where its local header starts.
        ASSERT_LE(offset + 4, volumes[volume - 1].size());
        EXPECT_EQ(Get32(volumes[volume - 1], offset), 0x04034B50u) << i;
        const std::string name(first.begin() + names,
                               first.begin() + names + Get16(first, at + 28));
        EXPECT_EQ(name, "F" + std::to_string(i + 1) + ".BIN");
        names += Get16(first, at + 28) + Get16(first, at + 30);
    }
    // The first member follows the index directly.
    EXPECT_EQ(Get32(first, names), 0x04034B50u);
    EXPECT_EQ(ReadBack(dir.file("set.001")),
              (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
}

TEST_F(MultiVolume, SplitSetMembersAreCutAtTheExactCapacity) {
    // A member larger than several volumes runs across all of them, each one full to the
    // byte; first and later volumes may differ in size.
    const std::string spec = MakeFiles({50000});
    ASSERT_EQ(Write(dir.file("big"), QV_TYPE_SPLIT12, 20000, 9000, spec), QV_OK);
    EXPECT_EQ(fs::file_size(dir.file("big.001")), 20000u);
    for (const char* later : {"big.002", "big.003", "big.004"})
        EXPECT_EQ(fs::file_size(dir.file(later)), 9000u) << later;
    EXPECT_LT(fs::file_size(dir.file("big.005")), 9000u);
    EXPECT_FALSE(fs::exists(dir.file("big.006")));
    EXPECT_TRUE(gAsked.empty());
    EXPECT_EQ(ReadBack(dir.file("big.001")), (std::vector<std::string>{"F1.BIN"}));
}

// A set's offsets count from the start of each volume, so a set of more than 4 GiB in all
// needs no Zip64 record while each volume and member stays below 4 GiB: five members of
// 1000 MiB (sparse, stored) on volumes of 1500 MiB, read back and tested.
TEST_F(MultiVolume, SplitSetPastFourGiBInAllKeepsPlainFields) {
    if (!std::getenv("QV_LARGE_TESTS")) GTEST_SKIP() << "set QV_LARGE_TESTS=1 to write 4.9 GiB";
    fs::create_directories(dir.path() / "big");
    for (int i = 1; i <= 5; ++i) {
        const std::string name = dir.file("big/F" + std::to_string(i) + ".BIN");
        { std::ofstream(name) << "member " << i; }
        fs::resize_file(name, 1000u << 20);
    }
    ASSERT_EQ(Write(dir.file("large.zip"), QV_TYPE_SPLIT12, 1500u << 20, 1500u << 20,
                    dir.file("big/*.BIN")),
              QV_OK);
    uint64_t total = 0;
    for (int n = 1; fs::exists(dir.file("large.00" + std::to_string(n))); ++n)
        total += fs::file_size(dir.file("large.00" + std::to_string(n)));
    EXPECT_GT(total, uint64_t{1} << 32);
    EXPECT_EQ(Qv4QUnZip(dir.file("large.001").c_str(), nullptr, "*", "-t"), QV_OK);
}

// A fixed drive with a volume label, for "-$".
class LabelledFixedDrive final : public qv::os::VolumeService {
public:
    LabelledFixedDrive() { qv::os::SetVolumeService(this); }
    ~LabelledFixedDrive() override { qv::os::SetVolumeService(nullptr); }
    uint32_t DriveType(std::string_view) override { return qv::os::kDriveFixed; }
    bool FreeSpace(std::string_view, uint64_t* bytes) override {
        *bytes = 1u << 30;
        return true;
    }
    bool GetLabel(std::string_view, std::string* out) override {
        *out = "ARCHIVE2026";
        return true;
    }
    // Extraction restores a stored label.
    bool SetLabel(std::string_view, std::string_view) override { return true; }
};

TEST_F(MultiVolume, DirectoryRoomHoldsVersionBlocksAndTheLabelMember) {
    // The index at the start must hold every record written at the end: the version blocks
    // and the volume-label member included, else it would run into the first member.
    LabelledFixedDrive drive;
    const std::string spec = MakeFiles({3000, 4000});
    ASSERT_EQ(Write(dir.file("lab.001"), QV_TYPE_SPLIT12, 5000, 5000, spec, "-et -$ -.V"), QV_OK);
    const Bytes first = qvtest::ReadFile(dir.file("lab.001"));
    ASSERT_EQ(Get16(first, 6), 3u);
    EXPECT_EQ(Get16(first, 4), 2u);  // members with version blocks
    size_t end = 12 + 3 * 46;
    for (int i = 0; i < 3; ++i)
        end += Get16(first, 12 + 46 * i + 28) + Get16(first, 12 + 46 * i + 30);
    // The label member is moved onto the volumes like any other: it names a volume and an
    // offset where its local header is.
    const size_t label = 12 + 2 * 46;
    EXPECT_EQ(Get32(first, label + 38), 0x08u);
    const std::string volume = dir.file("lab.00" + std::to_string(Get16(first, label + 34)));
    const Bytes labelled = qvtest::ReadFile(volume);
    ASSERT_LT(Get32(first, label + 42) + 4u, labelled.size());
    EXPECT_EQ(Get32(labelled, Get32(first, label + 42)), 0x04034B50u);
    EXPECT_EQ(Get32(first, end), 0x04034B50u);  // the first member, untouched
    const auto names = ReadBack(dir.file("lab.001"), "-$");
    EXPECT_EQ(names, (std::vector<std::string>{"F1.BIN", "F2.BIN", "ARCHIVE2026"}));
}

TEST_F(MultiVolume, EveryFailedWriteEndsTheCallWithACode) {
    // Volumes are written directly, so a failure leaves the set incomplete; but each one
    // ends the call with its code, the set can be closed, and no staging file is left.
    const std::string spec = MakeFiles({30000, 2000, 15000});
    const fs::path temp = qv::os::GetTempPath();
    auto staging = [&]() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().rfind("QVT", 0) == 0) ++n;
        return n;
    };
    qv::os::InjectFault(0);
    ASSERT_EQ(Write(dir.file("walk"), QV_TYPE_SPLIT12, 20000, 9000, spec), QV_OK);
    const uint32_t points = qv::os::FaultPointsPassed();
    ASSERT_GT(points, 10u);
    const size_t before = staging();
    for (uint32_t nth = 1; nth <= points; ++nth) {
        SCOPED_TRACE(nth);
        for (int n = 1; n <= 9; ++n) fs::remove(dir.file("walk.00" + std::to_string(n)));
        ArchiveHandle h = QV_NO_HANDLE;
        ASSERT_EQ(Qv4ZipCreateMV(dir.file("walk").c_str(), QV_TYPE_SPLIT12, 20000, 9000, &h),
                  QV_OK);
        qv::os::InjectFault(nth);
        const ResultCode r = Qv4Zip(&h, spec.c_str(), nullptr, "-et");
        qv::os::InjectFault(0);
        Qv4ZipClose(&h);
        EXPECT_NE(r, QV_OK);
        // The set's files were let go: they can be removed and made again.
        ArchiveHandle again = QV_NO_HANDLE;
        EXPECT_EQ(Qv4ZipOpen(dir.file("walk.001").c_str(), QV_OPEN_CREATE, &again), QV_OK);
        Qv4ZipClose(&again);
    }
    EXPECT_LE(staging(), before);
}

TEST_F(MultiVolume, TypeTenIsOneOrdinaryArchiveInADotOneFile) {
    const std::string spec = MakeFiles({70000, 10});
    ASSERT_EQ(Write(dir.file("single.zip"), QV_TYPE_SPLIT3, 1000, 1000, spec, "-ed"), QV_OK);
    EXPECT_FALSE(fs::exists(dir.file("single.002")));
    const writertest::ZipView v = writertest::ParseZip(qvtest::ReadFile(dir.file("single.001")));
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(writertest::Names(v), (std::vector<std::string>{"F1.BIN", "F2.BIN"}));
    EXPECT_EQ(writertest::PeerFailures(dir.file("single.001")), "");
    EXPECT_EQ(ReadBack(dir.file("single.001")), (std::vector<std::string>{"F1.BIN", "F2.BIN"}));
    EXPECT_TRUE(writertest::Leftovers(dir.path()).empty());
}

TEST_F(MultiVolume, RefusedSetsLeaveNoFile) {
    SimulatedDrive drive(dir.path(), 1);  // everything outside its folder is a fixed disk
    struct Case {
        const char* name;
        uint32_t type;
        ResultCode expected;
    };
    const std::string fixed = dir.file("fixed.zip");
    const Case cases[] = {
        {nullptr, QV_TYPE_SPLIT12, QV_E_BAD_NAME},
        {"   ", QV_TYPE_SPLIT12, QV_E_BAD_NAME},
        {"se?.zip", QV_TYPE_SPLIT12, QV_E_BAD_NAME},
        {fixed.c_str(), QV_TYPE_ZIP, QV_E_NOT_ARCHIVE},
        {fixed.c_str(), QV_TYPE_LHA, QV_E_NOT_ARCHIVE},
        {fixed.c_str(), 0x10000 + QV_TYPE_SPANNED, QV_E_NOT_REMOVABLE},  // the low 16 bits count
        {fixed.c_str(), QV_TYPE_SPANNED, QV_E_NOT_REMOVABLE},
        {fixed.c_str(), QV_TYPE_DIRVOLUME, QV_E_NOT_REMOVABLE},
    };
    for (const Case& c : cases) {
        ArchiveHandle h = 1234;
        EXPECT_EQ(Qv4ZipCreateMV(c.name, c.type, 0, 0, &h), c.expected)
            << (c.name ? c.name : "null");
        EXPECT_EQ(h, QV_NO_HANDLE);
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "src"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(e.is_directory() || e.is_symlink()) << e.path();
    // A drive that reports no free space cannot take a set; the file made is removed again.
    drive.Insert(0);
    ArchiveHandle h = QV_NO_HANDLE;
    EXPECT_EQ(Qv4ZipCreateMV((drive.drive() + "/x.zip").c_str(), QV_TYPE_SPANNED, 0, 0, &h),
              QV_E_WRITE);
    EXPECT_EQ(h, QV_NO_HANDLE);
    EXPECT_TRUE(fs::is_empty(drive.drive()));
    // A name without extension on the removable drive gets ".ZIP" and the disk its label.
    drive.Insert(1);
    ASSERT_EQ(Qv4ZipCreateMV((drive.drive() + "/plain").c_str(), QV_TYPE_DIRVOLUME, 0, 0, &h),
              QV_OK);
    Qv4ZipClose(&h);
    EXPECT_TRUE(fs::exists(drive.DiskFolder(1) / "plain.ZIP"));
    EXPECT_EQ(drive.DiskLabel(1), "PKBACK# 001");
}

TEST_F(MultiVolume, ASetIsWrittenByOneCall) {
    const std::string spec = MakeFiles({100, 200});
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipCreateMV(dir.file("once").c_str(), QV_TYPE_SPLIT12, 0, 0, &h), QV_OK);
    // Nothing to add leaves the set empty, to be filled by a later call.
    EXPECT_EQ(Qv4Zip(&h, (dir.path() / "src" / "*.none").string().c_str(), nullptr, ""),
              QV_E_NOTHING);
    EXPECT_EQ(fs::file_size(dir.file("once.001")), 0u);
    ASSERT_EQ(Qv4Zip(&h, spec.c_str(), nullptr, ""), QV_OK);
    const auto size = fs::file_size(dir.file("once.001"));
    for (const char* options : {"", "-u", "-f", "-d", "-o"})
        EXPECT_EQ(Qv4Zip(&h, spec.c_str(), nullptr, options), QV_E_UNCHANGEABLE) << options;
    EXPECT_EQ(Qv4Zip(&h, "", nullptr, "-o"), QV_E_UNCHANGEABLE);
    Qv4ZipClose(&h);
    EXPECT_EQ(fs::file_size(dir.file("once.001")), size);
    EXPECT_EQ(ReadBack(dir.file("once.001")), (std::vector<std::string>{"F1.BIN", "F2.BIN"}));
}

// ---- Spanned and directory-first sets on the removable drive -------------------------------

// Where each local header of a spanned set starts: (volume from 1, offset), from the central
// directory on the last disk.
std::vector<std::pair<unsigned, uint32_t>> HeaderPlaces(const Bytes& last) {
    std::vector<std::pair<unsigned, uint32_t>> places;
    const size_t end = last.size() - 22;
    if (Get32(last, end) != 0x06054B50u) return places;
    size_t p = Get32(last, end + 16);
    for (unsigned i = 0; i < Get16(last, end + 10); ++i) {
        places.emplace_back(Get16(last, p + 34) + 1, Get32(last, p + 42));
        p += 46 + Get16(last, p + 28) + Get16(last, p + 30) + Get16(last, p + 32);
    }
    return places;
}

TEST_F(MultiVolume, SpannedSetAcrossDisksWithLabelsAndPrompts) {
    SimulatedDrive drive(dir.path(), 4, 60000);
    gDrive = &drive;
    drive.Insert(1);
    const std::string spec = MakeFiles({70000, 20000, 40000});
    const std::string name = drive.drive() + "/backup";
    ASSERT_EQ(Write(name, QV_TYPE_SPANNED, 0, 0, spec), QV_OK);
    EXPECT_EQ(gAsked, (std::vector<int>{2, 3}));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(drive.DiskLabel(n), qv::SpannedVolumeLabel(n));
        EXPECT_TRUE(fs::exists(drive.DiskFolder(n) / "backup.ZIP")) << n;
    }
    EXPECT_TRUE(fs::is_empty(drive.DiskFolder(4)));
    std::vector<Bytes> disks;
    for (int n = 1; n <= 3; ++n)
        disks.push_back(qvtest::ReadFile((drive.DiskFolder(n) / "backup.ZIP").string()));
    EXPECT_EQ(Get32(disks[0], 0), 0x08074B50u);  // the spanning marker
    EXPECT_EQ(disks[0].size(), 60000u);          // filled to its free space
    EXPECT_EQ(disks[1].size(), 60000u);
    const auto places = HeaderPlaces(disks[2]);
    ASSERT_EQ(places.size(), 3u);
    for (const auto& [volume, offset] : places) {
        ASSERT_LE(volume, 3u);
        EXPECT_EQ(Get32(disks[volume - 1], offset), 0x04034B50u);
    }
    // Reading: the first disk is in the drive; the reader asks for the last, then for each
    // disk a member lives on.
    drive.Insert(1);
    gAsked.clear();
    gNextPlanned = 3;
    EXPECT_EQ(ReadBack(name + ".ZIP"), (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
    EXPECT_FALSE(gAsked.empty());
    EXPECT_EQ(gAsked.front(), -1);
}

TEST_F(MultiVolume, PeersReadASpannedSetCopiedToSplitFiles) {
    // The disks of a spanned set, copied to name.z01, name.z02, ..., name.zip on one disk, are
    // the split form other tools write.
    const bool sevenZip = qvtest::HaveTool("7z");
    const bool infoZip = qvtest::HaveTool("zip") && qvtest::HaveTool("unzip");
    if (!sevenZip && !infoZip) GTEST_SKIP() << "neither 7z nor zip and unzip";
    SimulatedDrive drive(dir.path(), 3, 40000);
    gDrive = &drive;
    drive.Insert(1);
    const std::string spec = MakeFiles({45000, 100, 20000});
    ASSERT_EQ(Write(drive.drive() + "/peer.zip", QV_TYPE_SPANNED, 0, 0, spec, "-ed"), QV_OK);
    ASSERT_EQ(gAsked, (std::vector<int>{2}));
    const fs::path copies = dir.path() / "copies";
    fs::create_directories(copies);
    fs::copy_file(drive.DiskFolder(1) / "peer.zip", copies / "peer.z01");
    fs::copy_file(drive.DiskFolder(2) / "peer.zip", copies / "peer.zip");
    const std::string zip = (copies / "peer.zip").string();
    std::string out;
    if (sevenZip) {
        EXPECT_EQ(qvtest::RunCommand("7z t -bd '" + zip + "'", &out), 0) << out;
    }
    if (infoZip) {
        const std::string joined = (copies / "joined.zip").string();
        ASSERT_EQ(qvtest::RunCommand("zip -q -s 0 '" + zip + "' --out '" + joined + "'", &out), 0)
            << out;
        EXPECT_EQ(qvtest::RunCommand("unzip -tqq '" + joined + "'", &out), 0) << out;
    }
}

TEST_F(MultiVolume, LocalHeaderNeverStartsInTheLast29BytesOfADisk) {
    const std::string spec = MakeFiles({1000, 1000});
    // The first member's length, from a set that fits on one disk.
    uint32_t firstSpan = 0;
    {
        ScratchDir measure;
        SimulatedDrive drive(measure.path(), 1, 1u << 20);
        gDrive = &drive;
        drive.Insert(1);
        ASSERT_EQ(Write(drive.drive() + "/m.zip", QV_TYPE_SPANNED, 0, 0, spec), QV_OK);
        const auto places =
            HeaderPlaces(qvtest::ReadFile((drive.DiskFolder(1) / "m.zip").string()));
        ASSERT_EQ(places.size(), 2u);
        firstSpan = places[1].second - 4;
    }
    for (uint32_t left : {29u, 30u}) {
        SCOPED_TRACE(left);
        ScratchDir scratch;
        SimulatedDrive drive(scratch.path(), 2, 1u << 20);
        gDrive = &drive;
        drive.Insert(1);
        gAsked.clear();
        ASSERT_EQ(Write(drive.drive() + "/s.zip", QV_TYPE_SPANNED, 4 + firstSpan + left, 0, spec),
                  QV_OK);
        const Bytes first = qvtest::ReadFile((drive.DiskFolder(1) / "s.zip").string());
        const Bytes second = qvtest::ReadFile((drive.DiskFolder(2) / "s.zip").string());
        const auto places = HeaderPlaces(second);
        ASSERT_EQ(places.size(), 2u);
        if (left < 30) {
            // 29 bytes left: the second member starts at the top of the next disk.
            EXPECT_EQ(first.size(), 4 + firstSpan);
            EXPECT_EQ(places[1], std::make_pair(2u, 0u));
        } else {
            EXPECT_EQ(places[1], std::make_pair(1u, 4 + firstSpan));
            EXPECT_EQ(first.size(), 4 + firstSpan + 30);
        }
    }
}

TEST_F(MultiVolume, DiskPromptCancelledOrUnansweredEndsTheCall) {
    for (bool reporting : {true, false}) {
        SCOPED_TRACE(reporting);
        ScratchDir scratch;
        SimulatedDrive drive(scratch.path(), 2, 30000);
        gDrive = &drive;
        drive.Insert(1);
        gInsertPlan = {0};
        Qv4SetCPrint(reporting ? 1 : 0);
        const std::string spec = MakeFiles({50000});
        EXPECT_EQ(Write(drive.drive() + "/c.zip", QV_TYPE_SPANNED, 0, 0, spec), QV_E_CANCELLED);
        EXPECT_EQ(gAsked.size(), reporting ? 1u : 0u);
        gAsked.clear();
    }
}

TEST_F(MultiVolume, DirectoryFirstSetBeginsWithTheDirectoryAndEndsWithFiller) {
    SimulatedDrive drive(dir.path(), 3, 50000);
    gDrive = &drive;
    drive.Insert(1);
    const std::string spec = MakeFiles({60000, 25000});
    const std::string name = drive.drive() + "/dirset.zip";
    ASSERT_EQ(Write(name, QV_TYPE_DIRVOLUME, 0, 0, spec), QV_OK);
    EXPECT_EQ(gAsked, (std::vector<int>{2, 1}));  // the next disk, then the first again
    const Bytes first = qvtest::ReadFile((drive.DiskFolder(1) / "dirset.zip").string());
    const Bytes last = qvtest::ReadFile((drive.DiskFolder(2) / "dirset.zip").string());
    EXPECT_EQ(Get32(first, 0), 0x02014B50u);
    // Filler and end record: this disk 1 (counted from 0), directory on disk 0 at offset 0.
    ASSERT_GE(last.size(), 38u);
    const size_t end = last.size() - 22;
    EXPECT_EQ(std::string(last.begin() + end - 12, last.begin() + end), "_FILLER12345");
    EXPECT_EQ(Get32(last, end - 16), 0x08074B50u);
    EXPECT_EQ(Get32(last, end), 0x06054B50u);
    EXPECT_EQ(Get16(last, end + 4), 1u);
    EXPECT_EQ(Get16(last, end + 6), 0u);
    EXPECT_EQ(Get16(last, end + 10), 2u);
    EXPECT_EQ(Get32(last, end + 16), 0u);
    // The directory is followed directly by the first member.
    size_t p = 0;
    for (int i = 0; i < 2; ++i)
        p += 46 + Get16(first, p + 28) + Get16(first, p + 30) + Get16(first, p + 32);
    EXPECT_EQ(Get32(first, p), 0x04034B50u);
    EXPECT_EQ(Get32(last, end + 12), p);  // directory size
    drive.Insert(1);
    gAsked.clear();
    EXPECT_EQ(ReadBack(name), (std::vector<std::string>{"F1.BIN", "F2.BIN"}));
}

// ---- Sets split on one disk by other tools: name.z01, name.z02, ..., name.zip ---------------

// Writes a spanned set on a simulated drive of `disks` disks of `capacity` bytes (the first
// taking firstSize) and copies its disks to name.z01, name.z02, ..., name.zip in folder.
std::vector<std::string> CopySpannedSet(const fs::path& scratch, const std::string& spec,
                                        uint32_t firstSize, uint64_t capacity,
                                        const fs::path& folder, const std::string& base) {
    std::vector<std::string> files;
    SimulatedDrive drive(scratch, 4, capacity);
    gDrive = &drive;
    drive.Insert(1);
    ArchiveHandle h = QV_NO_HANDLE;
    EXPECT_EQ(Qv4ZipCreateMV((drive.drive() + "/" + base + ".zip").c_str(), QV_TYPE_SPANNED,
                             firstSize, 0, &h),
              QV_OK);
    EXPECT_EQ(Qv4Zip(&h, spec.c_str(), nullptr, "-et"), QV_OK);
    Qv4ZipClose(&h);
    gDrive = nullptr;
    gAsked.clear();
    int disks = 0;
    while (disks < 4 && fs::exists(drive.DiskFolder(disks + 1) / (base + ".zip"))) ++disks;
    fs::create_directories(folder);
    for (int n = 1; n <= disks; ++n) {
        const std::string extension = std::string(".z0") + char('0' + n);
        files.push_back(
            (folder / (base + (n == disks ? std::string(".zip") : extension))).string());
        fs::copy_file(drive.DiskFolder(n) / (base + ".zip"), files.back());
    }
    return files;
}

TEST_F(MultiVolume, SetsSplitOnOneDiskAreReadFromTheirZnnFiles) {
    const std::string spec = MakeFiles({50000, 3000, 20000});
    const std::vector<std::string> files =
        CopySpannedSet(dir.path() / "drive1", spec, 0, 30000, dir.path() / "fixed", "set");
    ASSERT_EQ(files.size(), 3u);
    // No disk to ask for: the host would cancel (gDrive is gone), and is never asked.
    gAsked.clear();
    EXPECT_EQ(ReadBack(files.back()), (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
    // Opened by its first file, the set finds its last one beside it.
    EXPECT_EQ(ReadBack(files.front()), (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
    EXPECT_TRUE(gAsked.empty());
    // A missing volume ends the member that needs it with a clear code, never a wrong file.
    fs::rename(files[0], dir.file("aside"));
    EXPECT_EQ(Qv4QUnZip(files.back().c_str(), nullptr, "*.*", "-t"), QV_E_EOF);
    EXPECT_EQ(Qv4QUnZip(files.back().c_str(), nullptr, "F2.BIN", "-t"), QV_OK);  // all on .z02
    EXPECT_TRUE(gAsked.empty());
}

TEST_F(MultiVolume, LastFileBeginningWithTheDirectoryIsStillASpannedVolume) {
    // Members that fill the first disk but for a few bytes push the directory to the top of
    // the second: "name.zip" then begins like a directory-first volume.
    const std::string spec = MakeFiles({4000, 5000});
    uint32_t membersEnd = 0;
    {
        const auto one =
            CopySpannedSet(dir.path() / "measure", spec, 0, 1u << 20, dir.path() / "m", "m");
        ASSERT_EQ(one.size(), 1u);
        const Bytes z = qvtest::ReadFile(one[0]);
        membersEnd = Get32(z, z.size() - 22 + 16);  // the directory's offset
    }
    const std::vector<std::string> files = CopySpannedSet(
        dir.path() / "drive2", spec, membersEnd + 10, 1u << 20, dir.path() / "fixed", "late");
    ASSERT_EQ(files.size(), 2u);
    const Bytes last = qvtest::ReadFile(files.back());
    ASSERT_EQ(Get32(last, 0), 0x02014B50u);
    EXPECT_EQ(ReadBack(files.back()), (std::vector<std::string>{"F1.BIN", "F2.BIN"}));
    EXPECT_TRUE(gAsked.empty());
}

TEST_F(MultiVolume, InfoZipSplitSetIsListedTestedAndExtracted) {
    if (!qvtest::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    MakeFiles({150000, 2000, 90000});
    const fs::path folder = dir.path() / "iz";
    fs::create_directories(folder);
    std::string out;
    ASSERT_EQ(qvtest::RunCommand("cd '" + (dir.path() / "src").string() + "' && zip -q -s 64k '" +
                                     (folder / "iz.zip").string() + "' F1.BIN F2.BIN F3.BIN",
                                 &out),
              0)
        << out;
    ASSERT_TRUE(fs::exists(folder / "iz.z03"));
    EXPECT_EQ(ReadBack((folder / "iz.zip").string()),
              (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
    EXPECT_EQ(Qv4QUnZip((folder / "iz.zip").string().c_str(), nullptr, "*.*", "-t"), QV_OK);
    fs::remove(folder / "iz.z02");
    EXPECT_EQ(Qv4QUnZip((folder / "iz.zip").string().c_str(), nullptr, "*.*", "-t"), QV_E_EOF);

    // The set's comment follows the end record on the last file: the set is still found,
    // read whole, and its comment read.
    ASSERT_EQ(qvtest::RunCommand("cd '" + (dir.path() / "src").string() +
                                     "' && echo 'notes on the set' | zip -q -s 64k -z '" +
                                     (folder / "cm.zip").string() + "' F1.BIN F2.BIN F3.BIN",
                                 &out),
              0)
        << out;
    uint16_t type = 0;
    EXPECT_EQ(Qv4IdentifyFile((folder / "cm.zip").string().c_str(), &type), QV_OK);
    EXPECT_EQ(type, QV_TYPE_SPANNED);
    EXPECT_EQ(ReadBack((folder / "cm.zip").string()),
              (std::vector<std::string>{"F1.BIN", "F2.BIN", "F3.BIN"}));
    EXPECT_EQ(Qv4QUnZip((folder / "cm.zip").string().c_str(), nullptr, "*.*", "-t"), QV_OK);
    ArchiveHandle h = QV_NO_HANDLE;
    ASSERT_EQ(Qv4ZipOpen((folder / "cm.zip").string().c_str(), QV_OPEN_READ, &h), QV_OK);
    char comment[64] = {};
    EXPECT_EQ(Qv4ZipComment(h, comment, sizeof comment), QV_OK);
    EXPECT_STREQ(comment, "notes on the set");
    Qv4ZipClose(&h);
    EXPECT_TRUE(gAsked.empty());
}

TEST_F(MultiVolume, DrivesLargerThan4GiBCountWithoutOverflow) {
    // 4 GiB and 3 bytes free: a wrapped count would leave 3 bytes, too few for the marker.
    SimulatedDrive drive(dir.path(), 1, (uint64_t{1} << 32) + 3);
    gDrive = &drive;
    drive.Insert(1);
    const std::string spec = MakeFiles({5000});
    ASSERT_EQ(Write(drive.drive() + "/huge.zip", QV_TYPE_SPANNED, 0, 0, spec), QV_OK);
    EXPECT_TRUE(gAsked.empty());
    gNextPlanned = 1;
    EXPECT_EQ(ReadBack(drive.drive() + "/huge.zip"), (std::vector<std::string>{"F1.BIN"}));
}

}  // namespace
