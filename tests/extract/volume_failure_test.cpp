// A multi-volume member that cannot be followed onto its next volume ends the extraction, and
// the archive is still closed by the handle its host holds: nothing stays open or listed.
#include <gtest/gtest.h>

#include <string>

#include "archive_handles.h"
#include "le_bytes.h"
#include "open_names.h"
#include "qvarc32.h"
#include "test_support.h"

namespace {

using qvtest::Bytes;

// A spanned volume (it starts with the spanning marker) on a fixed disk whose one member
// claims far more data than the file holds, so reading it needs a next volume there is none of.
Bytes RunawaySpannedVolume() {
    Bytes file;
    qvtest::Put32(file, 0x08074B50);  // spanning marker
    const uint32_t localAt = static_cast<uint32_t>(file.size());
    qvtest::Put32(file, 0x04034B50);                                  // local file header
    for (uint32_t v : {10u, 0u, 0u, 0u, 0u}) qvtest::Put16(file, v);  // version .. date
    qvtest::Put32(file, 0);
    qvtest::Put32(file, 0x10000000u);  // 256 MiB claimed, compressed and not
    qvtest::Put32(file, 0x10000000u);
    qvtest::Put16(file, 1);
    qvtest::Put16(file, 0);
    qvtest::PutText(file, "a");
    const Bytes data = qvtest::RandomBytes(70000, 7);
    file.insert(file.end(), data.begin(), data.end());
    const uint32_t centralAt = static_cast<uint32_t>(file.size());
    qvtest::Put32(file, 0x02014B50);  // central directory file header
    for (uint32_t v : {20u, 10u, 0u, 0u, 0u, 0u}) qvtest::Put16(file, v);
    qvtest::Put32(file, 0);
    qvtest::Put32(file, 0x10000000u);
    qvtest::Put32(file, 0x10000000u);
    for (uint32_t v : {1u, 0u, 0u, 0u, 0u}) qvtest::Put16(file, v);  // name .. internal
    qvtest::Put32(file, 0);
    qvtest::Put32(file, localAt);
    qvtest::PutText(file, "a");
    const uint32_t centralSize = static_cast<uint32_t>(file.size()) - centralAt;
    qvtest::Put32(file, 0x06054B50);  // end of central directory record
    for (uint32_t v : {0u, 0u, 1u, 1u}) qvtest::Put16(file, v);
    qvtest::Put32(file, centralSize);
    qvtest::Put32(file, centralAt);
    qvtest::Put16(file, 0);
    return file;
}

TEST(VolumeFailure, TheArchiveIsClosedByItsHostsHandle) {
    qvtest::ScratchDir dir;
    const std::string name = dir.file("runaway.zip");
    qvtest::WriteFile(name, RunawaySpannedVolume());
    Qv4SetCPrint(0);
    ASSERT_EQ(qv::OpenArchiveCount(), 0);
    for (const char* options : {"-t", "-o"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(Qv4QUnZip(name.c_str(), dir.file("out").c_str(), "*", options), QV_E_EOF);
        EXPECT_EQ(qv::OpenArchiveCount(), 0);
        EXPECT_EQ(qv::OpenNames(), "");
    }
}

}  // namespace
