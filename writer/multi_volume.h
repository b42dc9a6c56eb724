// multi_volume.h - making a new multi-volume set: Qv4ZipCreateMV.
//
// A set is made empty and filled by one Qv4Zip call, which writes it onto its volumes
// (volume_layout.h). The kinds, by the type argument:
//   2    split set: files whose names end in 001, 002, ... (the first begins with an index);
//        any drive
//   3    spanned set: the same name on disks labelled "PKBACK# 001", "PKBACK# 002", ...;
//        removable drives
//   4    directory-first set: as 3, with the whole directory at the start of the first disk
//   10   one ordinary archive in a file whose name ends in ".001"; any drive
#pragma once

#include <cstdint>

#include "archive_handles.h"
#include "result.h"

namespace qv {

// Creates the first volume of a set and opens it for one Qv4Zip call. firstSize and
// laterSize are the capacities of the first and of each later volume, 0 for the free space of
// the drive. 102 for a missing, wildcard or blank name, -1 for another type, -28 for types 3
// and 4 on a drive that is not removable, 105 when the file cannot be made or the disk
// labelled, -10 when the first volume's drive has no free space, 108 without memory. On
// failure nothing is left behind and *handleOut is -1.
Result CreateMultiVolume(const char* archiveName, uint32_t type, uint32_t firstSize,
                         uint32_t laterSize, ArchiveHandle* handleOut);

}  // namespace qv
