// zip64_records.h - the Zip64 fields a new archive carries where, and only where, it needs them.
//
// The writer keeps every size, offset and count in 64 bits. A value that a 32-bit (or, for
// the member count, 16-bit) field cannot hold goes into the Zip64 records and the field is set
// to all ones: in a central record, the Zip64 extended information field holds exactly the
// values that overflow, in the order uncompressed size, compressed size, local header offset;
// a local header carries the field with both sizes when the member is large enough that its
// sizes might overflow (decided before its data is written, so the header keeps its length);
// and the archive gets the Zip64 end record and its locator when its member count, its
// directory's size or offset overflow, or any member uses Zip64. An archive that needs none
// of it is written exactly as a plain archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "file_primitives.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// The version needed to extract a member or archive that uses Zip64 records.
inline constexpr uint16_t kVersionZip64 = 45;

// A local header announces Zip64 sizes for members of at least this many bytes: far enough
// below 4 GiB that the encoded size (the data as stored, with an encryption header) cannot
// pass the 32-bit limit unannounced.
inline constexpr uint64_t kZip64LocalFrom = 0xFFFFFFFFull - (16u << 20);

// The largest values the plain fields hold. Tests lower them to write Zip64 records for
// small archives (values below the limits stay in the plain fields as they are).
struct Zip64Limits {
    uint64_t value = 0xFFFFFFFEull;  // sizes and offsets; all ones marks a Zip64 value
    uint64_t count = 0xFFFEull;      // members in the end record
    uint64_t localFrom = kZip64LocalFrom;
};
const Zip64Limits& CurrentZip64Limits();
// For tests: sets the limits and returns the previous ones.
Zip64Limits SetZip64LimitsForTesting(const Zip64Limits& limits);

// True when v does not fit its plain 32-bit field.
bool OverflowsField(uint64_t v);
// True when the member count does not fit the end record.
bool OverflowsCount(uint64_t count);

// Sets both forms of the sizes and the local header offset.
void SetSizes(CentralRecord& r, uint64_t compressed, uint64_t uncompressed);
void SetLocalOffset(CentralRecord& r, uint64_t offset);

// The extra field without any Zip64 extended information field.
std::string WithoutZip64Field(std::string_view extra);

// Makes a central record ready to be written: its 32-bit fields from its 64-bit values (all
// ones where they overflow), the extra field with a Zip64 field of exactly those values in
// place of any it had, extraLength to match, and the version needed raised to 4.5 when the
// field is there. *zip64 says whether it is. -18 when the extra field would pass 65535 bytes.
Result PrepareCentralRecord(CentralRecord* r, std::string_view extra, std::string* outExtra,
                            bool* zip64);

// The local header's Zip64 field: both sizes (the header's fields are then all ones).
std::string LocalZip64Field(uint64_t uncompressed, uint64_t compressed);

// What the end of an archive records about its directory.
struct DirectoryEnd {
    uint64_t entries = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    bool membersUseZip64 = false;
};
// True when the archive needs the Zip64 end record and locator.
bool NeedsZip64End(const DirectoryEnd& d);
// Writes the Zip64 end record at `at` (the file's position) and its locator behind it.
Result WriteZip64End(FileHandle file, const DirectoryEnd& d, uint64_t at);
// The end record's fields from d: all ones where a value overflows.
void FillEndRecord(const DirectoryEnd& d, EndRecord* end);

}  // namespace qv
