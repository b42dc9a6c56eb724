// local_header_walk.h - reading an archive that has no usable central directory from its
// local headers.
//
// A ZIP file cut short (an interrupted download or copy, a full disk) has lost its directory,
// yet most of its members lie whole in it. The walk finds them in file order, from one local
// header to the next, and the salvage writes what it finds as a listing: central records
// pointing at the real local headers, then an end record, in a temporary file that every
// directory reader then reads in place of the missing directory (as for converted archives).
// Listing, testing and extraction so work on salvaged members without knowing where their
// records came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive_handles.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// One member as its local header and what follows it describe it.
struct WalkedMember {
    // The local header's fields as a central record: its sizes, CRC and flags (from the data
    // descriptor where the header leaves them to one), localHeaderOffset64 where the header
    // starts. The 32-bit size and offset fields hold what fits (all ones past 4 GiB).
    CentralRecord record;
    std::string name;   // as stored
    std::string extra;  // the local extra field, as stored
    // The file ends inside the member's data (or before its descriptor was found):
    // compressedSize64 then counts only the bytes there are.
    bool cut = false;
};

// Walks the local headers of a file from its first one, in file order. Each member's data is
// skipped by the sizes its header gives; where the header leaves them to a data descriptor
// behind the data, the descriptor is found by scanning for one whose compressed size is the
// distance from the data's start (and, for stored data, whose two sizes agree) and that is
// followed by another record or the end of the file. Positions only grow, each step by at
// least a header, and nothing is sized from a length in the file beyond what it holds.
class LocalHeaderWalk {
public:
    LocalHeaderWalk(FileHandle file, uint64_t size) : file_(file), size_(size) {}

    // The next member. -7 when there is none: the bytes at the position are no local header
    // (another record, junk, or the end of the file); a header cut by the end of the file
    // ends the walk too. After a member that is cut, the walk is over. 105 when the file
    // cannot be read.
    Result Next(WalkedMember* out);
    // Where the walk stands: the next header's place.
    uint64_t position() const { return position_; }

private:
    // The first local header: at the start of the file, or the first one behind data in
    // front (a program, a script); false when the file holds none.
    bool FindFirst();
    // Reads count bytes at offset into buffer; false when fewer are there.
    bool ReadAt(uint64_t offset, uint8_t* buffer, uint32_t count);
    // The data descriptor of a member whose data starts at dataStart: true with the
    // descriptor's fields and its length set when one is found.
    bool FindDescriptor(uint64_t dataStart, bool stored, CentralRecord* record,
                        uint64_t* descriptorEnd);
    // True when a record signature stands at offset, or fewer than four bytes are left
    // there before the end of the file.
    bool RecordFollows(uint64_t offset);

    FileHandle file_;
    uint64_t size_;
    uint64_t position_ = 0;
    bool started_ = false;
    bool over_ = false;
    std::vector<uint8_t> window_;  // scan buffer
};

// The listing marks a member cut by the end of the file with a block of the library's
// private extra field ("QW", data size 2, sub-tag "CT"), so that extraction reports it without
// writing any of it.
inline constexpr char kCutSubTag[2] = {'C', 'T'};
bool MarkedCut(std::string_view extra);

// For a read-only open of a plain ZIP archive (or a self-extractor) whose central directory
// cannot be used (none found, or it is not where its end record says): walks the local
// headers and makes the listing of what was found the archive's directory (AR_SALVAGED).
// Result: 0 when the archive's own directory is usable (nothing is done); QV_W_SKIPPED when
// the archive was salvaged; QV_E_NO_DIRECTORY when it holds no directory and no member either;
// or the first error (105 reading, -10 writing the listing, 108).
Result SalvageArchive(FileHandle archive);

}  // namespace qv
