// file_io.h - whole reads and writes on platform handles, and files opened by their OEM
// names.
//
// The name rule: names kept inside the library are OEM (as ZIP stores them); they are
// converted to ANSI at the file system and for the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "os.h"
#include "result.h"

namespace qv {

using os::FileHandle;
using os::kInvalidHandle;

// Opens or creates the OEM-named file with exactly the given parameters; kInvalidHandle on
// failure.
FileHandle CreateOemFile(std::string_view oemName, uint32_t access, uint32_t shareMode,
                         uint32_t disposition, uint32_t flagsAndAttributes);
// Deletes the OEM-named file; the system's success flag.
bool DeleteOemFile(std::string_view oemName);
// Reads up to count bytes at the current position; the number read, 0 on a system failure.
uint32_t ReadBytes(FileHandle h, void* buffer, uint32_t count);
// Writes count bytes at the current position: -10 unless all were written.
Result WriteBytes(FileHandle h, const void* buffer, uint32_t count);

}  // namespace qv
