// member_copy.h - the bytes of existing members, carried into a new archive.
//
// How much belongs to a member is taken from its central record, never from the local
// header alone: a member written to a pipe has sizes of 0 in its local header and its real
// sizes in a data descriptor behind the data, which travels with the member byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file_primitives.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// Copies the member whose local header is at the source's position: the 30 fixed bytes, the
// name and extra field the local header announces, record.compressedSize64 bytes of data and,
// with flag bit 3, the data descriptor. With newName, the local header takes that name
// instead of its own and addFlags among its flags (its extra field as it was); a local header
// whose name or extra field is longer than a rewrite allows gives -18. -2 when no local
// header stands there, -11 short read, -10 failed write, -4 cancelled, 105 bad handle.
Result CopyLocalMember(FileHandle source, FileHandle destination, const CentralRecord& record,
                       const std::string_view* newName = nullptr, uint16_t addFlags = 0);

// Appends one central directory file header to *directory: the signature, the 46 fixed bytes,
// the name (its stated length), and the extra field and comment when their lengths are not
// zero. -10 when a span is shorter than the length the record states.
Result AppendCentralRecord(std::string* directory, CentralRecord record, std::string_view name,
                           std::string_view extra, std::string_view comment);

}  // namespace qv
