// zstd_decoder.h - decoder of Zstandard data (ZIP method 93): frames, each a header, blocks
// (raw, RLE or compressed with Huffman-coded literals and FSE-coded sequences) and an optional
// content checksum (the low 32 bits of XXH64), one after another, with skippable frames
// anywhere between them.
//
// The decoder is resumable over areas its caller provides, as the inflate engine is, and keeps
// its whole state in one block of ZstdStateSize() bytes (any alignment) that holds the window
// the caller chose:
//  - Each call reads from input + inputOffset (*inputCount bytes available; on return the bytes
//    taken) and writes to output + outputOffset (*outputCount bytes of space; on return the
//    bytes written). It stops (result 0) when all the input given is taken or the output area
//    is full.
//  - The data ends (result 1) when, with `final` set (low 16 bits), the input given is used up
//    at the end of a frame, every frame having had the size and checksum it declares. Damaged
//    data ends it with result -1, as does input that ends inside a frame, a frame that needs a
//    dictionary (this decoder has none to give it) or one whose window does not fit the window
//    the caller chose. A block is delivered as it is decoded, so a checksum fails after the
//    frame's bytes are out. ZstdFaultOf tells which of these ended the data.
//  - A frame's window need not be larger than the data: the smallest of its window, its
//    content size and the output still allowed is enough (ZstdNeededWindow).
#pragma once

#include <cstdint>

namespace qv::zstd {

// The largest window this decoder takes on; frames that need more are refused.
inline constexpr uint32_t kMaxWindow = 256u << 20;

// The state holds the window and 256 KiB more.
uint64_t ZstdStateSize(uint32_t windowBytes);

// outputLimit: the most bytes all frames together may give (UINT64_MAX when not known); a frame
// whose window is larger than windowBytes is still decoded when the output left fits it.
void ZstdInit(void* state, uint32_t windowBytes, uint64_t outputLimit);

// Decodes as described above. Result 0: call again; 1: the data has ended intact; -1: the data
// is damaged or cannot be decoded here.
int32_t ZstdDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, void* state,
                   uint32_t final);

// Why decoding ended with -1.
enum class Fault : uint8_t {
    kNone,
    kDamaged,     // malformed, truncated, or decoding to other sizes than declared
    kChecksum,    // a frame's content checksum does not match
    kDictionary,  // a frame names a dictionary
    kWindow,      // a frame needs a larger window than the state holds
};
Fault ZstdFaultOf(const void* state);

// The window the first frame at the start of `stream` (`count` bytes of it, skippable frames
// passed over) needs, bounded by outputLimit; 0 when its header is not there in whole or is
// not a frame header.
uint64_t ZstdNeededWindow(const uint8_t* stream, uint32_t count, uint64_t outputLimit);

// XXH64 of `size` bytes with seed 0, the hash the content checksum takes its low 32 bits from.
uint64_t Xxh64(const uint8_t* data, uint64_t size);

}  // namespace qv::zstd
