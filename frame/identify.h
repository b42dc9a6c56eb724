// identify.h - which kind of archive a file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "os.h"
#include "result.h"

namespace qv {

// Classifies the ANSI-named file as one of the QV_TYPE_* kinds; *type is 0 on failure.
Result IdentifyFile(std::string_view ansiName, uint16_t* type);

// The end record that ends a file of `size` bytes: in its last 22 bytes, or followed by an
// archive comment that reaches exactly to the end (the longest comment bounds the search).
// Of those, nearest the end first, the first whose 22 bytes `accept` takes; its offset, or
// -1 when there is none (or the file cannot be read).
int64_t EndRecordEndingFile(os::FileHandle h, uint64_t size,
                            const std::function<bool(const uint8_t*)>& accept);
// The same search over the file's last `window` bytes, already read into `tail`: the record's
// offset in `tail`, or -1.
int64_t EndRecordEndingTail(const uint8_t* tail, uint32_t window,
                            const std::function<bool(const uint8_t*)>& accept);

// True when the file of `size` bytes ends as a later volume of a spanned set does: with an end
// record whose disk number is not 0 (the last volume may carry the set's comment after it).
bool EndsAsLaterVolume(os::FileHandle h, uint64_t size);

}  // namespace qv
