// bzip2_decoder.h - decoder of bzip2 streams (ZIP method 12): blocks of up to 900,000 bytes,
// each run-length coded, Burrows-Wheeler transformed, move-to-front and Huffman coded.
//
// The decoder is resumable over areas its caller provides and keeps its whole state in a block
// of Bzip2StateSize() bytes (any alignment), as the inflate engine does:
//  - Each call reads from input + inputOffset (*inputCount bytes available; on return the bytes
//    taken) and writes to output + outputOffset (*outputCount bytes of space; on return the
//    bytes written).
//  - It stops (result 0) when all the input given is taken, or when the output area is full.
//    Bytes are taken as their bits are needed, never past the count given.
//  - The stream ends after its end-of-stream mark (result 1) once every block's CRC and the
//    stream's combined CRC have matched. Damaged data ends it with result -1: a bad header,
//    a code or count out of range, a block or stream CRC that does not match, or (with `final`
//    set, low 16 bits) input that ends inside the stream. A block is delivered as it is
//    decoded, so a block whose CRC fails has been delivered when the damage shows.
//  - Memory is fixed: the block holds the largest block the format allows whatever the stream
//    says, so nothing is allocated while decoding.
// Randomised blocks (written by bzip2 0.9.0 and earlier) are decoded.
#pragma once

#include <cstdint>

namespace qv::bzip2 {

// The largest block the format allows (level 9).
inline constexpr uint32_t kMaxBlockSize = 900000;

uint32_t Bzip2StateSize();

// Starts a stream in `state`.
void Bzip2Init(void* state);

// Decodes as described above. Result 0: call again (with the input not yet taken once the
// output stopped, or with more input once all was taken); 1: the stream has ended intact; -1:
// the stream has ended on damaged data.
int32_t Bunzip2(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
                uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t final);

// The format's table for randomised blocks: the gaps between the bytes whose low bit was
// flipped, taken in turn and from the start again after the last.
extern const uint16_t kRandomGaps[512];

}  // namespace qv::bzip2
