// inflate.h - the inflate engine: a resumable decoder of raw deflate streams (RFC 1951) whose
// whole state lives in a block the caller provides. Exported as QvInflateUCBufSize,
// QvInflateUCInit and QvInflateUC (declared in qvarc32.h).
//
// How the engine meets its callers:
//  - It stops whenever the input given is used up (result 0, all of it taken) or the output
//    area is full (result 0, the area filled), and continues exactly there on the next call.
//  - Decoded bytes are staged in a 32 KiB window and handed out when the window fills (32768
//    bytes, plus up to 257 more when a back-reference runs past the end) or the stream ends.
//  - Input is counted as the engine reads it: a bit buffer that always holds the rest of the
//    current byte and the whole next byte, so the count taken includes one byte of look-ahead
//    (two right after a stored block or at the start). With the final flag set, reads past the
//    end yield zero bytes that are not counted; a stream that decodes more than 56 of those
//    zero bits (outside stored data) is treated as bad data, so a cut-off stream always ends.
//  - Nothing is read past the input count given: a call given no input (and no final flag)
//    that needs input returns 0 having taken nothing.
//  - Result -1 ends the stream: the last block is decoded and delivered, or the data is bad
//    (then the whole input given is counted as taken).
#pragma once

#include <cstdint>

#include "inflate_tables.h"

namespace qv::inflate {

// The caller's block, in bytes, as QvInflateUCBufSize reports it.
constexpr uint32_t kStateBlockSize = 39028;

// Bytes a back-reference copy may write past its end.
constexpr uint32_t kCopySpill = 40;

// Room before the window for it to move back into (see the engine's Flush).
constexpr uint32_t kWindowSlack = 1024;

// Bytes of the window's start copied past the end of its history (see the engine's WideLoop),
// and the room kept for them.
constexpr uint32_t kMirrorBytes = 264;

// One stream's state, for a window of WindowSize bytes and matches of up to MaxMatch bytes.
// It sits at the first 8-byte-aligned address of the caller's block.
template <uint32_t WindowSize, uint32_t MaxMatch>
struct InflateStateOf {
    static constexpr uint32_t kWindowSize = WindowSize;
    static constexpr uint32_t kMaxMatch = MaxMatch;
    // A back-reference starting at the window's last byte ends kMaxMatch - 1 bytes past its
    // end, and its copy may spill further. Rounded up to keep what follows 8-byte aligned.
    static constexpr uint32_t kWindowBytes = (kWindowSize + kMaxMatch - 1 + kCopySpill + 7) & ~7u;

    // The window (output staged for delivery, and the history it refers to) starts `base`
    // bytes into `buffer`; see the engine's Flush for why it moves.
    uint8_t buffer[kWindowSlack + kWindowBytes + kMirrorBytes];
    uint8_t* Window() { return buffer + base; }

    uint64_t bits;           // bit accumulator, next bit lowest; bits above bitCount are zero
    uint32_t bitCount;       // bits held (at most 63)
    uint32_t padBytes;       // zero bytes read past the end of the final input, not yet given back
    uint32_t winPos;         // write position in the window
    uint32_t prevEnd;        // end of the window's previous content (where old history ends)
    uint32_t flushed;        // bytes of the window already handed out by the flush under way
    uint32_t storedLeft;     // bytes of a stored block still to copy
    uint32_t magic;          // set by the Init call
    uint32_t pendingLength;  // Deflate64: a match length decoded, its distance still to come
    uint32_t base;           // where the window starts in the buffer (at most kWindowSlack)
    uint8_t mirrored;        // the window's first kMirrorBytes are copied past its history

    uint16_t hlit;      // dynamic block: literal/length lengths (257 to 286)
    uint16_t hdist;     // dynamic block: distance lengths (1 to 30, Deflate64 32)
    uint16_t hclen;     // dynamic block: code-length code lengths (4 to 19)
    uint16_t lenIndex;  // dynamic block: lengths read so far

    uint8_t phase;        // where decoding stands (Phase in inflate.cpp)
    uint8_t afterFlush;   // phase to take up once the flush under way is delivered
    uint8_t lastBlock;    // BFINAL of the current block
    uint8_t fresh;        // the bit buffer was just refilled with two whole bytes
    uint8_t failed;       // a data error ended the stream
    uint8_t fixedLoaded;  // the tables hold the fixed code
    uint8_t tablesDue;    // the tables are still to be built from `lengths` (built when needed)

    uint16_t litlen[kLitLenCapacity];
    uint16_t dist[kDistCapacity];
    uint16_t precode[kPrecodeCapacity];
    uint8_t lengths[288 + 32];  // literal/length code lengths, then distance code lengths
    uint8_t precodeLengths[19];
};

// Deflate: a 32 KiB window, matches of up to 258 bytes.
using InflateState = InflateStateOf<32768, 258>;
constexpr uint32_t kWindowSize = InflateState::kWindowSize;
constexpr uint32_t kMaxMatch = InflateState::kMaxMatch;
constexpr uint32_t kWindowBytes = InflateState::kWindowBytes;

static_assert(sizeof(InflateState) + alignof(InflateState) - 1 <= kStateBlockSize,
              "the state must fit the caller's block at any start address");

// Deflate64, the variant ZIP calls method 9 ("enhanced deflate"): a 64 KiB window, length
// symbol 285 followed by 16 extra bits (lengths 3 to 65538), and distance symbols 30 and 31
// (distances up to 65536). The same engine and protocol as QvInflateUC, on a block of
// Inflate64StateSize() bytes set up by Inflate64Init.
using Inflate64State = InflateStateOf<65536, 65538>;
uint32_t Inflate64StateSize();
void Inflate64Init(void* state);
int32_t Inflate64(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
                  uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t finalInput);

}  // namespace qv::inflate
