// xz_decoder.cpp - the XZ container around the LZMA2 decoder.
//
// Stream header: FD '7zXZ' 00, two flag bytes (0, check type), their CRC-32. Block: a header
// of (first byte + 1) * 4 bytes (flags, optional compressed and uncompressed sizes, the filter
// chain, zero padding, CRC-32), the data, zero padding to a multiple of four, the check of
// the uncompressed data. Index: a zero byte, the block count, each block's unpadded and
// uncompressed size, padding, CRC-32. Footer: CRC-32, the index size / 4 - 1, the flags
// again, "YZ". Numbers in headers and the index are variable-length: 7 bits a byte, lowest
// first, the high bit set on every byte but the last. Fixed fields are little-endian.
//
// A block's filter chain is LZMA2, optionally after up to three of the delta and x86 (BCJ)
// filters. The header lists the filters in the order the writer applied them, so the reader
// undoes them last to first. A filtered block is decoded through a stage area in the state:
// LZMA2 output lands there, each filter converts what it can (the x86 filter holds back up to
// four bytes until it sees what follows them), and what the first filter has finished is
// delivered.
#include "xz_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "byte_order.h"
#include "decoder_call.h"
#include "lzma_decoder.h"
#include "qvarc32.h"

namespace qv::xz {
namespace {

constexpr uint32_t kMagic = 0x5A587651;  // "QvXZ"
constexpr uint8_t kHeaderMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
constexpr uint64_t kLzma2Filter = 0x21;
constexpr uint64_t kDeltaFilter = 0x03;
constexpr uint64_t kX86Filter = 0x04;
constexpr uint32_t kMaxFilters = 3;  // before LZMA2 (a chain holds at most four)
constexpr uint32_t kStageSize = 16384;
// Check types (0 is none: nothing follows a block).
constexpr uint32_t kCheckCrc32 = 1, kCheckCrc64 = 4, kCheckSha256 = 10;

enum Phase : uint8_t {
    kStreamHeader,
    kBlockFirst,   // the first byte of a block header, or the index's zero
    kBlockHeader,  // the rest of the block header
    kBlockData,
    kBlockPadding,
    kBlockCheck,
    kIndexCount,
    kIndexRecords,
    kIndexPadding,
    kIndexCrc,
    kFooter,
    kDone,
    kFailed,
    kPhaseCount
};

// ---- Checks ---------------------------------------------------------------------------------

// CRC-64 of ECMA-182, bits taken lowest first (polynomial 0xC96C5795D7870F42 reflected).
struct Crc64Table {
    uint64_t v[256];
    constexpr Crc64Table() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint64_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xC96C5795D7870F42ull : c >> 1;
            v[i] = c;
        }
    }
};
constexpr Crc64Table kCrc64;

uint64_t Crc64(const uint8_t* p, size_t n, uint64_t crc) {
    for (size_t i = 0; i < n; ++i) crc = kCrc64.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// SHA-256 (FIPS 180-4).
struct Sha256 {
    uint32_t h[8];
    uint64_t length;  // bytes hashed
    uint8_t block[64];
    uint32_t used;

    void Start() {
        static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::memcpy(h, kInit, sizeof h);
        length = 0;
        used = 0;
    }
    void Add(const uint8_t* p, size_t n) {
        length += n;
        while (n != 0) {
            const size_t take = std::min<size_t>(n, 64 - used);
            std::memcpy(block + used, p, take);
            used += static_cast<uint32_t>(take);
            p += take;
            n -= take;
            if (used == 64) {
                Compress();
                used = 0;
            }
        }
    }
    void Finish(uint8_t out[32]) {
        const uint64_t bits = length * 8;
        const uint8_t one = 0x80;
        Add(&one, 1);
        const uint8_t zero = 0;
        while (used != 56) Add(&zero, 1);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        Add(tail, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    }

private:
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Compress() {
        static constexpr uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | block[4 * i + 1] << 16 |
                   block[4 * i + 2] << 8 | block[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
};

uint32_t CheckSize(uint32_t type) {
    return type == 0 ? 0 : 4u << ((type - 1) / 3);  // 4, 8, 16, 32, 64 bytes by threes
}

uint32_t Crc32(const uint8_t* p, uint32_t n) {
    return ~QvCrc32A(p, n, 0xFFFFFFFFu);
}

// Reads a variable-length number from p[*at..end); false when it is malformed or cut.
bool ReadVli(const uint8_t* p, uint32_t end, uint32_t* at, uint64_t* value) {
    *value = 0;
    for (uint32_t shift = 0; shift < 63; shift += 7) {
        if (*at >= end) return false;
        const uint8_t b = p[(*at)++];
        if (b == 0 && shift != 0) return false;  // not the shortest form
        *value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// The LZMA2 dictionary size a filter property byte names (up to 40).
uint64_t Lzma2Dictionary(uint8_t bits) {
    if (bits == 40) return 0xFFFFFFFFu;
    return uint64_t{2 | (bits & 1u)} << (bits / 2 + 11);
}

// The filters ahead of LZMA2 in a block's chain, in the header's order.
struct Filters {
    uint32_t count;
    uint8_t kind[kMaxFilters];     // kDeltaFilter or kX86Filter
    uint32_t param[kMaxFilters];   // delta: the distance (1 to 256); x86: the start offset
};

// Parses a whole block header (size bytes, its CRC checked by the caller): LZMA2 last, the
// delta and x86 filters before it.
bool ParseBlockHeader(const uint8_t* p, uint32_t size, uint64_t* packed, uint64_t* unpacked,
                      uint64_t* dictionary, Filters* filters) {
    const uint8_t flags = p[1];
    if (flags & 0x3C) return false;
    uint32_t at = 2;
    const uint32_t end = size - 4;
    *packed = *unpacked = UINT64_MAX;
    if ((flags & 0x40) && (!ReadVli(p, end, &at, packed) || *packed == 0)) return false;
    if ((flags & 0x80) && !ReadVli(p, end, &at, unpacked)) return false;
    filters->count = flags & 3;
    for (uint32_t i = 0; i < filters->count; ++i) {
        uint64_t id, propsSize;
        if (!ReadVli(p, end, &at, &id) || !ReadVli(p, end, &at, &propsSize) ||
            propsSize > end - at)
            return false;
        const uint8_t* props = p + at;
        at += static_cast<uint32_t>(propsSize);
        if (id == kDeltaFilter && propsSize == 1) {
            filters->param[i] = props[0] + 1u;
        } else if (id == kX86Filter && (propsSize == 0 || propsSize == 4)) {
            filters->param[i] = propsSize == 4 ? GetLe32(props) : 0;
        } else {
            return false;
        }
        filters->kind[i] = static_cast<uint8_t>(id);
    }
    uint64_t id, propsSize;
    if (!ReadVli(p, end, &at, &id) || !ReadVli(p, end, &at, &propsSize)) return false;
    if (id != kLzma2Filter || propsSize != 1 || at >= end || p[at] > 40) return false;
    *dictionary = Lzma2Dictionary(p[at++]);
    for (; at < end; ++at)
        if (p[at] != 0) return false;
    return true;
}

// The delta filter's decoder: each byte is stored as its difference from the byte `distance`
// places before it (zeros before the start).
struct DeltaState {
    uint8_t history[256];
    uint8_t pos;

    void Decode(uint8_t* p, uint32_t n, uint32_t distance) {
        for (uint32_t i = 0; i < n; ++i) {
            const auto value = static_cast<uint8_t>(p[i] + history[(pos - distance) & 0xFF]);
            history[pos++] = value;
            p[i] = value;
        }
    }
};

// The x86 filter's decoder: the 32-bit operands of E8 (call) and E9 (jmp) opcodes were made
// absolute (the operand plus the position after the instruction) where they looked like
// near targets (top byte 00 or FF); this makes them relative again. Which opcodes were
// converted depends on the bytes seen just before them (an opcode byte inside a recent
// operand is left alone), kept as a small mask of the last positions.
struct X86State {
    uint32_t position;  // the stream position of the next byte (from the start offset)
    uint32_t prevPos;   // the position of the last E8/E9 seen
    uint32_t prevMask;

    static bool NearTop(uint8_t b) { return b == 0 || b == 0xFF; }

    // Converts p[0..n) as far as whole instructions are in view; returns the bytes done.
    uint32_t Decode(uint8_t* p, uint32_t n) {
        static constexpr bool kAllowed[8] = {true, true, true, false, true, false, false, false};
        static constexpr uint32_t kBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};
        if (n < 5) return 0;
        if (position - prevPos > 5) prevPos = position - 5;
        uint32_t at = 0;
        while (at + 5 <= n) {
            const uint8_t op = p[at];
            if (op != 0xE8 && op != 0xE9) {
                ++at;
                continue;
            }
            const uint32_t here = position + at;
            const uint32_t gap = here - prevPos;
            prevPos = here;
            if (gap > 5) {
                prevMask = 0;
            } else {
                for (uint32_t i = 0; i < gap; ++i) prevMask = (prevMask & 0x77) << 1;
            }
            uint8_t top = p[at + 4];
            if (NearTop(top) && kAllowed[(prevMask >> 1) & 7] && (prevMask >> 1) < 0x10) {
                uint32_t value = static_cast<uint32_t>(top) << 24 |
                                 static_cast<uint32_t>(p[at + 3]) << 16 |
                                 static_cast<uint32_t>(p[at + 2]) << 8 | p[at + 1];
                uint32_t target;
                for (;;) {
                    target = value - (here + 5);
                    if (prevMask == 0) break;
                    const uint32_t bit = kBitNumber[prevMask >> 1];
                    if (!NearTop(static_cast<uint8_t>(target >> (24 - bit * 8)))) break;
                    value = target ^ ((1u << (32 - bit * 8)) - 1);
                }
                // Bit 24 of the target decides the whole top byte (00 or FF).
                p[at + 4] = static_cast<uint8_t>(~(((target >> 24) & 1) - 1));
                p[at + 3] = static_cast<uint8_t>(target >> 16);
                p[at + 2] = static_cast<uint8_t>(target >> 8);
                p[at + 1] = static_cast<uint8_t>(target);
                at += 5;
                prevMask = 0;
            } else {
                ++at;
                prevMask |= 1;
                if (NearTop(top)) prevMask |= 0x10;
            }
        }
        position += at;
        return at;
    }
};

struct State {
    uint32_t magic;
    uint8_t phase;
    uint8_t checkType;
    uint8_t streamFlags[2];
    uint32_t checkSize;
    uint32_t need;  // bytes the current fixed-size field has
    uint32_t have;
    uint8_t buf[1024];  // the field being gathered (a block header is at most 1024 bytes)

    uint32_t headerSize;
    uint64_t declaredPacked;    // UINT64_MAX: not in the header
    uint64_t declaredUnpacked;  // likewise
    uint64_t blockPacked;
    uint64_t blockUnpacked;
    uint32_t padding;  // zero bytes after the block's data so far
    uint32_t crc32;
    uint64_t crc64;
    Sha256 sha;

    uint64_t blocks;
    uint64_t sumUnpadded;
    uint64_t sumUnpacked;
    uint64_t records;  // index: records left
    uint64_t vli;      // index: the number being read
    uint32_t vliShift;
    uint8_t recordField;  // index: 0 unpadded size, 1 uncompressed size
    uint64_t recordUnpadded;
    uint64_t indexUnpadded;
    uint64_t indexUnpacked;
    uint64_t indexSize;  // bytes of the index so far
    uint32_t indexCrc;   // running
    uint32_t dictBytes;

    // The current block's filters ahead of LZMA2 and the stage they work in.
    Filters filters;
    DeltaState delta[kMaxFilters];
    X86State x86[kMaxFilters];
    uint32_t filtered[kMaxFilters];  // stage bytes each filter has converted
    uint32_t stageStart;             // the first stage byte not yet delivered
    uint32_t stageEnd;               // the end of the LZMA2 output in the stage
    bool lzma2Ended;
    bool lzma2Failed;  // damaged: what the filters finish before the damage still goes out
    uint8_t stage[kStageSize];
    // Followed by the LZMA2 decoder's block.
};

constexpr size_t Lzma2Offset() {
    return (sizeof(State) + 15) & ~size_t{15};
}

State* StateIn(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (address + alignof(State) - 1) & ~(alignof(State) - 1);
    return reinterpret_cast<State*>(aligned);
}

enum class Stop { kGo, kNeedInput, kFull, kEnd, kBad };

class Decoder {
public:
    Decoder(State& s, const uint8_t* in, uint32_t inCount, uint8_t* out, uint32_t outSpace,
            bool final)
        : s_(s),
          inStart_(in),
          in_(in),
          inEnd_(in + inCount),
          outStart_(out),
          out_(out),
          outEnd_(out + outSpace),
          final_(final) {}

    int32_t Run(uint32_t& taken, uint32_t& written) {
        Stop stop = Stop::kGo;
        while (stop == Stop::kGo) stop = Step();
        taken = static_cast<uint32_t>(in_ - inStart_);
        written = static_cast<uint32_t>(out_ - outStart_);
        if (stop == Stop::kEnd) return 1;
        if (stop == Stop::kBad) return -1;
        return 0;
    }

private:
    Stop Fail() {
        s_.phase = kFailed;
        return Stop::kBad;
    }
    Stop Short() { return final_ ? Fail() : Stop::kNeedInput; }

    void Expect(Phase phase, uint32_t bytes) {
        s_.phase = phase;
        s_.need = bytes;
        s_.have = 0;
    }
    // Gathers the current field; false while it is not whole.
    bool Gather() {
        const uint32_t n =
            std::min<uint32_t>(s_.need - s_.have, static_cast<uint32_t>(inEnd_ - in_));
        if (n != 0) std::memcpy(s_.buf + s_.have, in_, n);
        in_ += n;
        s_.have += n;
        return s_.have == s_.need;
    }
    // One byte of the index, counted into its size and CRC; false when none is left.
    bool IndexByte(uint8_t* b) {
        if (in_ == inEnd_) return false;
        *b = *in_++;
        s_.indexCrc = QvCrc32A(b, 1, s_.indexCrc);
        ++s_.indexSize;
        return true;
    }

    Stop Step() {
        switch (s_.phase) {
            case kStreamHeader: {
                if (!Gather()) return Short();
                const uint8_t* p = s_.buf;
                if (std::memcmp(p, kHeaderMagic, 6) != 0 || p[6] != 0 || (p[7] & 0xF0) != 0 ||
                    Crc32(p + 6, 2) != GetLe32(p + 8))
                    return Fail();
                s_.streamFlags[0] = p[6];
                s_.streamFlags[1] = p[7];
                s_.checkType = p[7] & 0x0F;
                s_.checkSize = CheckSize(s_.checkType);
                Expect(kBlockFirst, 1);
                return Stop::kGo;
            }
            case kBlockFirst:
                if (!Gather()) return Short();
                if (s_.buf[0] == 0) {  // the index
                    s_.indexCrc = QvCrc32A(s_.buf, 1, 0xFFFFFFFFu);
                    s_.indexSize = 1;
                    s_.vli = 0;
                    s_.vliShift = 0;
                    s_.phase = kIndexCount;
                    return Stop::kGo;
                }
                s_.headerSize = (s_.buf[0] + 1u) * 4;
                s_.phase = kBlockHeader;
                s_.need = s_.headerSize;
                return Stop::kGo;
            case kBlockHeader:
                return BlockHeader();
            case kBlockData:
                return BlockData();
            case kBlockPadding:
                while ((s_.blockPacked + s_.padding) % 4 != 0) {
                    if (in_ == inEnd_) return Short();
                    if (*in_++ != 0) return Fail();
                    ++s_.padding;
                }
                Expect(kBlockCheck, s_.checkSize);
                return Stop::kGo;
            case kBlockCheck:
                return BlockCheck();
            case kIndexCount:
            case kIndexRecords:
                return Index();
            case kIndexPadding: {
                while (s_.indexSize % 4 != 0) {
                    uint8_t b;
                    if (!IndexByte(&b)) return Short();
                    if (b != 0) return Fail();
                }
                Expect(kIndexCrc, 4);
                return Stop::kGo;
            }
            case kIndexCrc:
                if (!Gather()) return Short();
                if (GetLe32(s_.buf) != ~s_.indexCrc) return Fail();
                s_.indexSize += 4;
                Expect(kFooter, 12);
                return Stop::kGo;
            case kFooter: {
                if (!Gather()) return Short();
                const uint8_t* p = s_.buf;
                if (Crc32(p + 4, 6) != GetLe32(p) ||
                    (uint64_t{GetLe32(p + 4)} + 1) * 4 != s_.indexSize ||
                    p[8] != s_.streamFlags[0] || p[9] != s_.streamFlags[1] || p[10] != 'Y' ||
                    p[11] != 'Z')
                    return Fail();
                s_.phase = kDone;
                return Stop::kEnd;
            }
            case kDone:
                return Stop::kEnd;
            default:
                return Stop::kBad;
        }
    }

    Stop BlockHeader() {
        if (!Gather()) return Short();
        const uint32_t size = s_.headerSize;
        uint64_t dictionary = 0;
        if (Crc32(s_.buf, size - 4) != GetLe32(s_.buf + size - 4) ||
            !ParseBlockHeader(s_.buf, size, &s_.declaredPacked, &s_.declaredUnpacked, &dictionary,
                              &s_.filters))
            return Fail();
        for (uint32_t i = 0; i < s_.filters.count; ++i) {
            std::memset(&s_.delta[i], 0, sizeof s_.delta[i]);
            s_.x86[i].position = s_.filters.param[i];
            s_.x86[i].prevPos = s_.filters.param[i] - 5;
            s_.x86[i].prevMask = 0;
            s_.filtered[i] = 0;
        }
        s_.stageStart = s_.stageEnd = 0;
        s_.lzma2Ended = false;
        s_.lzma2Failed = false;
        lzma::Lzma2Init(reinterpret_cast<uint8_t*>(&s_) + Lzma2Offset(), s_.dictBytes);
        s_.blockPacked = 0;
        s_.blockUnpacked = 0;
        s_.padding = 0;
        s_.crc32 = 0xFFFFFFFFu;
        s_.crc64 = ~uint64_t{0};
        s_.sha.Start();
        s_.phase = kBlockData;
        return Stop::kGo;
    }

    // Adds delivered bytes to the block's check.
    void Check(const uint8_t* p, uint32_t n) {
        switch (s_.checkType) {
            case kCheckCrc32:
                s_.crc32 = QvCrc32A(p, n, s_.crc32);
                break;
            case kCheckCrc64:
                s_.crc64 = Crc64(p, n, s_.crc64);
                break;
            case kCheckSha256:
                s_.sha.Add(p, n);
                break;
            default:
                break;
        }
    }

    // The block's end: its sizes must be those its header declares.
    Stop BlockEnd() {
        if ((s_.declaredPacked != UINT64_MAX && s_.blockPacked != s_.declaredPacked) ||
            (s_.declaredUnpacked != UINT64_MAX && s_.blockUnpacked != s_.declaredUnpacked))
            return Fail();
        s_.phase = kBlockPadding;
        return Stop::kGo;
    }

    // Runs the filters, last to first, over what the one after each has finished; at the
    // LZMA2 data's end each converts all it has (the x86 filter's last bytes stay as they are).
    void RunFilters() {
        const uint32_t count = s_.filters.count;
        for (uint32_t j = count; j-- > 0;) {
            const uint32_t limit = j + 1 == count ? s_.stageEnd : s_.filtered[j + 1];
            const uint32_t from = s_.filtered[j];
            uint8_t* p = s_.stage + from;
            if (s_.filters.kind[j] == kDeltaFilter) {
                s_.delta[j].Decode(p, limit - from, s_.filters.param[j]);
                s_.filtered[j] = limit;
            } else {
                s_.filtered[j] = from + s_.x86[j].Decode(p, limit - from);
                if (s_.lzma2Ended) s_.filtered[j] = limit;
            }
        }
    }

    Stop BlockDataFiltered() {
        for (;;) {
            // Deliver what the first filter has finished.
            const uint32_t ready = s_.filtered[0] - s_.stageStart;
            if (ready != 0) {
                const uint32_t n = std::min<uint32_t>(ready, static_cast<uint32_t>(outEnd_ - out_));
                std::memcpy(out_, s_.stage + s_.stageStart, n);
                Check(out_, n);
                out_ += n;
                s_.stageStart += n;
                s_.blockUnpacked += n;
            }
            if (s_.lzma2Ended && s_.stageStart == s_.stageEnd) return BlockEnd();
            if (s_.lzma2Failed && s_.stageStart == s_.filtered[0]) return Fail();
            if (out_ == outEnd_) return Stop::kFull;
            // Everything finished is out: the stage holds at most a few bytes held back.
            const uint32_t shift = s_.stageStart;
            if (shift != 0) {
                std::memmove(s_.stage, s_.stage + shift, s_.stageEnd - shift);
                s_.stageStart = 0;
                s_.stageEnd -= shift;
                for (uint32_t j = 0; j < s_.filters.count; ++j) s_.filtered[j] -= shift;
            }
            uint32_t taken = static_cast<uint32_t>(inEnd_ - in_);
            uint32_t written = kStageSize - s_.stageEnd;
            if (s_.declaredPacked != UINT64_MAX) {
                if (s_.blockPacked > s_.declaredPacked) return Fail();
                taken = static_cast<uint32_t>(
                    std::min<uint64_t>(taken, s_.declaredPacked - s_.blockPacked));
            }
            const bool final = final_ || taken < static_cast<uint32_t>(inEnd_ - in_);
            const int32_t r = lzma::Lzma2Decode(in_, 0, &taken, s_.stage + s_.stageEnd, 0,
                                                &written,
                                                reinterpret_cast<uint8_t*>(&s_) + Lzma2Offset(),
                                                final ? 1 : 0);
            in_ += taken;
            s_.blockPacked += taken;
            s_.stageEnd += written;
            // Whatever the output areas, the same bytes come out before damage is reported.
            if (r < 0) s_.lzma2Failed = true;
            if (r == 1) s_.lzma2Ended = true;
            RunFilters();
            if (r == 0 && taken == 0 && written == 0) return Short();
        }
    }

    Stop BlockData() {
        if (s_.filters.count != 0) return BlockDataFiltered();
        uint32_t taken = static_cast<uint32_t>(inEnd_ - in_);
        uint32_t written = static_cast<uint32_t>(outEnd_ - out_);
        // Bytes past a declared compressed size are not the block's.
        if (s_.declaredPacked != UINT64_MAX) {
            if (s_.blockPacked > s_.declaredPacked) return Fail();
            taken = static_cast<uint32_t>(
                std::min<uint64_t>(taken, s_.declaredPacked - s_.blockPacked));
        }
        const bool final = final_ || taken < static_cast<uint32_t>(inEnd_ - in_);
        const int32_t r =
            lzma::Lzma2Decode(in_, 0, &taken, out_, 0, &written,
                              reinterpret_cast<uint8_t*>(&s_) + Lzma2Offset(), final ? 1 : 0);
        Check(out_, written);
        in_ += taken;
        out_ += written;
        s_.blockPacked += taken;
        s_.blockUnpacked += written;
        if (r < 0) return Fail();
        if (r == 0) return out_ == outEnd_ ? Stop::kFull : Short();
        return BlockEnd();
    }

    Stop BlockCheck() {
        if (!Gather()) return Short();
        const uint8_t* p = s_.buf;
        bool ok = true;
        if (s_.checkType == kCheckCrc32) {
            ok = GetLe32(p) == ~s_.crc32;
        } else if (s_.checkType == kCheckCrc64) {
            const uint64_t v = GetLe64(p);
            ok = v == ~s_.crc64;
        } else if (s_.checkType == kCheckSha256) {
            uint8_t digest[32];
            s_.sha.Finish(digest);
            ok = std::memcmp(digest, p, 32) == 0;
        }
        if (!ok) return Fail();
        // The index lists each block's size without its padding.
        ++s_.blocks;
        s_.sumUnpadded += s_.headerSize + s_.blockPacked + s_.checkSize;
        s_.sumUnpacked += s_.blockUnpacked;
        Expect(kBlockFirst, 1);
        return Stop::kGo;
    }

    // The index: the record count, then two numbers a record; their sums must be the
    // blocks'.
    Stop Index() {
        for (;;) {
            uint8_t b;
            if (!IndexByte(&b)) return Short();
            if ((b == 0 && s_.vliShift != 0) || s_.vliShift >= 63) return Fail();
            s_.vli |= static_cast<uint64_t>(b & 0x7F) << s_.vliShift;
            if (b & 0x80) {
                s_.vliShift += 7;
                continue;
            }
            const uint64_t value = s_.vli;
            s_.vli = 0;
            s_.vliShift = 0;
            if (s_.phase == kIndexCount) {
                if (value != s_.blocks) return Fail();
                s_.records = value;
                s_.recordField = 0;
                s_.phase = kIndexRecords;
            } else if (s_.recordField == 0) {
                s_.indexUnpadded += value;
                s_.recordField = 1;
            } else {
                s_.indexUnpacked += value;
                s_.recordField = 0;
                --s_.records;
            }
            if (s_.phase == kIndexRecords && s_.records == 0 && s_.recordField == 0) {
                if (s_.indexUnpadded != s_.sumUnpadded || s_.indexUnpacked != s_.sumUnpacked)
                    return Fail();
                s_.phase = kIndexPadding;
                return Stop::kGo;
            }
        }
    }

    State& s_;
    const uint8_t* const inStart_;
    const uint8_t* in_;
    const uint8_t* const inEnd_;
    uint8_t* const outStart_;
    uint8_t* out_;
    uint8_t* const outEnd_;
    const bool final_;
};

bool Plausible(const State& s) {
    return s.magic == kMagic && s.phase < kPhaseCount && s.need <= sizeof s.buf &&
           s.have <= s.need && s.headerSize <= sizeof s.buf && s.checkSize <= 64 &&
           s.sha.used < 64 && s.vliShift <= 63 && s.dictBytes != 0 &&
           s.filters.count <= kMaxFilters && s.stageStart <= s.stageEnd &&
           s.stageEnd <= kStageSize;
}

}  // namespace

uint64_t XzStateSize(uint32_t dictionaryBytes) {
    return Lzma2Offset() + lzma::Lzma2StateSize(dictionaryBytes) + alignof(State) - 1;
}

void XzInit(void* state, uint32_t dictionaryBytes) {
    if (state == nullptr) return;
    State* s = StateIn(state);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->magic = kMagic;
    s->dictBytes = dictionaryBytes != 0 ? dictionaryBytes : 1;
    s->phase = kStreamHeader;
    s->need = 12;
}

int32_t XzDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
                 uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t final) {
    CallArea a;
    if (!OpenCall(input, inputOffset, inputCount, output, outputOffset, outputCount, final, &a) ||
        state == nullptr)
        return -1;
    State& s = *StateIn(state);
    if (!Plausible(s) || s.phase == kFailed) return -1;
    Decoder decoder(s, a.in, a.inAvailable, a.out, a.outSpace, a.final);
    return decoder.Run(*inputCount, *outputCount);
}

uint64_t XzFirstDictionary(const uint8_t* stream, uint32_t count) {
    if (count < 13 || std::memcmp(stream, kHeaderMagic, 6) != 0 || stream[12] == 0) return 0;
    const uint32_t size = (stream[12] + 1u) * 4;
    if (count < 12 + size) return 0;
    uint64_t packed, unpacked, dictionary;
    Filters filters;
    if (!ParseBlockHeader(stream + 12, size, &packed, &unpacked, &dictionary, &filters)) return 0;
    return dictionary;
}

}  // namespace qv::xz
