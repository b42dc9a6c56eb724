// lzma_decoder.h - decoder of LZMA data (ZIP method 14, and the chunks of LZMA2): a range
// coder over adaptive bit probabilities coding literals and matches against a dictionary of
// up to 4 GiB.
//
// The decoder is resumable over areas its caller provides, as the inflate engine is, and keeps
// its whole state in one block the caller allocates: LzmaStateSize() bytes for the stream's
// properties and the dictionary size the caller chose (any alignment):
//  - Each call reads from input + inputOffset (*inputCount bytes available; on return the bytes
//    taken) and writes to output + outputOffset (*outputCount bytes of space; on return the
//    bytes written). It stops (result 0) when all the input given is taken or the output area
//    is full. A symbol is decoded only once all the bytes it can need are in hand; the few
//    bytes at the end of a call's input are kept in the state until the next call.
//  - The stream ends (result 1) once `outSize` bytes are out, or at the end marker (when the
//    stream may have one). Damaged data ends it with result -1: a distance past the bytes
//    decoded or the dictionary, a range coder that does not start with 0, or (with `final`
//    set, low 16 bits) input that ends inside a symbol. What was decoded before the damage
//    has been delivered.
//  - The dictionary need not be as large as the stream's: a stream of n bytes never refers
//    back further than n, so min(dictionary size, outSize) is enough.
#pragma once

#include <cstdint>

namespace qv::lzma {

// Dictionaries larger than this are refused: a member that needs more is not decoded.
inline constexpr uint32_t kMaxDictionary = 256u << 20;

struct Properties {
    uint8_t lc = 3;  // literal context bits (0 to 8)
    uint8_t lp = 0;  // literal position bits (0 to 4)
    uint8_t pb = 2;  // position bits (0 to 4)
    uint32_t dictionarySize = 0;
};

// Reads the five property bytes (lc/lp/pb in one byte, then the dictionary size, little
// endian). False when the first byte names no valid combination.
bool ReadProperties(const uint8_t* bytes, Properties* props);

// The state block's size for `props` and a dictionary of `dictionaryBytes` (at least 1).
uint64_t LzmaStateSize(const Properties& props, uint32_t dictionaryBytes);

// Starts a stream: outSize is the size of the decoded data (UINT64_MAX when unknown: then the
// end marker ends it); endMarker tells whether the stream may end with the end marker.
void LzmaInit(void* state, const Properties& props, uint32_t dictionaryBytes, uint64_t outSize,
              bool endMarker);

// Decodes as described above. Result 0: call again (with the input not yet taken once the
// output stopped, or with more input once all was taken); 1: the stream has ended; -1: the
// data is damaged.
int32_t LzmaDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, void* state,
                   uint32_t final);

// LZMA2, the chunked form XZ carries: LZMA chunks (each its own range coder, resetting the
// state, the properties or the dictionary as its control byte says) and uncompressed ones,
// ended by a zero byte. The same protocol as LzmaDecode; result 1 once the end byte is read
// and all is delivered. LZMA2 keeps lc + lp within 4.
uint64_t Lzma2StateSize(uint32_t dictionaryBytes);
void Lzma2Init(void* state, uint32_t dictionaryBytes);
inline int32_t Lzma2Decode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                           uint8_t* output, uint32_t outputOffset, uint32_t* outputCount,
                           void* state, uint32_t final) {
    return LzmaDecode(input, inputOffset, inputCount, output, outputOffset, outputCount, state,
                      final);
}

}  // namespace qv::lzma
