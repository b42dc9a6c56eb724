// archive_edits.h - changes that leave every member's data alone: the archive comment,
// member comments, and the directories in stored member names.
//
// Member comments and names are changed by copying the archive record by record into a
// staged archive that replaces the old one only when all has succeeded. The archive comment
// is changed in place on the end record (see SetArchiveComment for what a failure leaves).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive_handles.h"
#include "directory_enumeration.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// The longest member comment a caller may set, and the longest file specification.
inline constexpr size_t kMaxMemberComment = 8191;
inline constexpr size_t kMaxCommentSpec = 259;
// The archive comment's length is a 16-bit field.
inline constexpr size_t kMaxArchiveComment = 65535;

// Qv4ZipNewComment: replaces the archive comment of the archive with this handle by comment
// (ANSI; null or empty removes it). -18 for a comment of more than 65535 characters.
// The edit is made in place, in an order that leaves a sound archive wherever the process is
// stopped (with the old comment, none, or the new one): the length to 0, the file cut behind
// the end record, the new bytes, then their length. When one of those steps fails, the old
// comment, its length and the file's length are written back, so a failed call leaves the
// archive as it was unless the restoring writes fail as well. Takes its turn with other
// processes changing the archive.
Result SetArchiveComment(FileHandle handle, const char* comment);

// Qv4ZipNewFileComment: every member whose directory and name match fileSpec (no recursion)
// gets comment (ANSI) as its comment.
Result SetMemberComments(ArchiveHandle* handlePtr, const char* fileSpec, const char* comment);

// Replaces a leading directory in a stored name (OEM, "/" separators as stored or "\"):
// when the name's directory begins with oldPath's directory, byte for byte, and oldPath's
// drive is empty or the name's, that part becomes newPath's directory (and, when the drives
// were equal, the drive newPath's). True when the name changed.
bool ReplaceDirPrefix(std::string_view oldPath, std::string_view newPath, std::string* name);

// Qv4ChangeDirPaths: see the public header.
Result ChangeDirPaths(const char* archiveName, const char* newArchiveName, const char* oldPath,
                      const char* newPath, bool longNames, uint16_t* changedCount);

// Copies the file source to destination (ANSI names), giving the copy the source's time and
// its read-only, hidden and system attributes with the archive bit: 105 on any failure.
Result CopyFileWithTime(std::string_view source, std::string_view destination);

}  // namespace qv
