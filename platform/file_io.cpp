/*
 * Wraps the os layer so that OEM-named files are converted to ANSI before the system sees them,
 * and reads and writes fold the system's flag and byte count into one result.
 */
#include "file_io.h"

namespace qv {

FileHandle CreateOemFile(std::string_view oemName, uint32_t access, uint32_t shareMode,
                         uint32_t disposition, uint32_t flagsAndAttributes) {
    return os::CreateFile(os::OemToAnsi(oemName), access, shareMode, disposition,
                          flagsAndAttributes);
}

bool DeleteOemFile(std::string_view oemName) {
    return os::DeleteFile(os::OemToAnsi(oemName));
}

uint32_t ReadBytes(FileHandle h, void* buffer, uint32_t count) {
    uint32_t done = 0;
    // A system failure returns 0, the same as end of file.
    if (!os::ReadFile(h, buffer, count, &done)) return 0;
    return done;
}

Result WriteBytes(FileHandle h, const void* buffer, uint32_t count) {
    uint32_t done = 0;
    // A short write counts as a failure, even when the system reports success.
    QV_CHECK(os::WriteFile(h, buffer, count, &done) && done == count, QV_E_WRITE);
    return QV_OK;
}

}  // namespace qv
