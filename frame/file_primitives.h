// file_primitives.h - the file and path layer every archive operation works through: the
// platform's whole reads and writes and path parts, and what archive work adds to them.
//
// The name rule: names kept inside the library are OEM (as ZIP stores them); they are
// converted to ANSI at the file system and for the host. Handles are platform handles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file_io.h"
#include "os.h"
#include "path_parts.h"
#include "result.h"

namespace qv {

// Compares two OEM names as the file system would: ANSI, upper case, byte by byte.
// 0 when equal, 1 when a is greater at the first difference, -1 when smaller.
int CompareNames(std::string_view a, std::string_view b);
// Creates a unique empty temporary file "QVT....TMP", enters it on the open-name list and
// returns its (OEM) name; empty when no name could be made.
std::string MakeTempName();
// The volume label of a root path; empty when it cannot be read.
std::string VolumeLabel(std::string_view rootPath);
// Copies count bytes from the source's position to the destination's, honouring the cancel
// request and running the message pump after each chunk.
Result CopyBytes(FileHandle source, FileHandle destination, int32_t count);
// The same for counts past 2 GiB (members and runs of members), in pieces CopyBytes takes.
Result CopyLong(FileHandle source, FileHandle destination, uint64_t count);
// The attribute bits to keep for the given option bits.
uint32_t AttributeMask(uint8_t optionBits);

}  // namespace qv
