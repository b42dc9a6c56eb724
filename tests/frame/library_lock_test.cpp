// Calls from several threads take turns on the library lock, and the status callback may call
// back into the library from inside a call without deadlocking.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvarc32.h"
#include "test_support.h"

namespace {

TEST(LibraryLock, ConcurrentTestsOfTwoArchivesBothSucceed) {
    if (!qvtest::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    // Two archives whose members span many transfer chunks, so the calls overlap.
    qvtest::ScratchDir dir;
    const std::string archives[2] = {dir.file("text.zip"), dir.file("random.zip")};
    qvtest::WriteFile(dir.file("text.txt"), qvtest::TextBytes(3 << 20, 1));
    qvtest::WriteFile(dir.file("random.bin"), qvtest::RandomBytes(2 << 20, 2));
    ASSERT_EQ(
        qvtest::RunCommand("cd '" + dir.path().string() +
                           "' && zip -q text.zip text.txt && zip -q -0 random.zip random.bin"),
        0);
    for (const auto& a : archives) ASSERT_EQ(Qv4QUnZip(a.c_str(), nullptr, "*", "-t"), QV_OK) << a;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < 8; ++i) {
                const ResultCode r = Qv4QUnZip(archives[t % 2].c_str(), nullptr, "*", "-t");
                if (r != QV_OK) ++failures;
                uint16_t type = 0;
                if (Qv4IdentifyFile(archives[(t + 1) % 2].c_str(), &type) != QV_OK ||
                    type != QV_TYPE_ZIP)
                    ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

std::atomic<int> gReentries{0};

int16_t QV_CALL ReenteringCallback(StatusBlock) {
    // A reading call and a cancel from inside the callback, on the calling thread.
    uint16_t type = 0;
    if (Qv4IdentifyFile(qvtest::DataFile("zip/test_compat_zip_8.zip").c_str(), &type) == QV_OK &&
        type == QV_TYPE_ZIP)
        ++gReentries;
    Qv4Cancel();
    return 1;
}

TEST(LibraryLock, TheStatusCallbackMayCallBackIn) {
    const std::string archive = qvtest::DataFile("zip/made-infozip-comments.zip");
    Qv4CPrintHook(ReenteringCallback);
    Qv4SetCPrint(1);
    const ResultCode r = Qv4QUnZip(archive.c_str(), nullptr, "*", "-t");
    Qv4SetCPrint(0);
    Qv4CPrintHook(nullptr);
    EXPECT_GT(gReentries.load(), 0);
    EXPECT_EQ(r, QV_E_CANCELLED);
}

}  // namespace
