// Fuzz target for salvage: the input is written to a file and its local headers are walked
// as an archive without a directory is read. The walk itself must only move forward, each
// member it gives must lie in the file as it says, and it must end. Then the file is opened
// with salvage, listed and tested through the exported calls; every outcome must be a result
// code, and closing must leave no listing file behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_header_walk.h"
#include "open_names.h"
#include "os.h"
#include "qvarc32.h"
#include "ram_temp.h"

namespace {

std::string TempName() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qv_fuzz_salvage_" +
           std::to_string(getpid()) + ".zip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = TempName();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The walk on its own.
    qv::FileHandle file = qv::os::CreateFile(path, qv::os::kGenericRead, qv::os::kShareRead,
                                             qv::os::kOpenExisting, 0);
    if (file != qv::kInvalidHandle) {
        qv::LocalHeaderWalk walk(file, size);
        uint64_t last = 0;
        size_t members = 0;
        for (;;) {
            qv::WalkedMember m;
            const qv::Result r = walk.Next(&m);
            if (!r.ok()) break;
            const qv::CentralRecord& rec = m.record;
            const uint64_t dataStart =
                rec.localHeaderOffset64 + 30 + m.name.size() + m.extra.size();
            // Each member lies where the walk stands, whole within the file, after the last.
            if (rec.localHeaderOffset64 < last || dataStart > size ||
                rec.compressedSize64 > size - dataStart)
                __builtin_trap();
            if (walk.position() <= rec.localHeaderOffset64 && !m.cut) __builtin_trap();
            last = dataStart + rec.compressedSize64;
            // A member takes at least its 30-byte header.
            if (++members > size / 30 + 1) __builtin_trap();
        }
        qv::os::CloseHandle(file);
    }

    // Through the exported calls, as a host asks for it.
    Qv4SetCPrint(0);
    ArchiveHandle h = QV_NO_HANDLE;
    const ResultCode opened = Qv4ZipOpen(path.c_str(), QV_OPEN_READ | QV_OPEN_SALVAGE, &h);
    if (opened == QV_OK || opened == QV_W_SKIPPED) {
        DirectoryRecord r;
        char name[QV_NAME_BUFFER_SIZE];
        for (ResultCode got = Qv4ZipFindFirst(h, &r, name, nullptr, 0, nullptr, 0);
             got == QV_OK || got == QV_E_TOO_LONG;
             got = Qv4ZipFindNext(h, &r, name, nullptr, 0, nullptr, 0)) {
        }
        const ResultCode tested = Qv4UnZip(&h, nullptr, "*", nullptr, "-t -s'secret'");
        // A salvaged archive never tests as sound.
        if (opened == QV_W_SKIPPED && tested == QV_OK) __builtin_trap();
        Qv4ZipClose(&h);
    }
    if (!qv::OpenNames().empty()) __builtin_trap();  // no listing is left behind
    std::remove(path.c_str());
    return 0;
}
