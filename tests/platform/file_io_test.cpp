// Whole reads and writes on platform handles, and the handles that clean up after themselves.
#include "file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "owned_file.h"
#include "test_support.h"

namespace {

using qvtest::ScratchDir;

qv::os::FileHandle Open(const std::string& name, uint32_t access, uint32_t disposition) {
    return qv::os::CreateFile(name, access, qv::os::kShareRead, disposition, 0);
}

TEST(WriteBytes, WritesEverythingOrFailsWithTheWriteCode) {
    ScratchDir dir;
    const std::string name = dir.file("out.bin");
    {
        qv::OwnedFile out(Open(name, qv::os::kGenericReadWrite, qv::os::kCreateAlways));
        ASSERT_TRUE(out.valid());
        EXPECT_EQ(qv::WriteBytes(out.get(), "abc", 3), qv::Result(QV_OK));
        EXPECT_EQ(qv::WriteBytes(out.get(), "", 0), qv::Result(QV_OK));
    }
    EXPECT_EQ(qvtest::ReadFile(name), (qvtest::Bytes{'a', 'b', 'c'}));

    // A handle opened for reading only, and no handle at all: -10, the code every caller
    // reports for a failed write.
    qv::OwnedFile in(Open(name, qv::os::kGenericRead, qv::os::kOpenExisting));
    ASSERT_TRUE(in.valid());
    EXPECT_EQ(qv::WriteBytes(in.get(), "x", 1).code, QV_E_WRITE);
    EXPECT_EQ(qv::WriteBytes(qv::kInvalidHandle, "x", 1).code, QV_E_WRITE);

    // Reads give what is there: all of it, then the short rest, then nothing.
    char buffer[4] = {};
    EXPECT_EQ(qv::ReadBytes(in.get(), buffer, 2), 2u);
    EXPECT_EQ(qv::ReadBytes(in.get(), buffer, 4), 1u);
    EXPECT_EQ(buffer[0], 'c');
    EXPECT_EQ(qv::ReadBytes(in.get(), buffer, 4), 0u);
    EXPECT_EQ(qv::ReadBytes(qv::kInvalidHandle, buffer, 4), 0u);
}

TEST(OwnedFile, ClosesUnlessReleased) {
    ScratchDir dir;
    const std::string name = dir.file("a.bin");
    qvtest::WriteFile(name, std::string("data"));
    const auto exclusive = [&] {
        return qv::os::CreateFile(name, qv::os::kGenericRead, qv::os::kShareNone,
                                  qv::os::kOpenExisting, 0);
    };
    qv::os::FileHandle released = qv::kInvalidHandle;
    {
        qv::OwnedFile closed(exclusive());
        ASSERT_TRUE(closed.valid());
    }
    {
        // The first handle was closed, so the file can be opened exclusively again.
        qv::OwnedFile kept(exclusive());
        ASSERT_TRUE(kept.valid());
        released = kept.Release();
        EXPECT_FALSE(kept.valid());
    }
    // Released: still open, so a second exclusive open fails until it is closed by hand.
    EXPECT_EQ(exclusive(), qv::kInvalidHandle);
    EXPECT_TRUE(qv::os::CloseHandle(released));
    qv::OwnedFile again(exclusive());
    EXPECT_TRUE(again.valid());
}

TEST(OutputFile, IsDeletedUnlessKept) {
    ScratchDir dir;
    const std::string kept = dir.file("kept.bin"), dropped = dir.file("dropped.bin");
    {
        qv::OutputFile out(kept, Open(kept, qv::os::kGenericReadWrite, qv::os::kCreateAlways));
        ASSERT_TRUE(out.valid());
        ASSERT_TRUE(qv::WriteBytes(out.get(), "k", 1).ok());
        EXPECT_TRUE(out.Keep());
    }
    {
        qv::OutputFile out(dropped,
                           Open(dropped, qv::os::kGenericReadWrite, qv::os::kCreateAlways));
        ASSERT_TRUE(out.valid());
        ASSERT_TRUE(qv::WriteBytes(out.get(), "d", 1).ok());
    }
    EXPECT_EQ(qvtest::ReadFile(kept), qvtest::Bytes{'k'});
    EXPECT_FALSE(std::filesystem::exists(dropped));
}

}  // namespace
