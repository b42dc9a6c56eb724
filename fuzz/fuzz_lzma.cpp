// Fuzzes the LZMA decoder. The first bytes choose the split into input pieces and output
// areas, the state block's start, the declared size (or none), whether an end marker may end
// the data and how large the dictionary is; then come the five property bytes and the data.
//
// Checked: every call keeps the protocol, the stream always ends, no more than the declared
// size comes out, and the bytes decoded are the same as from one whole piece into one large
// area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chunked_decoder.h"
#include "lzma_decoder.h"

namespace {

using qvfuzz::Split;

struct Setup {
    qv::lzma::Properties props;
    uint64_t outSize;
    bool endMarker;
    uint32_t dictionary;
};

bool Decode(const uint8_t* stream, size_t size, const Split& split, const Setup& setup,
            std::vector<uint8_t>& out) {
    // 273 bytes at most per symbol, and a symbol takes at least one bit of range.
    const size_t limit =
        setup.outSize != UINT64_MAX ? static_cast<size_t>(setup.outSize) : (size + 64) * 8 * 273;
    qvfuzz::Protocol protocol = {-1, 0, limit};
    protocol.stopAfter = qvfuzz::kStopAfter;
    const auto blockSize =
        static_cast<size_t>(qv::lzma::LzmaStateSize(setup.props, setup.dictionary));
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize + split.misalign]);
    void* state = block.get() + split.misalign;
    qv::lzma::LzmaInit(state, setup.props, setup.dictionary, setup.outSize, setup.endMarker);
    return qvfuzz::DecodeInPieces(
        stream, size, split, protocol,
        [&](const uint8_t* in, uint32_t offset, uint32_t* taken, uint8_t* area, uint32_t* written,
            bool last) {
            const int32_t r =
                qv::lzma::LzmaDecode(in, offset, taken, area, 0, written, state, last ? 1 : 0);
            return r != 0 ? -1 : 0;
        },
        out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13) return 0;
    Split split;
    split.inPiece = 1 + ((data[0] | data[1] << 8) % 70000);
    split.outArea = 1 + ((data[2] | data[3] << 8) % 70000);
    split.misalign = data[4] & 7;
    if (data[4] & 0x80) split.inPiece = 1;
    Setup setup;
    // Declared sizes up to 1 MiB, or none (then only the end marker ends the data).
    const uint32_t declared = (data[5] | data[6] << 8 | (data[7] & 0x0F) << 16);
    setup.outSize = (data[7] & 0x80) ? UINT64_MAX : declared;
    setup.endMarker = setup.outSize == UINT64_MAX || (data[7] & 0x40) != 0;
    if (!qv::lzma::ReadProperties(data + 8, &setup.props)) return 0;
    // A dictionary as the stream says, kept small, or cut to the declared size.
    setup.dictionary = 1 + (setup.props.dictionarySize & 0x3FFFF);
    if ((data[7] & 0x20) && setup.outSize < setup.dictionary)
        setup.dictionary = static_cast<uint32_t>(setup.outSize) + 1;
    data += 13;
    size -= 13;

    std::vector<uint8_t> whole, pieces;
    const Split one = {static_cast<uint32_t>(size) + 1, 65536, 0};
    if (!Decode(data, size, one, setup, whole)) __builtin_trap();
    if (!Decode(data, size, split, setup, pieces)) __builtin_trap();
    if (!qvfuzz::SameOutput(whole, pieces, qvfuzz::kStopAfter)) __builtin_trap();
    return 0;
}
