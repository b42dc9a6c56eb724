// xz_decoder.h - decoder of XZ streams (ZIP method 95): a stream header, blocks of LZMA2 data
// each followed by its check (none, CRC-32, CRC-64 or SHA-256), an index of the blocks and a
// stream footer.
//
// The decoder is resumable over areas its caller provides, as the inflate engine is, and keeps
// its whole state in one block of XzStateSize() bytes (any alignment) that holds the LZMA2
// dictionary the caller chose:
//  - Each call reads from input + inputOffset (*inputCount bytes available; on return the bytes
//    taken) and writes to output + outputOffset (*outputCount bytes of space; on return the
//    bytes written). It stops (result 0) when all the input given is taken or the output area
//    is full.
//  - The stream ends (result 1) after its footer, every header CRC, block check and the index
//    having matched. Damaged data ends it with result -1, as does a filter chain other than
//    LZMA2 after up to three delta or x86 (BCJ) filters, or (with `final` set, low 16 bits)
//    input that ends inside the stream. A block is
//    delivered as it is decoded, so its check fails after its bytes are out. Checks of types
//    this decoder does not know are skipped unverified.
//  - A block's dictionary need not be larger than the data: min(its size, the data's size)
//    is enough, which the caller passes.
#pragma once

#include <cstdint>

namespace qv::xz {

uint64_t XzStateSize(uint32_t dictionaryBytes);

void XzInit(void* state, uint32_t dictionaryBytes);

// Decodes as described above. Result 0: call again; 1: the stream has ended intact; -1: the
// data is damaged or uses a filter this decoder lacks.
int32_t XzDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
                 uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t final);

// The dictionary size the first block's header asks for, read from the start of a stream
// (`count` bytes of it); 0 when that header is not there in whole or names no LZMA2 filter.
uint64_t XzFirstDictionary(const uint8_t* stream, uint32_t count);

}  // namespace qv::xz
