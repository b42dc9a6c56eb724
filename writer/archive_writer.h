// archive_writer.h - adding files to an archive: Qv4Zip, Qv4QZip and their inner steps.
//
// An archiving call reads its options, builds the file list, plans what becomes of every
// existing member and every file (edit_plan.h), and runs the plan into a staged archive
// (staged_archive.h), which replaces the archive only when everything has succeeded. Nothing
// here depends on how the new archive is laid out on disk beyond the staged archive.
//
// A set made by Qv4ZipCreateMV is written straight onto its volumes (volume_layout.h) by
// one call; a second call on it is refused with QV_E_UNCHANGEABLE.
//
// Deleting members ("-d") runs the delete pass instead. A new archive that would reach
// 4 GiB, or a file of 4 GiB or more, is refused with QV_E_TOO_LONG; a member name of 256
// characters or more with QV_E_TOO_LONG.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive_handles.h"
#include "option_parser.h"
#include "result.h"

namespace qv {

// Stored member names must be shorter than this (readers refuse longer ones, and hosts'
// buffers hold 260 characters with a drive and separators).
inline constexpr size_t kMaxNewMemberName = 255;

// Qv4Zip inside the library: options, long-name rule, and the dispatch to the writer or to
// TouchArchiveDate.
// memberDirectory (ANSI, "\\" after each folder; Qv4ZipPtr's): the files are stored under
// that directory whatever directory options the call has.
Result ZipFiles(ArchiveHandle* handlePtr, const char* fileSpec, const char* excludeSpec,
                const char* options, std::string_view memberDirectory = {});

// The archiving call behind Qv4Zip once the options are parsed: file list, plan, staged
// archive, replacement, archive date and the move or archive-bit pass.
Result WriteArchive(ArchiveRecord& record, ArchiveHandle* handlePtr, const char* fileSpec,
                    const char* excludeSpec, const ZipOptionSet& options,
                    std::string_view memberDirectory = {});

// Sets the archive file's last-write time to that of its newest member: -23 without write
// access, -7 for an archive without members, 105 when the time cannot be set.
Result TouchArchiveDate(ArchiveRecord& record);

// Sets the archive file's last-write time from a local DOS date and time: 105 on failure.
Result SetArchiveDate(FileHandle archive, uint16_t dosDate, uint16_t dosTime);

}  // namespace qv
