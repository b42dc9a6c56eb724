// ppmd_decoder.h - decoder of PPMd variant I revision 1 data (ZIP method 98): Dmitry Shkarin's
// context-mixing model (orders 2 to 16, a model memory of 1 to 256 MiB that is restarted or cut
// down when it fills) driving a carry-less range coder.
//
// The member's data starts with a two-byte little-endian header: bits 0-3 the model order - 1,
// bits 4-11 the memory size in MiB - 1, bits 12-15 how the model is restored when its memory
// runs out (0 restart, 1 cut off; others are not used in ZIP). The coded symbols follow.
//
// The decoder is resumable over areas its caller provides, as the LZMA decoder is, and keeps
// its whole state in one block of PpmdStateSize() bytes (any alignment) that holds the model's
// memory. The block must stay at one address from PpmdInit to the stream's end: the model
// keeps addresses inside it.
//  - Each call reads from input + inputOffset (*inputCount bytes available; on return the bytes
//    taken) and writes to output + outputOffset (*outputCount bytes of space; on return the
//    bytes written). It stops (result 0) when all the input given is taken or the output area
//    is full. A symbol is decoded only once all the bytes it can need are in hand; the few
//    bytes at the end of a call's input are kept in the state until the next call.
//  - The stream ends (result 1) once `outSize` bytes are out, or at the end mark (an escape
//    out of the order -1 context) that some writers put after the data; the caller tells by
//    the count whether the data was whole. Damaged data ends it with result -1: a range coder
//    that does not start well, a code outside the current total, or (with `final` set, low 16
//    bits) input that ends inside a symbol.
#pragma once

#include <cstdint>

namespace qv::ppmd {

// The most model memory the ZIP header can ask for (255 + 1 MiB), and the most this decoder
// takes: a member that asks for more is not decoded.
inline constexpr uint32_t kMaxMemory = 256u << 20;

struct Properties {
    uint32_t order = 6;               // 2 to 16
    uint32_t memoryBytes = 16u << 20;  // 1 to 256 MiB in ZIP
    uint32_t restoreMethod = 0;       // 0 restart, 1 cut off
};

// Reads the ZIP two-byte header. False when it names an order below 2 or a restore method
// other than restart or cut-off.
bool ReadZipHeader(const uint8_t header[2], Properties* props);

// The state block's size for a model of `memoryBytes` (at least 2048).
uint64_t PpmdStateSize(uint32_t memoryBytes);

// Starts a stream of outSize decoded bytes (UINT64_MAX when unknown: the end mark ends it).
void PpmdInit(void* state, const Properties& props, uint64_t outSize);

// Decodes as described above. Result 0: call again (with the input not yet taken once the
// output stopped, or with more input once all was taken); 1: the stream has ended; -1: the
// data is damaged.
int32_t PpmdDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, void* state,
                   uint32_t final);

}  // namespace qv::ppmd
