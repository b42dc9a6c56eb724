// The targets that write files put them, and the library its temporary files, on a RAM-backed
// file system when the machine has one and TMPDIR does not name a folder: a run then costs no
// disk writes and is several times faster.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qvfuzz {

inline void UseRamTemp() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return;
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        setenv("TMPDIR", "/dev/shm", 1);
}

}  // namespace qvfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::UseRamTemp();
    return 0;
}
