// delete_pass.h - removing members from an archive (Qv4Zip with "-d").
//
// The pass never edits the archive in place: it copies every member that stays, byte for
// byte and by its central sizes (data descriptors included), into a staged archive and puts
// that in the archive's place. The end record keeps its disk numbers and the archive comment;
// only the counts, the directory's size and its offset change.
#pragma once

#include <cstdint>

#include "archive_handles.h"
#include "result.h"

namespace qv {

// Removes the members whose names match fileSpec and no token of excludeSpec (member names
// against the specification, as an extraction selects them; with ZIPOPT_LONG_NAMES a member
// is known by its long name). flags are the parsed ZIPOPT_ bits: ZIPOPT_KEEP_DATE keeps the
// archive file's time, ZIPOPT_LATEST_DATE gives it the newest remaining member's.
//   -23 the archive was not opened with write access
//   -26 the archive is a converted listing or of a kind this library does not rewrite
//   -7  no specification, or no member matched: the archive is not touched at all
//   -21 more than 65535 members would stay
//   -10 a staging file cannot be made or written; 105 a seek, the file time or the
//       replacement fails; errors of reading the directory and copying members pass through
// Deleting every member leaves an archive of one end record (with the old comment).
// *handlePtr and record.handle receive the handle of the archive opened again.
Result DeleteMembers(ArchiveRecord& record, ArchiveHandle* handlePtr, const char* fileSpec,
                     const char* excludeSpec, uint32_t flags);

}  // namespace qv
