// os_random.cpp - bytes from the operating system's cryptographic random generator.
#include <cstddef>
#include <cstdint>

#include "os.h"

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// RtlGenRandom, exported by advapi32 (linked by default) under this name.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace qv::os {

// Fills the buffer in chunks; on failure returns false with only the earlier chunks written.
bool RandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // Each call takes at most 0x10000000 bytes, so larger sizes are split: 0x18000000 bytes
        // gives calls of 0x10000000 then 0x08000000.
        const ULONG step = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
        if (!SystemFunction036(out, step)) return false;
        out += step;
        size -= step;
    }
    return true;
}

}  // namespace qv::os

#else

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace qv::os {

bool RandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
#if defined(__linux__)
    while (size > 0) {
        // The call may return fewer bytes than asked, so the loop advances by what came back.
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS) break;  // a kernel older than 3.17: the device below
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    // Bytes are left here only after the ENOSYS break, which falls through to the device.
    if (size == 0) return true;
#endif
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR) continue;
        // End of file or any error other than EINTR stops reading; the size check below then
        // reports failure.
        if (got <= 0) break;
        out += got;
        size -= static_cast<size_t>(got);
    }
    ::close(fd);
    return size == 0;
}

}  // namespace qv::os

#endif
