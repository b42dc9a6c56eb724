// zip_records.h - the ZIP records every reader and writer of the library shares.
//
// Records are decoded and encoded one field at a time, little-endian and packed, so nothing
// here depends on the host's byte order or alignment. The packed public DirectoryRecord is
// converted field by field as well.
#pragma once

#include <cstdint>
#include <string_view>

#include "byte_order.h"
#include "file_primitives.h"
#include "format_facts.h"
#include "qvarc32.h"
#include "result.h"

namespace qv {

// ---- The library's own single-file format (".SQS") ---------------------------------------
// Its end record: 18 bytes at the end of the file beginning with "JXN3"; a format version
// (u16 at 4) and a length (u32 at 8) are the only fields the reader interprets.
inline constexpr char kSqsEndMagic[4] = {'J', 'X', 'N', '3'};
inline constexpr uint32_t kSqsEndRecordSize = 18;
inline constexpr uint16_t kSqsHighestVersion = 50;

// ---- Local file header: 30 fixed bytes, then name and extra field -------------------------
struct LocalHeader {
    uint32_t signature = format::kLocalHeaderSignature;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;  // DOS time
    uint16_t date = 0;  // DOS date
    uint32_t crc = 0;
    uint32_t compressedSize = 0;  // includes the 12-byte encryption header
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
};

LocalHeader DecodeLocalHeader(const uint8_t* bytes);           // 30 bytes
void EncodeLocalHeader(const LocalHeader& h, uint8_t* bytes);  // 30 bytes

// Reads the 30 fixed bytes at the current position: -11 when short.
Result ReadLocalHeader(FileHandle file, LocalHeader* out);
// Sets the signature and writes the 30 bytes, the name and, when its length is not zero, the
// extra field: -10 on any failed write. The length fields are written as given; the name and
// extra spans must be as long as they say.
Result WriteLocalHeader(FileHandle file, LocalHeader header, std::string_view name,
                        std::string_view extra);

// ---- Central directory file header: 46 fixed bytes, then name, extra field, comment -------
struct CentralRecord {
    uint32_t signature = format::kCentralHeaderSignature;
    uint16_t versionMadeBy = 0;  // low byte version, high byte host system (0 MS-DOS)
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    // The sizes and the local header's offset as the archive means them: the 32-bit fields
    // above where they hold less than all ones, else the values of the Zip64 field (see
    // ApplyZip64Field). The offset also counts data in front of an archive whose offsets
    // leave it out. The 32-bit fields hold these values where they fit and all ones where
    // they do not.
    uint64_t compressedSize64 = 0;
    uint64_t uncompressedSize64 = 0;
    uint64_t localHeaderOffset64 = 0;

    // Bytes of the name, extra field and comment behind the fixed part.
    uint32_t VariableLength() const { return uint32_t{nameLength} + extraLength + commentLength; }
};

CentralRecord DecodeCentralRecord(const uint8_t* bytes);  // 46 bytes
// Takes the 64-bit values of the Zip64 extended information field (0x0001) of a central
// record's extra field: it holds, in this order and only for those 32-bit fields that are
// all ones, the uncompressed size, the compressed size and the local header's offset (8
// bytes each) and the starting disk (4 bytes). A field cut short gives what it holds; the
// rest keep their 32-bit values. The 32-bit fields then hold the values that fit.
void ApplyZip64Field(CentralRecord& r, std::string_view extra);
// A 64-bit value in a 32-bit field: itself when it fits, else all ones (the Zip64 marker).
inline uint32_t Fit32(uint64_t v) {
    return v < format::kZip64Marker32 ? static_cast<uint32_t>(v) : format::kZip64Marker32;
}
// Moves the record's local header offset by correction bytes (data in front of an archive
// whose offsets do not count it).
void CorrectLocalOffset(CentralRecord& r, uint64_t correction);
// The local header that goes with a central record: the fields the two share.
LocalHeader LocalHeaderOf(const CentralRecord& r);
void EncodeCentralRecord(const CentralRecord& r, uint8_t* bytes);  // 46 bytes

// The host's packed layouts, field by field.
DirectoryRecord ToDirectoryRecord(const CentralRecord& r);
CentralRecord FromDirectoryRecord(const DirectoryRecord& d);
DirectoryRecordVB ToDirectoryRecordVB(const DirectoryRecord& d);
DirectoryRecord FromDirectoryRecordVB(const DirectoryRecordVB& v);

// ---- End-of-central-directory record: 22 fixed bytes, then the archive comment -------------
struct EndRecord {
    uint32_t signature = format::kEndRecordSignature;
    uint16_t diskNumber = 0;     // number of this disk
    uint16_t directoryDisk = 0;  // disk on which the central directory starts
    uint16_t entriesOnDisk = 0;
    uint16_t entriesTotal = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
    uint16_t commentLength = 0;
};

// The directory's place as the Zip64 end record gives it.
struct Zip64EndRecord {
    uint32_t directoryDisk = 0;  // the disk (from 0) the directory starts on
    uint64_t entriesTotal = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
};
// The 56 fixed bytes of a Zip64 end record; false when its signature is not there.
bool DecodeZip64EndRecord(const uint8_t* bytes, Zip64EndRecord* out);
// The 20 bytes of a Zip64 end locator: the offset of the Zip64 end record it points at;
// false when its signature is not there.
bool DecodeZip64Locator(const uint8_t* bytes, uint64_t* zip64EndOffset);

EndRecord DecodeEndRecord(const uint8_t* bytes);           // 22 bytes
void EncodeEndRecord(const EndRecord& r, uint8_t* bytes);  // 22 bytes
// Sets the signature and writes the 22 bytes and, when its length is not zero, the comment:
// -10 on any failed write.
Result WriteEndRecord(FileHandle file, EndRecord record, std::string_view comment);

// ---- Multi-volume records --------------------------------------------------------------------
// The filler record written directly before the end record of a set that begins each volume
// with a central directory: the spanning marker and twelve characters, the size of a data
// descriptor with its signature.
inline constexpr uint32_t kFillerRecordSize = 16;
inline constexpr char kFillerText[12] = {'_', 'F', 'I', 'L', 'L', 'E',
                                         'R', '1', '2', '3', '4', '5'};
void EncodeFillerRecord(uint8_t* bytes);  // 16 bytes

// ---- Values the writer puts into a member's record, by compression level code -------------
struct LevelValues {
    uint16_t method = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
};
// The values of level codes 0 to 9; any other code is -3.
Result ValuesForLevel(int level, LevelValues* out);

// The format facts every reader of members asks for, by their short names.
using format::kEncryptionHeaderSize;
using format::kFlagEncrypted;

// ---- Positioned I/O ------------------------------------------------------------------------
// Moves the file pointer to an absolute offset, past 4 GiB as well. All ones in 32 bits
// (0xFFFFFFFF) stands for "no offset" (a directory that was not found, a field a Zip64 field
// did not fill): it is never reached. False on failure.
bool SeekTo(FileHandle file, uint64_t offset);

}  // namespace qv
