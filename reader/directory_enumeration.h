// directory_enumeration.h - walking the central directory one record at a time.
//
// Two levels: ReadCentralEntry reads one stored entry as it is (OEM name, raw extra field and
// comment), for the extractor and the writer; ReadDirectoryRecord is the host's view of the
// same entry (ANSI names with "\" separators, effective long names, fields cut to the
// caller's buffers), behind Qv4ReadCDR and the Find calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_handles.h"
#include "qvarc32.h"
#include "result.h"
#include "zip_records.h"

namespace qv {

// Stored names longer than this are refused by every directory reader.
inline constexpr uint16_t kMaxStoredNameLength = 260;

// One central directory entry as stored.
struct CentralEntry {
    CentralRecord record;
    std::string name;     // as stored (see member_names.h for its code page)
    std::string extra;    // raw extra field
    std::string comment;  // as stored
};

// Reads a central directory record by record through a read-ahead window, so that walking
// it costs a few large reads instead of a seek and two small reads per record. The window
// grows as a walk goes on (a single record costs no more than a small read); a read outside
// it goes back to the file. What the window holds is trusted only while its owner knows the
// file is not written: the extractor for one call, the host walk while the platform layer
// has written and closed nothing.
class DirectoryReader {
public:
    // firstReadAhead 0: every read asks for just the bytes a record needs.
    explicit DirectoryReader(uint32_t firstReadAhead = 4096) : first_(firstReadAhead) {}
    // The entry at *position of file; results as ReadCentralEntry's.
    Result Read(FileHandle file, uint64_t* position, CentralEntry* out);
    Result Read(FileHandle file, uint32_t* position, CentralEntry* out);
    // Forgets the window: the next read goes to the file.
    void Reset();

private:
    // Points *bytes at up to count bytes of file from position; the number available (fewer
    // at the end of the file), or -1 when the file cannot be positioned.
    int64_t Bytes(FileHandle file, uint64_t position, uint32_t count, const uint8_t** bytes);

    uint32_t first_;
    FileHandle file_ = kInvalidHandle;
    uint64_t start_ = 0;          // file offset of window_[0]
    uint32_t filled_ = 0;         // bytes of window_ that hold file data
    uint32_t nextFill_ = first_;  // how far the next refill reads ahead
    bool positioned_ = false;     // the file stands at start_ + filled_ (within one Read)
    std::vector<uint8_t> window_;
};

// Reads the entry at *position of file and, on success, sets *position behind it. The
// record's 64-bit sizes and offset are those of its Zip64 field where it has one, and the
// local header offset counts the data in front of the archive that its offsets leave out
// (when file is an open archive's).
//   -7  the bytes at the position are the end record or the Zip64 end record: the directory
//       is exhausted
//   -11 the record or one of its variable parts is cut short by the end of the file
//   -2  the bytes at the position are no central record
//   -18 a stored name of 261 bytes or more (the fixed record is in out, nothing else read;
//       *position is set behind the whole record, so a walk can go on)
//   105 the position cannot be reached
Result ReadCentralEntry(FileHandle file, uint64_t* position, CentralEntry* out);
// The same for positions that stay below 4 GiB.
Result ReadCentralEntry(FileHandle file, uint32_t* position, CentralEntry* out);

// An archive's directory as stored: the end record, the archive comment and every central
// entry in order.
struct StoredDirectory {
    EndRecord end;
    std::string comment;  // OEM, as stored; cut where the file ends
    std::vector<CentralEntry> members;
};

// Reads the whole directory of the open archive, locating it first unless it is located
// already (callers that want it located anew clear AR_LOCATED), through a read-ahead window. -2 when the file has no end
// record, -21 for more than maxEntries entries, and the results of ReadCentralEntry for a
// damaged directory.
Result ReadStoredDirectory(ArchiveRecord& record, uint32_t maxEntries, StoredDirectory* out);

// The host's view of the entry at *position of the archive's directory file: the record as
// a DirectoryRecord, the name (ANSI, "\" separators, effective name with AR_LONGNAMES) into
// name (QV_NAME_BUFFER_SIZE bytes), the extra field and the comment cut to their buffers
// (null buffers skip them). -18 after a cut is a warning: everything is valid and the
// position has advanced. Clears AR_KEEPNAMELEN whatever happens.
Result ReadDirectoryRecord(ArchiveRecord& archive, uint64_t* position, DirectoryRecord* out,
                           char* name, uint8_t* extra, uint16_t extraSize, char* comment,
                           uint16_t commentSize);

// The Find calls: the first record (locating the directory when needed) and the next one.
Result FindFirstRecord(FileHandle archive, DirectoryRecord* out, char* name, uint8_t* extra,
                       uint16_t extraSize, char* comment, uint16_t commentSize);
Result FindNextRecord(FileHandle archive, DirectoryRecord* out, char* name, uint8_t* extra,
                      uint16_t extraSize, char* comment, uint16_t commentSize);

// The effective name of an entry: the long name of the private extra field, else the stored
// name; both in ANSI with "\" separators.
std::string EffectiveName(std::string_view ansiStoredName, std::string_view extra);

}  // namespace qv
