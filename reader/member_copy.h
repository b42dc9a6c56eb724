// member_copy.h - moving whole members from one archive into another.
//
// The writer rebuilds an archive by copying each member it keeps: the local header and
// everything that belongs to the member behind it go to the new body file, and the member's
// central record (with its new local-header offset) goes to a separate directory file.
//
// How much belongs to a member is taken from its central record, never from the local
// header alone: a member written to a pipe (flag bit 3) has sizes of 0 in its local header
// and its real sizes in a data descriptor behind the data, and the central record is the one
// place that always holds them. The descriptor travels with the member, byte for byte.
#pragma once

#include <string_view>

#include "file_primitives.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// Data descriptor signature ("PK\7\8"); the descriptor may also be written without it.
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
// General purpose flag bit 3: CRC and sizes follow the data in a data descriptor.
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;

// Copies count bytes from the source's position to the destination's, in pieces CopyBytes
// can take (its count is signed; members and runs of members may pass 2 GiB).
Result CopyLong(FileHandle source, FileHandle destination, uint64_t count);

// True when an extra field holds a Zip64 extended information field.
bool HasZip64Field(std::string_view extra);

// The length of the data descriptor whose first bytes (up to 24) are `head`: 0 without flag
// bit 3 in record; else 12 or 16 (signed), or 20 or 24 with 8-byte sizes (`zip64`, when the
// local header carries a Zip64 extra field). A descriptor counts as signed when it begins
// with the signature and the CRC stands behind it, or begins with the signature and not
// with the CRC.
uint32_t DataDescriptorLength(const CentralRecord& record, bool zip64, const uint8_t* head,
                              uint32_t headLength);

// Copies the member whose local header is at the source's position: the 30 fixed bytes, the
// name and extra field the local header announces, record.compressedSize bytes of data and,
// with flag bit 3, the data descriptor. -2 when no local header stands there, -11 short read,
// -10 failed write, -4 cancelled, 105 bad handle.
Result CopyLocalMember(FileHandle source, FileHandle destination, const CentralRecord& record);

// Writes one central directory file header: the signature, the 46 fixed bytes, the name
// (its stated length), and the extra field and comment when their lengths are not zero.
// The spans must hold at least the lengths the record states. -10 on any failed write.
Result WriteCentralRecord(FileHandle file, CentralRecord record, std::string_view name,
                          std::string_view extra, std::string_view comment);

// Transfers one member into a new archive: seeks the source to the record's local header,
// points the record at the destination's current position, copies the local member and
// appends the updated central record to the directory file. *record is updated.
Result MoveMember(FileHandle sourceArchive, FileHandle destinationArchive, FileHandle directoryFile,
                  CentralRecord* record, std::string_view name, std::string_view extra,
                  std::string_view comment);

}  // namespace qv
