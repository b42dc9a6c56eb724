// Fuzzes the PPMd decoder. The first bytes choose the split into input pieces and output areas,
// the state block's start, the model's memory (4 KiB to 1 MiB: small models fill, restart
// and cut down often) and the declared size (all ones: unknown, the end mark ends the data);
// the rest is a member's data: its two-byte header (order and restore method; the memory it
// names is replaced by the chosen one) and the coded symbols.
//
// Checked: every call keeps the protocol, the stream always ends (at its size or end mark, or
// damaged), never past its declared size, and the bytes decoded are the same as from one
// whole piece into one large area.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chunked_decoder.h"
#include "ppmd_decoder.h"

namespace {

using qvfuzz::Split;

bool Decode(const uint8_t* stream, size_t size, const Split& split,
            const qv::ppmd::Properties& props, uint64_t outSize, std::vector<uint8_t>& out) {
    qvfuzz::Protocol protocol = {-1, 0, outSize == UINT64_MAX ? SIZE_MAX : outSize};
    protocol.stopAfter = qvfuzz::kStopAfter;
    const auto blockSize = static_cast<size_t>(qv::ppmd::PpmdStateSize(props.memoryBytes));
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockSize + split.misalign]);
    void* state = block.get() + split.misalign;
    qv::ppmd::PpmdInit(state, props, outSize);
    return qvfuzz::DecodeInPieces(
        stream, size, split, protocol,
        [&](const uint8_t* in, uint32_t offset, uint32_t* taken, uint8_t* area, uint32_t* written,
            bool last) {
            const int32_t r = qv::ppmd::PpmdDecode(in, offset, taken, area, 0, written, state,
                                                   last ? 1 : 0);
            return r != 0 ? -1 : 0;
        },
        out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11) return 0;
    Split split;
    split.inPiece = 1 + ((data[0] | data[1] << 8) % 70000);
    split.outArea = 1 + ((data[2] | data[3] << 8) % 70000);
    split.misalign = data[4] & 7;
    if (data[4] & 0x80) split.inPiece = 1;
    const uint32_t memory = (data[5] + 1u) << 12;
    const uint32_t declared = data[6] | data[7] << 8 | data[8] << 16;
    const uint64_t outSize = declared == 0xFFFFFF ? UINT64_MAX : declared;
    qv::ppmd::Properties props;
    (void)qv::ppmd::ReadZipHeader(data + 9, &props);  // PpmdInit brings any fields into range
    props.memoryBytes = memory;
    data += 11;
    size -= 11;

    std::vector<uint8_t> whole, pieces;
    const Split one = {static_cast<uint32_t>(size) + 1, 65536, 0};
    if (!Decode(data, size, one, props, outSize, whole)) __builtin_trap();
    if (!Decode(data, size, split, props, outSize, pieces)) __builtin_trap();
    if (!qvfuzz::SameOutput(whole, pieces, qvfuzz::kStopAfter)) __builtin_trap();
    return 0;
}
