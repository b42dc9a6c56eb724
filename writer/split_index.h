// split_index.h - the index at the start of the first file of a split set.
//
// A split set has no end record: its first file begins with an index that lists every member
// and says how many files the set has.
//   0   4  "QVVX"
//   4   2  version: 1, or 2 when the members carry version blocks
//   6   2  number of entries
//   8   2  number of volumes
//  10   2  size of this header: 12
//  12      46 bytes per entry: the central record with "QV" 01 02 for its signature and the
//          volume where the member starts counted from 1
//  then    each entry's name directly followed by its extra field, in the same order
#pragma once

#include <cstdint>
#include <string_view>

#include "file_primitives.h"
#include "result.h"

namespace qv {

inline constexpr uint32_t kSplitIndexHeaderSize = 12;

// Writes the index at offset 0 of volume from the central records of directory (volume
// numbers counted from 0, as the writer keeps them), count records: -11 when the directory
// is shorter than its records say, -10 when a write fails.
Result WriteSplitIndex(FileHandle volume, std::string_view directory, uint16_t count,
                       uint16_t volumes, bool versionInfo);

}  // namespace qv
