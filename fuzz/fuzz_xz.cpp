// Fuzzes the XZ decoder. The first bytes choose the split into input pieces and output areas,
// the state block's start and the dictionary's size; the rest is the stream.
//
// Checked: every call keeps the protocol, the stream always ends (intact or damaged), and the
// bytes decoded are the same as from one whole piece into one large area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chunked_decoder.h"
#include "xz_decoder.h"

namespace {

using qvfuzz::Split;

bool Decode(const uint8_t* stream, size_t size, const Split& split, uint32_t dictionary,
            std::vector<uint8_t>& out) {
    qvfuzz::Protocol protocol = {-1, 0, SIZE_MAX};
    protocol.stopAfter = qvfuzz::kStopAfter;
    const auto blockSize = static_cast<size_t>(qv::xz::XzStateSize(dictionary));
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize + split.misalign]);
    void* state = block.get() + split.misalign;
    qv::xz::XzInit(state, dictionary);
    return qvfuzz::DecodeInPieces(
        stream, size, split, protocol,
        [&](const uint8_t* in, uint32_t offset, uint32_t* taken, uint8_t* area, uint32_t* written,
            bool last) {
            const int32_t r =
                qv::xz::XzDecode(in, offset, taken, area, 0, written, state, last ? 1 : 0);
            return r != 0 ? -1 : 0;
        },
        out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    Split split;
    split.inPiece = 1 + ((data[0] | data[1] << 8) % 70000);
    split.outArea = 1 + ((data[2] | data[3] << 8) % 70000);
    split.misalign = data[4] & 7;
    if (data[4] & 0x80) split.inPiece = 1;
    const uint32_t dictionary = 1 + (data[5] | data[6] << 8) * 4;  // up to 256 KiB
    data += 7;
    size -= 7;

    std::vector<uint8_t> whole, pieces;
    const Split one = {static_cast<uint32_t>(size) + 1, 65536, 0};
    if (!Decode(data, size, one, dictionary, whole)) __builtin_trap();
    if (!Decode(data, size, split, dictionary, pieces)) __builtin_trap();
    if (!qvfuzz::SameOutput(whole, pieces, qvfuzz::kStopAfter)) __builtin_trap();
    return 0;
}
