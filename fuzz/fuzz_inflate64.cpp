// Fuzzes the inflate engine in its Deflate64 form (64 KiB window, lengths up to 65538,
// distance symbols 30 and 31), as fuzz_inflate does the deflate form: the first bytes choose
// the input pieces, output areas and the state block's start; the rest is the stream.
//
// Checked: every call keeps the protocol, the stream always ends, its output stays within what
// the input can encode, and the bytes decoded are the same as from one whole piece into one
// large area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chunked_decoder.h"
#include "inflate.h"

namespace {

using qvfuzz::Split;

bool Decode(const uint8_t* stream, size_t size, const Split& split, size_t stopAfter,
            std::vector<uint8_t>& out) {
    // At most 65538 bytes per bit of input (a generous bound: a match takes at least 18
    // bits), plus a stored block cut short, plus what the window holds.
    qvfuzz::Protocol protocol = {-1, 0, (size + 16) * 8 * 65538 + 65536 + 2 * 65552};
    protocol.stopAfter = stopAfter;
    const uint32_t blockSize = qv::inflate::Inflate64StateSize();
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize + split.misalign]);
    void* state = block.get() + split.misalign;
    qv::inflate::Inflate64Init(state);
    return qvfuzz::DecodeInPieces(
        stream, size, split, protocol,
        [&](const uint8_t* in, uint32_t offset, uint32_t* taken, uint8_t* area, uint32_t* written,
            bool last) {
            return qv::inflate::Inflate64(in, offset, taken, area, 0, written, state, last ? 1 : 0);
        },
        out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    Split split;
    split.inPiece = 1 + ((data[0] | data[1] << 8) % 70000);
    split.outArea = 1 + ((data[2] | data[3] << 8) % 140000);
    split.misalign = data[4] & 7;
    if (data[4] & 0x80) split.inPiece = 1;
    data += 5;
    size -= 5;

    std::vector<uint8_t> whole, pieces;
    const Split one = {static_cast<uint32_t>(size) + 1, 65536, 0};
    if (!Decode(data, size, one, qvfuzz::kStopAfter, whole)) __builtin_trap();
    if (!Decode(data, size, split, qvfuzz::kStopAfter, pieces)) __builtin_trap();
    if (!qvfuzz::SameOutput(whole, pieces, qvfuzz::kStopAfter)) __builtin_trap();
    return 0;
}
