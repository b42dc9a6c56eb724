// directory_locator.h - finding an archive's end record and central directory.
//
// Nothing of the directory is kept between calls: the located offsets live in the
// ArchiveRecord (dirOffset, endOffset, AR_LOCATED) and every reader seeks and reads the
// records it needs. Archives whose directory was converted into a listing file are located
// and read in that file.
#pragma once

#include <cstdint>

#include "archive_handles.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// Size of the search window at the end of a file: the longest comment plus the end record.
inline constexpr uint32_t kZipSearchWindow = 65535 + format::kEndRecordSize;
inline constexpr uint32_t kSqsSearchWindow = 65535 + kSqsEndRecordSize;

// The file an archive's directory is read from: the listing file for AR_LISTED and
// AR_SALVAGED archives, else the archive file.
FileHandle DirectoryFile(const ArchiveRecord& record);
// Directory reads of a converted archive opened with write access are refused (-23).
Result CheckDirectoryAccess(const ArchiveRecord& record);

// Finds the end record and the first central record of the archive with this handle and
// stores them in its record (dirOffset, endOffset, offsetCorrection, AR_LOCATED, AR_ZIP64).
// A Zip64 end record, found through its locator right before the end record, gives the
// directory's place. When the directory is not where the end record says but right before
// it, the archive has data in front that its offsets leave out: dirOffset is where the
// directory really is and offsetCorrection the difference. When no end record is found both
// offsets are 0xFFFFFFFF and the result is still 0: the first read there fails with 105.
Result LocateDirectory(FileHandle archive, uint64_t* dirOffset = nullptr,
                       uint64_t* endOffset = nullptr);

// -2 when the located archive has no end record that could be taken (a ZIP file cut short, or
// data that is no ZIP archive): nothing of a directory can be read. The position of such a
// directory is all ones, and a read there would fail as a read of the file (105), which is
// not what went wrong.
Result CheckDirectoryFound(const ArchiveRecord& record);

// The number of members the archive records: the Zip64 end record's count when the archive
// has one, else the end record's (locating the directory first when needed).
Result ReadMemberCount(FileHandle archive, uint64_t* count);

// Reads the 22-byte end record (locating the directory first when needed) and, when comment
// is not null, the archive comment: ANSI, zero-terminated, at most commentSize - 1 bytes,
// -18 (a warning, the record and the cut comment are valid) when it had to be cut.
Result ReadEndRecord(FileHandle archive, EndRecord* out, char* comment, uint16_t commentSize);

}  // namespace qv
