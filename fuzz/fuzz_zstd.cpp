// Fuzzes the Zstandard decoder. The first bytes choose the split into input pieces and output
// areas, the state block's start, the window the state holds and the output limit; the rest is
// the data.
//
// Checked: every call keeps the protocol, the data always ends (intact or refused), no more
// output than the limit comes out, and the bytes decoded are the same as from one whole piece
// into one large area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chunked_decoder.h"
#include "zstd_decoder.h"

namespace {

using qvfuzz::Split;

bool Decode(const uint8_t* stream, size_t size, const Split& split, uint32_t window,
            uint64_t limit, std::vector<uint8_t>& out) {
    qvfuzz::Protocol protocol = {-1, 0, SIZE_MAX};
    protocol.stopAfter = qvfuzz::kStopAfter;
    const auto blockSize = static_cast<size_t>(qv::zstd::ZstdStateSize(window));
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize + split.misalign]);
    void* state = block.get() + split.misalign;
    qv::zstd::ZstdInit(state, window, limit);
    return qvfuzz::DecodeInPieces(
        stream, size, split, protocol,
        [&](const uint8_t* in, uint32_t offset, uint32_t* taken, uint8_t* area, uint32_t* written,
            bool last) {
            const int32_t r = qv::zstd::ZstdDecode(in, offset, taken, area, 0, written, state,
                                                   last ? 1 : 0);
            return r != 0 ? -1 : 0;
        },
        out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    Split split;
    split.inPiece = 1 + ((data[0] | data[1] << 8) % 70000);
    split.outArea = 1 + ((data[2] | data[3] << 8) % 70000);
    split.misalign = data[4] & 7;
    if (data[4] & 0x80) split.inPiece = 1;
    const uint32_t window = 1 + (data[5] | data[6] << 8) * 4;  // up to 256 KiB
    // The output limit: none, or a few windows' worth.
    const uint64_t limit = data[7] & 0x80 ? UINT64_MAX : uint64_t{data[7]} * 4096;
    data += 8;
    size -= 8;

    std::vector<uint8_t> whole, pieces;
    const Split one = {static_cast<uint32_t>(size) + 1, 65536, 0};
    if (!Decode(data, size, one, window, limit, whole)) __builtin_trap();
    if (!Decode(data, size, split, window, limit, pieces)) __builtin_trap();
    if (!qvfuzz::SameOutput(whole, pieces, qvfuzz::kStopAfter)) __builtin_trap();
    return 0;
}
