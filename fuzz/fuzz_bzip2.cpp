// Fuzzes the bzip2 decoder. The first bytes choose how the rest is split into input pieces
// and output areas, and where the state block starts; the rest is the stream ("BZh" and all).
//
// Checked: every call keeps the protocol (0 only when all input is taken or the area is full),
// the stream always ends (intact or damaged), and the bytes decoded are the same as from one
// whole piece into one large area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bzip2_decoder.h"
#include "chunked_decoder.h"

namespace {

using qvfuzz::Split;

bool Decode(const uint8_t* stream, size_t size, const Split& split, std::vector<uint8_t>& out) {
    // The output a stream can give is bounded by its blocks (each at most 900,000 bytes before
    // its runs of up to 259 bytes are expanded), far above where decoding stops.
    qvfuzz::Protocol protocol = {-1, 0, SIZE_MAX};
    protocol.stopAfter = qvfuzz::kStopAfter;
    // The state holds the largest block: one allocation for both decodes would hide nothing,
    // but the misaligned start is worth trying.
    std::unique_ptr<uint8_t[]> block(new uint8_t[qv::bzip2::Bzip2StateSize() + split.misalign]);
    void* state = block.get() + split.misalign;
    qv::bzip2::Bzip2Init(state);
    return qvfuzz::DecodeInPieces(
        stream, size, split, protocol,
        [&](const uint8_t* in, uint32_t offset, uint32_t* taken, uint8_t* area, uint32_t* written,
            bool last) {
            const int32_t r =
                qv::bzip2::Bunzip2(in, offset, taken, area, 0, written, state, last ? 1 : 0);
            return r != 0 ? -1 : 0;  // intact or damaged, the stream has ended
        },
        out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    Split split;
    split.inPiece = 1 + ((data[0] | data[1] << 8) % 70000);
    split.outArea = 1 + ((data[2] | data[3] << 8) % 70000);
    split.misalign = data[4] & 7;
    if (data[4] & 0x80) split.inPiece = 1;
    data += 5;
    size -= 5;

    std::vector<uint8_t> whole, pieces;
    const Split one = {static_cast<uint32_t>(size) + 1, 65536, 0};
    if (!Decode(data, size, one, whole)) __builtin_trap();
    if (!Decode(data, size, split, pieces)) __builtin_trap();
    if (!qvfuzz::SameOutput(whole, pieces, qvfuzz::kStopAfter)) __builtin_trap();
    return 0;
}
