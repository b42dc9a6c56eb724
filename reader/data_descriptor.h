// data_descriptor.h - the data descriptor behind a member's data, and the Zip64 field that
// says how wide its sizes are.
//
// A member written to a pipe (flag bit 3) has sizes of 0 in its local header and its real
// sizes in a data descriptor behind the data; the central record is the one place that
// always holds them. How long the descriptor is must be read from its first bytes: it may
// or may not begin with a signature, and its sizes are 8 bytes wide when the local header
// carries a Zip64 field.
#pragma once

#include <cstdint>
#include <string_view>

#include "zip_records.h"

namespace qv {

// True when an extra field holds a Zip64 extended information field.
bool HasZip64Field(std::string_view extra);

// The length of the data descriptor whose first bytes (up to 24) are `head`: 0 without flag
// bit 3 in record; else 12 or 16 (signed), or 20 or 24 with 8-byte sizes (`zip64`, when the
// local header carries a Zip64 extra field). A descriptor counts as signed when it begins
// with the signature and the CRC stands behind it, or begins with the signature and not
// with the CRC.
uint32_t DataDescriptorLength(const CentralRecord& record, bool zip64, const uint8_t* head,
                              uint32_t headLength);

}  // namespace qv
