// member_decoder.h - decoding one member's data: the method dispatch and the chunk loop.
//
// The archive is positioned at the member's first data byte (past the local header and, for
// an encrypted member, past the 12-byte encryption header, whose check has left the keys
// ready for the data). Compressed data is read in chunks of up to 65520 bytes into one
// transfer buffer, decrypted in place, and decoded into the other; every decoded piece goes
// to a sink. Nothing grows with the member: the buffers and the decoder state are fixed.
#pragma once

#include <cstdint>

#include "file_primitives.h"
#include "result.h"
#include "traditional_cipher.h"
#include "winzip_aes.h"

namespace qv {

// The library's number for a ZIP method, with the deflate option bits folded in.
using MethodCode = uint16_t;
enum : MethodCode {
    kCodeStored = 0,
    kCodeDeflateNormal = 1,  // deflated, option bits 0
    kCodeDeflateMaximum = 2,
    kCodeDeflateFast = 3,
    kCodeDeflateSuperFast = 4,
    kCodeMethod10 = 5,  // ZIP method 10 (PKWARE DCL implode): no decoder
    kCodeImploded = 6,
    kCodeMethod11 = 7,  // ZIP method 11 (reserved): no decoder
    kCodeBzip2 = 8,     // ZIP method 12
    kCodeShrunk = 9,
    kCodeDeflate64 = 10,  // ZIP method 9
    kCodeLzma = 11,       // ZIP method 14
    kCodeXz = 12,         // ZIP method 95
    kCodeZstd = 13,       // ZIP method 93
    kCodePpmd = 14,       // ZIP method 98
};

// The ZIP methods the extractor hands to the decoders (others are reported as unknown).
bool IsExtractableMethod(uint16_t zipMethod);

// The MethodCode of a ZIP method and its general-purpose flags (bits 1 and 2 for deflate).
// Methods without a code of their own map to kCodeStored; IsExtractableMethod tells them.
MethodCode MethodCodeOf(uint16_t zipMethod, uint16_t flags);

// True when DecodeMemberToFile has a decoder for the method code.
bool HasDecoder(MethodCode method);

// An LZMA or XZ member's dictionary is allocated as its header asks, up to the member's size;
// one that needs more than lzma::kMaxDictionary (256 MiB) is refused as damaged (-25). So is
// a Zstandard member's window (its first frame's, at least 8 MiB and at most the member's
// size; cap zstd::kMaxWindow, 256 MiB), a later frame that needs more than it, and a frame
// that needs a dictionary. A PPMd member's model memory is allocated as its two-byte header
// asks (up to ppmd::kMaxMemory, 256 MiB, which is all the header can ask for); a header
// naming an order below 2 or a restore method other than restart or cut-off is refused as
// damaged (-25).
//
// Decodes one member into output (kInvalidHandle when testing: nothing is written) and
// stores the CRC-32 of the decoded bytes through crc. compressedSize excludes the encryption
// header; uncompressedSize feeds the last progress report and the unshrink decoder, and is a
// limit: no more bytes than it are written, and a member that decodes to more is damaged
// (-25, with its first uncompressedSize bytes written and in the CRC). It also bounds a
// damaged member whose decoder never reports its end. flags: the member's general-purpose
// flags (bits 1 and 2 choose the explode variant). encrypted: decrypt every chunk, continuing
// the keys the password check left. aes: a WinZip AES member, decrypted with the cipher the
// password check set up (encrypted is then ignored); compressedSize counts the encrypted data
// alone, and the 10-byte authentication code that follows it is read and checked once every
// encrypted byte has gone through the code, also those the decoder did not need.
//   -25 also for an authentication code that does not hold.
//   -3 no decoder for the method code; 108 no memory for the decoder state; -11 the archive
//   ends inside the member; -10 a write fails; -4 cancelled (the request is consumed); -25
//   the member decodes to more than its declared size, or its data ends before that size
//   (a decoder that stops early on damaged data; what it decoded is written and in the CRC).
Result DecodeMemberToFile(FileHandle archive, FileHandle output, uint64_t compressedSize,
                          uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                          uint32_t* crc, bool encrypted, winzip_aes::MemberCipher* aes = nullptr);

// The same for a member whose compressed bytes are in memory already (read together with
// its local header): packed holds all compressedSize of them, and no file is read.
Result DecodeMemberToFile(const uint8_t* packed, FileHandle output, uint64_t compressedSize,
                          uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                          uint32_t* crc, bool encrypted);

// What a member decoded off the calling thread would have reported, in order, for the
// calling thread to report in its place (see decode_queue.h).
class DecodeObserver {
public:
    virtual ~DecodeObserver() = default;
    // A progress report, with the count it carries.
    virtual void Progress(uint64_t processed) = 0;
    // The end of an input chunk, where the calling thread would look for a cancel request.
    virtual void ChunkEnd() = 0;
    // The end of the chunk loop, where the calling thread would take a cancel request.
    virtual void LoopEnd() = 0;
    // True when decoding is to stop (at the next chunk end, with -4).
    virtual bool Stopped() const = 0;
    // Two transfer buffers of the observer's thread, kept from member to member, or null for
    // a pair of the member's own.
    virtual uint8_t* Buffers() { return nullptr; }
    // A decoder state block of `size` bytes kept from member to member, or null for one of
    // the member's own.
    virtual uint8_t* StateBlock(uint32_t /*size*/) { return nullptr; }
};

// DecodeMemberToFile for a worker thread: a member whose compressed bytes are in memory,
// decoded with buffers of its own; nothing is reported to the host, the cancel request is not
// looked at, and what would be goes to observer instead. keys: for a traditionally encrypted
// member, keys of the worker's own as the password check left them (null: not encrypted).
Result DecodeMemberObserved(const uint8_t* packed, FileHandle output, uint64_t compressedSize,
                            uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                            uint32_t* crc, cipher::CipherKeys* keys, DecodeObserver& observer);
// The same for a member read from archive (a handle of the worker's own, positioned at the
// member's data), through the fixed transfer buffers.
Result DecodeMemberObserved(FileHandle archive, FileHandle output, uint64_t compressedSize,
                            uint64_t uncompressedSize, MethodCode method, uint32_t flags,
                            uint32_t* crc, cipher::CipherKeys* keys, DecodeObserver& observer);

// Receives the decoded pieces of a member in order.
class PieceSink {
public:
    virtual ~PieceSink() = default;
    virtual Result Take(const uint8_t* data, uint32_t count) = 0;
    // True once nothing more is wanted: decoding stops after the current piece.
    virtual bool Satisfied() const { return false; }
};

// The chunk loop without files, progress or CRC: each decoded piece goes to sink, until the
// decoder finishes, the sink is satisfied or a cancel request arrives (-4, consumed). The
// method codes are those of DecodeMemberToFile. No byte past uncompressedSize reaches the
// sink; a member that decodes to more while the sink still wants bytes gives -25. An AES
// member is authenticated as for DecodeMemberToFile (-25 when its code does not hold), even
// when the sink is satisfied early.
Result DecodeMemberPieces(FileHandle archive, uint64_t compressedSize, uint64_t uncompressedSize,
                          MethodCode method, uint32_t flags, bool encrypted, PieceSink& sink,
                          winzip_aes::MemberCipher* aes = nullptr);

}  // namespace qv
