// bzip2_decoder.cpp - the bzip2 decoder: a state machine over the stream's fields, each small
// enough to be decoded from the bit buffer at once, so any call can stop between two of them.
//
// A stream: "BZh" and the level (block size in 100,000s); blocks, each a 48-bit mark, the CRC
// of its bytes and its coded data; a 48-bit end mark and the CRC of all blocks. All fields are
// read most significant bit first. A block's data: a randomised flag, the origin pointer of
// the transform, which byte values occur (16 bits, then 16 for each set bit), the number of
// Huffman tables (2 to 6) and of selectors (one per 50 symbols, each the unary move-to-front
// index of its table), every table's code lengths as deltas, then the symbols: RUNA and RUNB
// (the bijective base-2 digits of a run of the front byte), move-to-front positions, and the
// end of block.
#include "bzip2_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "decoder_call.h"

namespace qv::bzip2 {

const uint16_t kRandomGaps[512] = {
    619, 720, 127, 481, 931, 816, 813, 233, 566, 247, 985, 724, 205, 454, 863, 491, 741, 242, 949,
    214, 733, 859, 335, 708, 621, 574, 73,  654, 730, 472, 419, 436, 278, 496, 867, 210, 399, 680,
    480, 51,  878, 465, 811, 169, 869, 675, 611, 697, 867, 561, 862, 687, 507, 283, 482, 129, 807,
    591, 733, 623, 150, 238, 59,  379, 684, 877, 625, 169, 643, 105, 170, 607, 520, 932, 727, 476,
    693, 425, 174, 647, 73,  122, 335, 530, 442, 853, 695, 249, 445, 515, 909, 545, 703, 919, 874,
    474, 882, 500, 594, 612, 641, 801, 220, 162, 819, 984, 589, 513, 495, 799, 161, 604, 958, 533,
    221, 400, 386, 867, 600, 782, 382, 596, 414, 171, 516, 375, 682, 485, 911, 276, 98,  553, 163,
    354, 666, 933, 424, 341, 533, 870, 227, 730, 475, 186, 263, 647, 537, 686, 600, 224, 469, 68,
    770, 919, 190, 373, 294, 822, 808, 206, 184, 943, 795, 384, 383, 461, 404, 758, 839, 887, 715,
    67,  618, 276, 204, 918, 873, 777, 604, 560, 951, 160, 578, 722, 79,  804, 96,  409, 713, 940,
    652, 934, 970, 447, 318, 353, 859, 672, 112, 785, 645, 863, 803, 350, 139, 93,  354, 99,  820,
    908, 609, 772, 154, 274, 580, 184, 79,  626, 630, 742, 653, 282, 762, 623, 680, 81,  927, 626,
    789, 125, 411, 521, 938, 300, 821, 78,  343, 175, 128, 250, 170, 774, 972, 275, 999, 639, 495,
    78,  352, 126, 857, 956, 358, 619, 580, 124, 737, 594, 701, 612, 669, 112, 134, 694, 363, 992,
    809, 743, 168, 974, 944, 375, 748, 52,  600, 747, 642, 182, 862, 81,  344, 805, 988, 739, 511,
    655, 814, 334, 249, 515, 897, 955, 664, 981, 649, 113, 974, 459, 893, 228, 433, 837, 553, 268,
    926, 240, 102, 654, 459, 51,  686, 754, 806, 760, 493, 403, 415, 394, 687, 700, 946, 670, 656,
    610, 738, 392, 760, 799, 887, 653, 978, 321, 576, 617, 626, 502, 894, 679, 243, 440, 680, 879,
    194, 572, 640, 724, 926, 56,  204, 700, 707, 151, 457, 449, 797, 195, 791, 558, 945, 679, 297,
    59,  87,  824, 713, 663, 412, 693, 342, 606, 134, 108, 571, 364, 631, 212, 174, 643, 304, 329,
    343, 97,  430, 751, 497, 314, 983, 374, 822, 928, 140, 206, 73,  263, 980, 736, 876, 478, 430,
    305, 170, 514, 364, 692, 829, 82,  855, 953, 676, 246, 369, 970, 294, 750, 807, 827, 150, 790,
    288, 923, 804, 378, 215, 828, 592, 281, 565, 555, 710, 82,  896, 831, 547, 261, 524, 462, 293,
    465, 502, 56,  661, 821, 976, 991, 658, 869, 905, 758, 745, 193, 768, 550, 608, 933, 378, 286,
    215, 979, 792, 961, 61,  688, 793, 644, 986, 403, 106, 366, 905, 644, 372, 567, 466, 434, 645,
    210, 389, 550, 919, 135, 780, 773, 635, 389, 707, 100, 626, 958, 165, 504, 920, 176, 193, 713,
    857, 265, 203, 50,  668, 108, 645, 990, 626, 197, 510, 357, 358, 850, 858, 364, 936, 638,
};

namespace {

constexpr uint32_t kMagic = 0x5A427651;  // "QvBZ"
constexpr uint64_t kBlockSignature = 0x314159265359;
constexpr uint64_t kEndSignature = 0x177245385090;

constexpr uint32_t kMaxGroups = 6;
constexpr uint32_t kMaxAlphabet = 258;  // RUNA, RUNB, 255 positions, end of block
constexpr uint32_t kGroupSize = 50;     // symbols coded with one selector's table
constexpr uint32_t kMaxCodeLength = 20;
// Selectors kept: more than a largest block can use are read and ignored.
constexpr uint32_t kMaxSelectors = 18002;
constexpr uint32_t kRootBits = 10;

enum Phase : uint8_t {
    kStreamHeader,  // "BZh" and the level
    kBlockMark,     // block or end mark
    kBlockCrc,      // the block's CRC
    kStreamCrc,     // the combined CRC after the end mark
    kOrigin,        // randomised flag and origin pointer
    kMapHigh,       // which groups of 16 byte values occur
    kMapLow,        // which values of each such group
    kTableCounts,   // number of tables and of selectors
    kSelectors,     // the selectors, unary
    kLengthStart,   // a table's first code length
    kLengths,       // its length deltas
    kSymbols,       // the coded data
    kOutput,        // the block's bytes handed out
    kDone,
    kFailed,
    kPhaseCount
};

// One Huffman table. Codes of up to kRootBits bits are looked up directly (symbol << 5 |
// length, 0 where no such code starts); longer ones are found from the canonical counts.
struct Table {
    uint16_t fast[1u << kRootBits];
    uint32_t first[kMaxCodeLength + 1];   // the first code of each length
    uint16_t count[kMaxCodeLength + 1];   // codes of each length
    uint16_t offset[kMaxCodeLength + 1];  // where each length's symbols start in `sorted`
    uint16_t sorted[kMaxAlphabet];        // symbols by code length, then value
    uint32_t maxLength;
};

struct State {
    uint32_t magic;
    uint8_t phase;
    uint8_t randomised;
    uint8_t sameCount;  // output: equal bytes in a row so far (4: the next is a run count)
    uint8_t prevByte;   // output: the last byte of the transform's output
    uint8_t outChar;    // output: the byte being repeated
    uint8_t mtfGroups[kMaxGroups];
    uint8_t lengthGroup;  // the table whose lengths are being read

    uint64_t bits;  // bit buffer, next bit highest of the low bitCount bits
    uint32_t bitCount;

    uint32_t blockMax;  // the level's block size
    uint32_t storedCrc;
    uint32_t combinedCrc;
    uint32_t blockCrc;  // running CRC of the block's output
    uint32_t origin;
    uint32_t mapHigh;
    uint32_t mapIndex;  // kMapLow: the next group of 16 to read
    uint32_t inUse;     // byte values that occur
    uint32_t alphabet;  // inUse + 2
    uint32_t groups;
    uint32_t selectors;  // selectors in the stream
    uint32_t selIndex;   // selectors read (kSelectors), or used (kSymbols)
    uint32_t unary;      // kSelectors: one bits of the current selector so far
    uint32_t symIndex;   // kLengths: the symbol whose length is being read
    uint32_t curLength;  // kLengths: the running length

    // kSymbols
    uint32_t groupLeft;  // symbols left for the current selector's table
    uint32_t table;      // the current table
    uint32_t run;        // the run being summed up from RUNA and RUNB
    uint32_t runWeight;  // the weight of the next RUNA or RUNB digit
    uint32_t blockSize;  // bytes of transform output so far
    uint8_t mtf[256];
    uint8_t values[256];  // byte value of each move-to-front index
    uint32_t counts[256];

    // kOutput
    uint32_t pos;       // where the transform's inverse stands
    uint32_t used;      // bytes of the block taken from it
    uint32_t outRun;    // repeats of outChar still to hand out
    uint32_t randLeft;  // randomised: bytes up to the next flipped one
    uint32_t randIndex;

    uint8_t lengths[kMaxGroups][kMaxAlphabet];
    uint8_t selectorList[kMaxSelectors];
    Table tables[kMaxGroups];
    // The block: transform output in the low 8 bits, then the inverse's links above them.
    uint32_t tt[kMaxBlockSize];
};

// CRC-32 as bzip2 computes it: polynomial 0x04C11DB7, most significant bit first.
struct CrcTable {
    uint32_t v[256];
    constexpr CrcTable() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            v[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

inline uint32_t CrcByte(uint32_t crc, uint8_t b) {
    return (crc << 8) ^ kCrc.v[(crc >> 24) ^ b];
}

// Builds the table for `lengths` (1 to 20 each). False when the lengths over-fill the code
// space; an incomplete code is accepted and its unused patterns are errors when met.
bool BuildTable(const uint8_t* lengths, uint32_t alphabet, Table& t) {
    std::memset(t.count, 0, sizeof t.count);
    for (uint32_t i = 0; i < alphabet; ++i) ++t.count[lengths[i]];
    uint32_t space = 0, code = 0, index = 0;
    t.maxLength = 0;
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
        space += static_cast<uint32_t>(t.count[len]) << (kMaxCodeLength - len);
        t.first[len] = code;
        t.offset[len] = static_cast<uint16_t>(index);
        index += t.count[len];
        code = (code + t.count[len]) << 1;
        if (t.count[len] != 0) t.maxLength = len;
    }
    if (space > (1u << kMaxCodeLength)) return false;
    uint16_t next[kMaxCodeLength + 1];
    std::memcpy(next, t.offset, sizeof next);
    for (uint32_t i = 0; i < alphabet; ++i) t.sorted[next[lengths[i]]++] = static_cast<uint16_t>(i);
    std::memset(t.fast, 0, sizeof t.fast);
    for (uint32_t len = 1; len <= kRootBits && len <= t.maxLength; ++len) {
        for (uint32_t k = 0; k < t.count[len]; ++k) {
            const uint32_t symbol = t.sorted[t.offset[len] + k];
            const uint32_t start = (t.first[len] + k) << (kRootBits - len);
            const auto entry = static_cast<uint16_t>(symbol << 5 | len);
            for (uint32_t j = 0; j < (1u << (kRootBits - len)); ++j) t.fast[start + j] = entry;
        }
    }
    return true;
}

// The symbol whose code starts the 20 bits of `window`, and its length; length 0 when no code
// does.
inline uint32_t DecodeSymbol(const Table& t, uint32_t window, uint32_t& length) {
    const uint32_t entry = t.fast[window >> (kMaxCodeLength - kRootBits)];
    if (entry != 0) {
        length = entry & 31;
        return entry >> 5;
    }
    for (uint32_t len = kRootBits + 1; len <= t.maxLength; ++len) {
        const uint32_t code = window >> (kMaxCodeLength - len);
        if (code - t.first[len] < t.count[len]) {
            length = len;
            return t.sorted[t.offset[len] + code - t.first[len]];
        }
    }
    length = 0;
    return 0;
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
    // Makes n bits (at most 56) available; false when the input runs out first.
    bool Need(uint32_t n) {
        while (s_.bitCount < n) {
            if (in_ == inEnd_) return false;
            s_.bits = s_.bits << 8 | *in_++;
            s_.bitCount += 8;
        }
        return true;
    }
    uint32_t Peek(uint32_t n) const {
        return static_cast<uint32_t>((s_.bits >> (s_.bitCount - n)) & ((uint64_t{1} << n) - 1));
    }
    uint32_t Take(uint32_t n) {
        const uint32_t v = Peek(n);
        s_.bitCount -= n;
        return v;
    }
    // What a unit that lacks bits ends with: more input, or damage when none will come.
    Stop Short() const { return final_ ? Fail() : Stop::kNeedInput; }
    Stop Fail() const {
        s_.phase = kFailed;
        return Stop::kBad;
    }

    Stop Step() {
        switch (s_.phase) {
            case kStreamHeader: {
                if (!Need(32)) return Short();
                const uint32_t v = Take(32);
                const uint32_t level = (v & 0xFF) - '0';
                if ((v >> 8) != 0x425A68 || level < 1 || level > 9) return Fail();  // "BZh"
                s_.blockMax = level * 100000;
                s_.phase = kBlockMark;
                return Stop::kGo;
            }
            case kBlockMark: {
                if (!Need(48)) return Short();
                const uint64_t mark = (uint64_t{Take(24)} << 24) | Take(24);
                if (mark == kBlockSignature) {
                    s_.phase = kBlockCrc;
                } else if (mark == kEndSignature) {
                    s_.phase = kStreamCrc;
                } else {
                    return Fail();
                }
                return Stop::kGo;
            }
            case kBlockCrc:
                if (!Need(32)) return Short();
                s_.storedCrc = Take(32);
                s_.phase = kOrigin;
                return Stop::kGo;
            case kStreamCrc:
                if (!Need(32)) return Short();
                if (Take(32) != s_.combinedCrc) return Fail();
                s_.phase = kDone;
                return Stop::kEnd;
            case kOrigin:
                if (!Need(25)) return Short();
                s_.randomised = static_cast<uint8_t>(Take(1));
                s_.origin = Take(24);
                s_.phase = kMapHigh;
                return Stop::kGo;
            case kMapHigh:
                if (!Need(16)) return Short();
                s_.mapHigh = Take(16);
                s_.mapIndex = 0;
                s_.inUse = 0;
                s_.phase = kMapLow;
                return Stop::kGo;
            case kMapLow:
                return MapLow();
            case kTableCounts: {
                if (!Need(18)) return Short();
                s_.groups = Take(3);
                s_.selectors = Take(15);
                if (s_.groups < 2 || s_.groups > kMaxGroups || s_.selectors == 0) return Fail();
                for (uint32_t i = 0; i < kMaxGroups; ++i) s_.mtfGroups[i] = static_cast<uint8_t>(i);
                s_.selIndex = 0;
                s_.unary = 0;
                s_.phase = kSelectors;
                return Stop::kGo;
            }
            case kSelectors:
                return Selectors();
            case kLengthStart:
                if (!Need(5)) return Short();
                s_.curLength = Take(5);
                s_.symIndex = 0;
                s_.phase = kLengths;
                return Stop::kGo;
            case kLengths:
                return Lengths();
            case kSymbols:
                return Symbols();
            case kOutput:
                return Output();
            case kDone:
                return Stop::kEnd;
            default:
                return Stop::kBad;
        }
    }

    Stop MapLow() {
        while (s_.mapIndex < 16) {
            const uint32_t group = s_.mapIndex;
            if (s_.mapHigh & (0x8000u >> group)) {
                if (!Need(16)) return Short();
                const uint32_t low = Take(16);
                for (uint32_t j = 0; j < 16; ++j)
                    if (low & (0x8000u >> j))
                        s_.values[s_.inUse++] = static_cast<uint8_t>(group * 16 + j);
            }
            ++s_.mapIndex;
        }
        if (s_.inUse == 0) return Fail();
        s_.alphabet = s_.inUse + 2;
        s_.phase = kTableCounts;
        return Stop::kGo;
    }

    Stop Selectors() {
        while (s_.selIndex < s_.selectors) {
            // A selector: as many one bits as its table's move-to-front index, then a zero.
            for (;;) {
                if (!Need(1)) return Short();
                if (Take(1) == 0) break;
                if (++s_.unary >= s_.groups) return Fail();
            }
            const uint32_t j = s_.unary;
            const uint8_t table = s_.mtfGroups[j];
            std::memmove(s_.mtfGroups + 1, s_.mtfGroups, j);
            s_.mtfGroups[0] = table;
            if (s_.selIndex < kMaxSelectors) s_.selectorList[s_.selIndex] = table;
            ++s_.selIndex;
            s_.unary = 0;
        }
        if (s_.selectors > kMaxSelectors) s_.selectors = kMaxSelectors;
        s_.lengthGroup = 0;
        s_.phase = kLengthStart;
        return Stop::kGo;
    }

    Stop Lengths() {
        uint8_t* const lengths = s_.lengths[s_.lengthGroup];
        while (s_.symIndex < s_.alphabet) {
            // Each length: the previous one adjusted by "1 0" (+1) and "1 1" (-1) pairs until
            // a 0 bit; it stays within 1 to 20 all along.
            for (;;) {
                if (s_.curLength < 1 || s_.curLength > kMaxCodeLength) return Fail();
                if (!Need(1)) return Short();
                if (Peek(1) == 0) {
                    Take(1);
                    break;
                }
                if (!Need(2)) return Short();
                s_.curLength += (Take(2) & 1) ? -1 : 1;
            }
            lengths[s_.symIndex++] = static_cast<uint8_t>(s_.curLength);
        }
        if (!BuildTable(lengths, s_.alphabet, s_.tables[s_.lengthGroup])) return Fail();
        if (++s_.lengthGroup < s_.groups) {
            s_.phase = kLengthStart;
            return Stop::kGo;
        }
        StartSymbols();
        return Stop::kGo;
    }

    void StartSymbols() {
        for (uint32_t i = 0; i < 256; ++i) s_.mtf[i] = static_cast<uint8_t>(i);
        std::memset(s_.counts, 0, sizeof s_.counts);
        s_.selIndex = 0;
        s_.groupLeft = 0;
        s_.run = 0;
        s_.runWeight = 1;
        s_.blockSize = 0;
        s_.used = 0;
        s_.pos = 0;
        s_.phase = kSymbols;
    }

    // Ends a run of the front byte summed from RUNA and RUNB digits.
    bool FlushRun() {
        if (s_.run == 0) return true;
        if (s_.run > s_.blockMax - s_.blockSize) return false;
        const uint8_t b = s_.values[s_.mtf[0]];
        s_.counts[b] += s_.run;
        uint32_t* tt = s_.tt + s_.blockSize;
        for (uint32_t i = 0; i < s_.run; ++i) tt[i] = b;
        s_.blockSize += s_.run;
        s_.run = 0;
        s_.runWeight = 1;
        return true;
    }

    // The coded data, symbol by symbol, until the end of block; then the transform's inverse.
    Stop Symbols() {
        const uint32_t endOfBlock = s_.inUse + 1;
        uint64_t bits = s_.bits;
        uint32_t count = s_.bitCount;
        const uint8_t* in = in_;
        Stop stop = Stop::kGo;
        for (;;) {
            if (s_.groupLeft == 0) {
                if (s_.selIndex >= s_.selectors) {
                    stop = Fail();
                    break;
                }
                s_.table = s_.selectorList[s_.selIndex++];
                s_.groupLeft = kGroupSize;
            }
            if (count < kMaxCodeLength) {
                while (count <= 56 && in != inEnd_) {
                    bits = bits << 8 | *in++;
                    count += 8;
                }
            }
            const uint32_t window =
                count >= kMaxCodeLength
                    ? static_cast<uint32_t>(bits >> (count - kMaxCodeLength)) & 0xFFFFF
                    : static_cast<uint32_t>(bits << (kMaxCodeLength - count)) & 0xFFFFF;
            uint32_t length;
            const uint32_t symbol = DecodeSymbol(s_.tables[s_.table], window, length);
            if (length == 0 || length > count) {
                // With fewer than 20 bits in hand the input is used up.
                stop = count >= kMaxCodeLength ? Fail() : Short();
                break;
            }
            count -= length;
            --s_.groupLeft;
            if (symbol <= 1) {
                // RUNA adds the digit's weight, RUNB twice that; the next digit weighs double.
                if (s_.runWeight > kMaxBlockSize) {
                    stop = Fail();
                    break;
                }
                s_.run += s_.runWeight << symbol;
                s_.runWeight <<= 1;
                continue;
            }
            if (!FlushRun()) {
                stop = Fail();
                break;
            }
            if (symbol == endOfBlock) {
                stop = FinishBlock();
                break;
            }
            if (s_.blockSize >= s_.blockMax) {
                stop = Fail();
                break;
            }
            // Move-to-front position symbol - 1.
            uint8_t* const mtf = s_.mtf;
            const uint32_t j = symbol - 1;
            const uint8_t v = mtf[j];
            if (j < 16) {
                for (uint32_t k = j; k > 0; --k) mtf[k] = mtf[k - 1];
            } else {
                std::memmove(mtf + 1, mtf, j);
            }
            mtf[0] = v;
            const uint8_t b = s_.values[v];
            ++s_.counts[b];
            s_.tt[s_.blockSize++] = b;
        }
        s_.bits = bits;
        s_.bitCount = count;
        in_ = in;
        return stop;
    }

    // Links each byte of the transform's output to the next byte of the original order.
    Stop FinishBlock() {
        if (s_.origin >= s_.blockSize) return Fail();
        uint32_t next[256];
        for (uint32_t b = 0, sum = 0; b < 256; ++b) {
            next[b] = sum;
            sum += s_.counts[b];
        }
        uint32_t* const tt = s_.tt;
        for (uint32_t i = 0; i < s_.blockSize; ++i) tt[next[tt[i] & 0xFF]++] |= i << 8;
        s_.pos = tt[s_.origin] >> 8;
        s_.used = 0;
        s_.outRun = 0;
        s_.sameCount = 0;
        s_.prevByte = 0;
        s_.blockCrc = 0xFFFFFFFFu;
        s_.randLeft = 0;
        s_.randIndex = 0;
        s_.phase = kOutput;
        return Stop::kGo;
    }

    // Hands out the block: the transform's inverse, with runs of four equal bytes followed by
    // a count of further repeats.
    Stop Output() {
        uint8_t* out = out_;
        uint32_t crc = s_.blockCrc;
        uint32_t pos = s_.pos, used = s_.used;
        uint32_t sameCount = s_.sameCount;
        uint8_t prev = s_.prevByte;
        const uint32_t* const tt = s_.tt;
        const uint32_t blockSize = s_.blockSize;
        Stop stop = Stop::kGo;
        for (;;) {
            if (s_.outRun != 0) {
                const uint32_t n =
                    std::min<uint32_t>(s_.outRun, static_cast<uint32_t>(outEnd_ - out));
                std::memset(out, s_.outChar, n);
                for (uint32_t i = 0; i < n; ++i) crc = CrcByte(crc, s_.outChar);
                out += n;
                s_.outRun -= n;
                if (s_.outRun != 0) {
                    stop = Stop::kFull;
                    break;
                }
            }
            if (used == blockSize) break;
            if (out == outEnd_) {
                stop = Stop::kFull;
                break;
            }
            if (!s_.randomised) {
                // The common case, with nothing but the run rule per byte.
                const uint32_t room = static_cast<uint32_t>(outEnd_ - out);
                const uint32_t limit = used + std::min(room, blockSize - used);
                while (used < limit) {
                    pos = tt[pos];
                    const auto b = static_cast<uint8_t>(pos);
                    pos >>= 8;
                    ++used;
                    if (sameCount == 4) {
                        s_.outRun = b;
                        s_.outChar = prev;
                        sameCount = 0;
                        break;
                    }
                    if (sameCount != 0 && b == prev) {
                        ++sameCount;
                    } else {
                        prev = b;
                        sameCount = 1;
                    }
                    *out++ = b;
                    crc = CrcByte(crc, b);
                }
                continue;
            }
            pos = tt[pos];
            auto b = static_cast<uint8_t>(pos);
            pos >>= 8;
            ++used;
            if (s_.randLeft == 0) {
                s_.randLeft = kRandomGaps[s_.randIndex];
                s_.randIndex = (s_.randIndex + 1) & 511;
            }
            if (--s_.randLeft == 1) b ^= 1;
            if (sameCount == 4) {
                s_.outRun = b;
                s_.outChar = prev;
                sameCount = 0;
                continue;
            }
            if (sameCount != 0 && b == prev) {
                ++sameCount;
            } else {
                prev = b;
                sameCount = 1;
            }
            *out++ = b;
            crc = CrcByte(crc, b);
        }
        out_ = out;
        s_.pos = pos;
        s_.used = used;
        s_.sameCount = static_cast<uint8_t>(sameCount);
        s_.prevByte = prev;
        s_.blockCrc = crc;
        if (stop != Stop::kGo) return stop;
        // The block is out: its CRC, then the next block or the end.
        crc = ~crc;
        if (crc != s_.storedCrc) return Fail();
        s_.combinedCrc = (s_.combinedCrc << 1 | s_.combinedCrc >> 31) ^ crc;
        s_.phase = kBlockMark;
        return Stop::kGo;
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

State* StateIn(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (address + alignof(State) - 1) & ~(alignof(State) - 1);
    return reinterpret_cast<State*>(aligned);
}

// A block Bzip2Init set up and the decoder has kept consistent; anything else is refused.
bool Plausible(const State& s) {
    return s.magic == kMagic && s.phase < kPhaseCount && s.bitCount <= 64 &&
           s.blockMax <= kMaxBlockSize && s.blockSize <= s.blockMax && s.used <= s.blockSize &&
           s.pos < kMaxBlockSize && s.origin < (1u << 24) && s.inUse <= 256 &&
           s.alphabet <= kMaxAlphabet && s.groups <= kMaxGroups && s.lengthGroup <= kMaxGroups &&
           s.table < kMaxGroups && s.selectors <= 32767 && s.selIndex <= 32767 &&
           s.symIndex <= kMaxAlphabet && s.mapIndex <= 16 && s.sameCount <= 4 &&
           s.randIndex < 512 && s.outRun <= 255;
}

}  // namespace

uint32_t Bzip2StateSize() {
    return static_cast<uint32_t>(sizeof(State) + alignof(State) - 1);
}

void Bzip2Init(void* state) {
    if (state == nullptr) return;
    State* s = StateIn(state);
    // The block's contents are always written before they are read: leave them.
    std::memset(static_cast<void*>(s), 0, offsetof(State, tt));
    s->magic = kMagic;
    s->phase = kStreamHeader;
}

int32_t Bunzip2(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
                uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t final) {
    CallArea a;
    if (!OpenCall(input, inputOffset, inputCount, output, outputOffset, outputCount, final, &a) ||
        state == nullptr)
        return -1;
    State& s = *StateIn(state);
    if (!Plausible(s)) return -1;
    if (s.phase == kFailed) return -1;
    Decoder decoder(s, a.in, a.inAvailable, a.out, a.outSpace, a.final);
    return decoder.Run(*inputCount, *outputCount);
}

}  // namespace qv::bzip2
