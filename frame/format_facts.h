// format_facts.h - the numbers of the on-disk formats, in one place.
#pragma once

#include <cstdint>

namespace qv::format {

// ZIP record signatures ("PK" followed by the record's two digits).
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
// The optional signature of a data descriptor (CRC and sizes behind the data), also written
// at the very start of the first volume of a spanned set.
inline constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr uint32_t kSpanningMarker = kDataDescriptorSignature;

// Zip64: the end record that holds the directory's 64-bit counts, size and offset, and the
// locator directly before the classic end record that points at it.
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// Volumes of a set are numbered from 1 in three digits.
inline constexpr uint16_t kLastVolumeNumber = 999;

// Fixed record lengths.
inline constexpr uint32_t kLocalHeaderSize = 30;
inline constexpr uint32_t kCentralHeaderSize = 46;
inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kZip64EndRecordSize = 56;  // without its extensible data
inline constexpr uint32_t kZip64LocatorSize = 20;
// A 32-bit size or offset of all ones (a 16-bit count or disk number of all ones) says the
// value is in the Zip64 records.
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;

// Version values ("version made by" low byte and "version needed to extract").
inline constexpr uint16_t kVersionMadeBy = 20;          // version 2.0 on MS-DOS
inline constexpr uint16_t kVersionStored = 10;          // stored members
inline constexpr uint16_t kVersionDirectoryEntry = 11;  // directory and volume-label entries
inline constexpr uint16_t kVersionDeflated = 20;        // deflated members

// Compression methods (the method field of local and central records).
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodShrunk = 1;
inline constexpr uint16_t kMethodImploded = 6;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kMethodDeflate64 = 9;  // "enhanced deflating"
inline constexpr uint16_t kMethodDclImploded = 10;  // PKWARE Data Compression Library
inline constexpr uint16_t kMethodReserved11 = 11;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstd = 93;  // Zstandard
inline constexpr uint16_t kMethodXz = 95;
inline constexpr uint16_t kMethodPpmd = 98;  // PPMd variant I, revision 1
// WinZip AES: the member is encrypted, and its real method is in the AES extra field.
inline constexpr uint16_t kMethodAes = 99;

// General-purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;       // traditional encryption
inline constexpr uint16_t kFlagImplode8K = 0x0002;       // imploded: 8 KiB window (else 4 KiB)
inline constexpr uint16_t kFlagImplode3Trees = 0x0004;   // imploded: literals coded by a tree
inline constexpr uint16_t kFlagLzmaEndMarker = 0x0002;   // LZMA: the data ends with an end marker
inline constexpr uint16_t kFlagDeflateOptions = 0x0006;  // deflated: bits 1-2, the level used
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;  // CRC and sizes follow the data
inline constexpr uint16_t kFlagUtf8 = 0x0800;            // name and comment are UTF-8

// Info-ZIP's Unicode Path extra field: version 1, the CRC-32 of the stored name it stands
// for, then that name in UTF-8.
inline constexpr uint16_t kUnicodePathExtraId = 0x7075;
// Extra field header ID of the Zip64 extended information field.
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint8_t kUnicodePathVersion = 1;
// WinZip's AES extra field: data size 7, vendor version (1 AE-1: the CRC is kept; 2 AE-2: the
// CRC field is 0 and the authentication code is the only check), vendor ID "AE", key
// strength (1 AES-128, 2 AES-192, 3 AES-256) and the real compression method.
inline constexpr uint16_t kAesExtraId = 0x9901;
inline constexpr uint16_t kAesExtraDataSize = 7;
inline constexpr uint16_t kAesVendorAe1 = 1;
inline constexpr uint16_t kAesVendorAe2 = 2;
// Version needed to extract an AES member (5.1, as WinZip writes it).
inline constexpr uint16_t kVersionAes = 51;

// Hosts (high byte of "version made by") whose names are byte strings of the file system,
// in practice UTF-8: Unix and OS X.
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostOsx = 19;
inline constexpr uint8_t kHostMsdos = 0;
inline constexpr uint8_t kHostNtfs = 10;
// "Version made by" of a member written with Unix attributes: Unix, version 3.0 (as Info-ZIP
// writes it). Its external attributes carry the Unix mode in their high 16 bits and the DOS
// attributes in the low byte.
inline constexpr uint16_t kVersionMadeByUnix = (kHostUnix << 8) | 30;

// Info-ZIP's extended timestamp field ("UT"): a flags byte (bit 0 modification time, bit 1
// access, bit 2 creation) and then, for each flag set, a signed 32-bit time in seconds since
// 1970, UTC. The central copy holds the modification time only.
inline constexpr uint16_t kExtendedTimeExtraId = 0x5455;
inline constexpr uint8_t kExtendedTimeModified = 0x01;
// Info-ZIP's Unix owner field ("ux", version 1): version, size of the uid, uid, size of the
// gid, gid, little-endian.
inline constexpr uint16_t kUnixIdsExtraId = 0x7875;
inline constexpr uint8_t kUnixIdsVersion = 1;
// The NTFS field: 4 reserved bytes, then tagged attributes; tag 1 (24 bytes) holds the
// modification, access and creation times as FILETIMEs (100 ns since 1601, UTC).
inline constexpr uint16_t kNtfsExtraId = 0x000A;
inline constexpr uint16_t kNtfsTimesTag = 1;

// Traditional encryption puts a 12-byte header before the data, counted in the compressed
// size.
inline constexpr uint32_t kEncryptionHeaderSize = 12;

// Identification marks of the other archive kinds.
inline constexpr char kSqsMagic[4] = {'K', 'W', 'E', 'P'};     // own single-file format
inline constexpr char kSplitMagic[4] = {'Q', 'V', 'V', 'X'};   // own split format
inline constexpr uint16_t kExeMagic = 0x5A4D;                  // "MZ"
inline constexpr char kPkliteMark[6] = {'P', 'K', 'L', 'I', 'T', 'E'};
inline constexpr uint32_t kPkliteMarkOffset = 30;
inline constexpr uint16_t kArjHeaderId = 0xEA60;
inline constexpr uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};   // with the deflate method
inline constexpr uint8_t kArcMark = 0x1A;
inline constexpr uint32_t kLhaMethodOffset = 2;                // "-lh" of "-lh5-"
inline constexpr uint32_t kZooTagOffset = 20;
inline constexpr uint32_t kZooTag = 0xFDC4A7DC;
inline constexpr uint32_t kTarMagicOffset = 257;               // "ustar\0" (POSIX)

// Flag bits of a GZIP member header.
inline constexpr uint8_t kGzipText = 0x01;
inline constexpr uint8_t kGzipHeaderCrc = 0x02;
inline constexpr uint8_t kGzipExtra = 0x04;
inline constexpr uint8_t kGzipName = 0x08;
inline constexpr uint8_t kGzipComment = 0x10;
inline constexpr uint8_t kGzipFirstReserved = 0x20;

}  // namespace qv::format
