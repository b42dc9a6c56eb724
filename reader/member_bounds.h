// member_bounds.h - members that share their bytes.
//
// Every member of a ZIP archive owns the bytes from its local header to the end of its data
// (and data descriptor); no two members own the same byte, and none owns a byte of the central
// directory. An archive whose directory says otherwise is built to mislead: many records
// pointing at one compressed kernel make a small file extract to an enormous tree. Extraction
// refuses such an archive as a whole before it writes anything; listing it still works.
#pragma once

#include "archive_handles.h"
#include "result.h"

namespace qv {

// Checks that no two members of the archive, and no member and the central directory, share
// a byte. The directory must be located. For a plain archive each member runs from its local
// header over the local name, the local extra field and the data, plus a data descriptor
// where the local header announces one (central flags alone do not: some writers set them
// for members without one), counted as its shortest possible form: 12 bytes, 16 when its
// signature stands there, 8 more when the sizes need 64 bits. Members of multi-volume sets
// are compared only with members starting on the same volume, and their extent is taken from
// the central record (with 12 bytes where its flags announce a descriptor), since their local
// headers lie on other volumes. Converted archives of other kinds
// are not checked: their records point at raw data or at nothing. Data claimed past the end
// of the file is not held against the directory: that member is cut short, and extraction
// reports it when it reads that far.
//   -2  two members overlap, or a member overlaps the central directory.
// A directory that cannot be read to its end is checked as far as it reads; its fault is left
// to the reader that meets it.
// One pass over the directory through read-ahead, one sort of the members' spans, and the
// local headers read in file order, those close together in one read: O(n log n) in the
// number of members, memory in proportion to them, and for an archive of small members a
// few large reads rather than a seek and a read per member.
Result CheckMembersApart(ArchiveRecord& archive);

}  // namespace qv
