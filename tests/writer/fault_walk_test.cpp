// Every write, seek, truncation and rename of an update failed in turn: each failure ends
// the call with an I/O code, the archive is byte for byte as it was, no temporary file is
// left and no handle stays open. A failure after the new archive is in place (closing it)
// may leave the call successful, with the complete new archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "os.h"
#include "qvarc32.h"
#include "test_support.h"
#include "writer_harness.h"
#include "zip64_records.h"

#if defined(__linux__)
#include <dirent.h>
#endif

namespace {

using qvtest::Bytes;
using qvtest::ScratchDir;
using namespace writertest;

#if defined(__linux__)
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}
#else
int OpenDescriptors() { return 0; }
#endif

// One update: open, add, close, as a host does it.
ResultCode Update(const std::string& zip, const std::string& files, const char* options) {
    ArchiveHandle h = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(zip.c_str(), QV_OPEN_CHOOSE, &h);
    if (opened != QV_OK) return opened;
    const ResultCode r = Qv4Zip(&h, files.c_str(), nullptr, options);
    Qv4ZipClose(&h);
    return r;
}

// Runs update on a fresh copy of original once without faults, then with each of its system
// calls failed in turn: every failure leaves the archive byte for byte as it was, nothing
// behind and no handle open.
void WalkFaults(const ScratchDir& dir, const std::string& zip, const Bytes& original,
                const std::function<ResultCode()>& update) {
    qvtest::WriteFile(zip, original);
    qv::os::InjectFault(0);
    ASSERT_EQ(update(), QV_OK);
    const uint32_t points = qv::os::FaultPointsPassed();
    const Bytes updated = qvtest::ReadFile(zip);
    ASSERT_GT(points, 10u);
    const int descriptors = OpenDescriptors();
    for (uint32_t n = 1; n <= points; ++n) {
        qvtest::WriteFile(zip, original);
        qv::os::InjectFault(n);
        const ResultCode r = update();
        qv::os::InjectFault(0);
        const Bytes now = qvtest::ReadFile(zip);
        if (r == QV_OK) {
            EXPECT_EQ(now, updated) << "fault " << n;
        } else {
            EXPECT_TRUE(r == QV_E_WRITE || r == QV_E_FILE || r == QV_E_EOF)
                << "fault " << n << " gave " << r;
            EXPECT_EQ(now, original) << "fault " << n << " gave " << r;
        }
        EXPECT_TRUE(Leftovers(dir.path()).empty()) << "fault " << n;
        EXPECT_EQ(OpenDescriptors(), descriptors) << "fault " << n;
    }
}

// The same over a Zip64 archive (the limits lowered so that small files pass them): adding
// to it and deleting from it.
TEST(FaultWalk, Zip64UpdatesLeaveTheArchiveAsItWas) {
    struct LowLimits {
        qv::Zip64Limits before = qv::SetZip64LimitsForTesting({1000, 2, 1000});
        ~LowLimits() { qv::SetZip64LimitsForTesting(before); }
    } low;
    ScratchDir dir;
    fs::create_directories(dir.path() / "in");
    qvtest::WriteFile(dir.file("in/a.txt"), qvtest::TextBytes(3000, 1));
    qvtest::WriteFile(dir.file("in/b.bin"), qvtest::RandomBytes(2000, 2));
    qvtest::WriteFile(dir.file("in/c.txt"), qvtest::TextBytes(50, 3));
    const std::string zip = dir.file("z64.zip");
    ASSERT_EQ(Update(zip, dir.file("in") + "/*", ""), QV_OK);
    const Bytes original = qvtest::ReadFile(zip);
    qvtest::WriteFile(dir.file("in/a.txt"), qvtest::TextBytes(4000, 4));
    qvtest::WriteFile(dir.file("in/d.bin"), qvtest::RandomBytes(1500, 5));
    WalkFaults(dir, zip, original, [&] { return Update(zip, dir.file("in") + "/*", ""); });
    WalkFaults(dir, zip, original, [&] { return Update(zip, "B.BIN", "-d"); });
}

TEST(FaultWalk, EveryFailedCallLeavesTheArchiveAsItWas) {
    ScratchDir dir;
    // An archive made to a pipe (descriptors) with a comment of its own, and files that
    // replace one member and add two, one of them larger than a transfer buffer.
    const std::string zip = dir.file("walk.zip");
    const Bytes original = qvtest::ReadFile(qvtest::DataFile("zip/made-infozip-stream-deflate-dd.zip"));
    fs::create_directories(dir.path() / "in");
    qvtest::WriteFile(dir.file("in/LINES.TXT"), qvtest::TextBytes(9000, 1));
    qvtest::WriteFile(dir.file("in/big.txt"), qvtest::TextBytes(200000, 2));
    qvtest::WriteFile(dir.file("in/small.bin"), qvtest::RandomBytes(700, 3));
    const std::string files = dir.file("in") + "/*";

    for (const char* options : {"", "-et", "-u -ed3"}) {
        SCOPED_TRACE(options);
        WalkFaults(dir, zip, original, [&] { return Update(zip, files, options); });
    }
}

}  // namespace
