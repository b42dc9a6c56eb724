// inflate_tables.cpp - Huffman decode tables and the constant deflate alphabets.
#include "inflate_tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv::inflate {

namespace {
constexpr uint32_t Pack(uint32_t base, uint32_t extra) {
    return base << 8 | extra;
}
}  // namespace

const uint32_t kLengthCode[30] = {
    0,  // the end of block has no length
    Pack(3, 0),  Pack(4, 0),  Pack(5, 0),   Pack(6, 0),   Pack(7, 0),   Pack(8, 0),   Pack(9, 0),
    Pack(10, 0), Pack(11, 1), Pack(13, 1),  Pack(15, 1),  Pack(17, 1),  Pack(19, 2),  Pack(23, 2),
    Pack(27, 2), Pack(31, 2), Pack(35, 3),  Pack(43, 3),  Pack(51, 3),  Pack(59, 3),  Pack(67, 4),
    Pack(83, 4), Pack(99, 4), Pack(115, 4), Pack(131, 5), Pack(163, 5), Pack(195, 5), Pack(227, 5),
    Pack(258, 0)};
// Deflate64 gives symbol 285 16 extra bits on base 3 instead of the fixed length 258.
const uint32_t kLengthCode64[30] = {0,
                                    Pack(3, 0),
                                    Pack(4, 0),
                                    Pack(5, 0),
                                    Pack(6, 0),
                                    Pack(7, 0),
                                    Pack(8, 0),
                                    Pack(9, 0),
                                    Pack(10, 0),
                                    Pack(11, 1),
                                    Pack(13, 1),
                                    Pack(15, 1),
                                    Pack(17, 1),
                                    Pack(19, 2),
                                    Pack(23, 2),
                                    Pack(27, 2),
                                    Pack(31, 2),
                                    Pack(35, 3),
                                    Pack(43, 3),
                                    Pack(51, 3),
                                    Pack(59, 3),
                                    Pack(67, 4),
                                    Pack(83, 4),
                                    Pack(99, 4),
                                    Pack(115, 4),
                                    Pack(131, 5),
                                    Pack(163, 5),
                                    Pack(195, 5),
                                    Pack(227, 5),
                                    Pack(3, 16)};
const uint32_t kDistCode[32] = {Pack(1, 0),      Pack(2, 0),      Pack(3, 0),      Pack(4, 0),
                                Pack(5, 1),      Pack(7, 1),      Pack(9, 2),      Pack(13, 2),
                                Pack(17, 3),     Pack(25, 3),     Pack(33, 4),     Pack(49, 4),
                                Pack(65, 5),     Pack(97, 5),     Pack(129, 6),    Pack(193, 6),
                                Pack(257, 7),    Pack(385, 7),    Pack(513, 8),    Pack(769, 8),
                                Pack(1025, 9),   Pack(1537, 9),   Pack(2049, 10),  Pack(3073, 10),
                                Pack(4097, 11),  Pack(6145, 11),  Pack(8193, 12),  Pack(12289, 12),
                                Pack(16385, 13), Pack(24577, 13), Pack(32769, 14), Pack(49153, 14)};
const uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

namespace {

constexpr uint32_t kMaxCodeLength = 15;

// Entry makers: how each kind of table spells a symbol, a gap and a subtable link. `length`
// is the number of code bits the entry stands for (in a subtable, those after the root bits).

struct CompactEntries {
    using Entry = uint16_t;
    Alphabet alphabet;

    Entry Symbol(uint32_t symbol, uint32_t length) const {
        if (alphabet == Alphabet::kLitLen) {
            if (symbol < 256) return static_cast<Entry>(kLiteralFlag | symbol << 6 | length);
            symbol -= 256;
        }
        return static_cast<Entry>(symbol << 6 | length);
    }
    Entry Gap(uint32_t depth) const { return static_cast<Entry>((kUnfilled + depth) << 6); }
    Entry Subtable(uint32_t start, uint32_t bits, uint32_t /*rootBits*/) const {
        return static_cast<Entry>(kSubtableFlag | start << 3 | bits);
    }
};

struct WideEntries {
    using Entry = uint32_t;
    Alphabet alphabet;
    const uint32_t* lengthCode;  // kLengthCode or kLengthCode64
    uint32_t distSymbols;        // distance symbols that stand for something

    Entry Symbol(uint32_t symbol, uint32_t length) const {
        if (alphabet == Alphabet::kLitLen) {
            if (symbol < 256) return symbol << 16 | kWideLiteral | length << 8 | length;
            if (symbol == 256) return kWideEndOfBlock | length << 8 | length;
            if (symbol >= 286) return kWideInvalid | length;
            const uint32_t code = lengthCode[symbol - 256];
            return (code >> 8) << 16 | length << 8 | (length + (code & 0xFF));
        }
        if (symbol >= distSymbols) return kWideInvalid | length;
        const uint32_t code = kDistCode[symbol];
        return (code >> 8) << 16 | length << 8 | (length + (code & 0xFF));
    }
    Entry Gap(uint32_t /*depth*/) const { return kWideInvalid; }
    Entry Subtable(uint32_t start, uint32_t bits, uint32_t rootBits) const {
        return start << 16 | kWideExceptional | kWideSubtable | bits << 8 | rootBits;
    }
};

// A table with one code: the code is all zero bits, and every pattern with a one bit among
// the code's first bits is a gap that ends at that bit.
template <class Maker>
bool BuildSingleCode(const Maker& m, uint32_t symbol, uint32_t length, typename Maker::Entry* table,
                     uint32_t capacity, uint32_t rootBits) {
    const uint32_t rootSize = 1u << rootBits;
    if (length <= rootBits) {
        const uint32_t mask = (1u << length) - 1;
        for (uint32_t i = 0; i < rootSize; ++i) {
            table[i] = (i & mask) == 0 ? m.Symbol(symbol, length) : m.Gap(std::countr_zero(i) + 1);
        }
        return true;
    }
    const uint32_t subBits = length - rootBits;
    if (rootSize + (1u << subBits) > capacity) return false;
    table[0] = m.Subtable(rootSize, subBits, rootBits);
    for (uint32_t i = 1; i < rootSize; ++i) table[i] = m.Gap(std::countr_zero(i) + 1);
    auto* sub = table + rootSize;
    sub[0] = m.Symbol(symbol, subBits);
    for (uint32_t j = 1; j < (1u << subBits); ++j) {
        sub[j] = m.Gap(rootBits + std::countr_zero(j) + 1);
    }
    return true;
}

// Counts the codes of each length among `lengths[0..count)` (lengthCount[0] is left 0).
void CountLengths(const uint8_t* lengths, uint32_t count,
                  uint16_t (&lengthCount)[kMaxCodeLength + 1]) {
    // Counted in four interleaved histograms: one would wait on its own last store whenever
    // neighbouring symbols have the same length, as most do.
    uint16_t counts[4][kMaxCodeLength + 1] = {};
    uint32_t s = 0;
    for (; s + 4 <= count; s += 4) {
        counts[0][lengths[s]]++;
        counts[1][lengths[s + 1]]++;
        counts[2][lengths[s + 2]]++;
        counts[3][lengths[s + 3]]++;
    }
    for (; s < count; ++s) counts[0][lengths[s]]++;
    for (uint32_t len = 0; len <= kMaxCodeLength; ++len) {
        lengthCount[len] = static_cast<uint16_t>(counts[0][len] + counts[1][len] + counts[2][len] +
                                                 counts[3][len]);
    }
    lengthCount[0] = 0;
}

template <class Maker>
bool BuildTable(const Maker& m, const uint8_t* lengths, uint32_t count,
                typename Maker::Entry* table, uint32_t capacity, uint32_t rootBits) {
    using Entry = typename Maker::Entry;
    uint16_t lengthCount[kMaxCodeLength + 1];
    CountLengths(lengths, count, lengthCount);

    // Kraft check: `left` is the code space not yet taken, in units of the current length.
    int32_t left = 1;
    uint32_t used = 0, maxLength = 0;
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
        left = left * 2 - lengthCount[len];
        if (left < 0) return false;  // over-subscribed
        used += lengthCount[len];
        if (lengthCount[len] != 0) maxLength = len;
    }
    const uint32_t rootSize = 1u << rootBits;
    if (left != 0) {
        if (used > 1) return false;  // incomplete with more than one code
        if (used == 0) {
            for (uint32_t i = 0; i < rootSize; ++i) table[i] = m.Gap(1);
            return true;
        }
        uint32_t symbol = 0;
        while (lengths[symbol] == 0) ++symbol;
        return BuildSingleCode(m, symbol, lengths[symbol], table, capacity, rootBits);
    }

    // A complete code. Sort the symbols by code length (stable, so by symbol within a length):
    // that is the order in which canonical codes are handed out.
    uint16_t offsets[kMaxCodeLength + 2] = {};
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
        offsets[len + 1] = static_cast<uint16_t>(offsets[len] + lengthCount[len]);
    }
    uint16_t sorted[288];
    for (uint32_t s = 0; s < count; ++s) {
        if (lengths[s] != 0) sorted[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
    }

    uint16_t remaining[kMaxCodeLength + 1];
    for (uint32_t len = 0; len <= kMaxCodeLength; ++len) remaining[len] = lengthCount[len];
    // The canonical codes are counted in bit-reversed form, as table indexes are: a longer code
    // continues from the shorter one with zero bits added at the end, which leaves its reversed
    // form unchanged.
    uint32_t reversed = 0;
    uint32_t nextFree = rootSize;   // first entry after the root table and subtables so far
    uint32_t subPrefix = rootSize;  // root index of the current subtable (none yet)
    uint32_t subStart = 0, subBits = 0;
    // The root table is filled one code length at a time: the codes of length `filledBits`
    // or less have their one entry among the first 2^filledBits, and doubling that part
    // repeats each into every index it shares its low bits with, before the longer codes
    // take the indexes no shorter code covers.
    uint32_t filledBits = std::min<uint32_t>(lengths[sorted[0]], rootBits);
    auto growRoot = [&](uint32_t bits) {
        for (; filledBits < bits; ++filledBits) {
            std::memcpy(table + (1u << filledBits), table, sizeof(Entry) << filledBits);
        }
    };
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t symbol = sorted[i];
        const uint32_t len = lengths[symbol];
        if (len <= rootBits) {
            growRoot(len);
            table[reversed] = m.Symbol(symbol, len);
        } else {
            growRoot(rootBits);
            const uint32_t prefix = reversed & (rootSize - 1);
            if (prefix != subPrefix) {
                // Codes sharing a root prefix are consecutive. The subtable has the fewest
                // index bits whose code space those codes fill.
                uint32_t bits = len - rootBits;
                int32_t space = 1 << bits;
                while (bits + rootBits < maxLength) {
                    space -= remaining[bits + rootBits];
                    if (space <= 0) break;
                    ++bits;
                    space *= 2;
                }
                if (nextFree + (1u << bits) > capacity) return false;
                subPrefix = prefix;
                subStart = nextFree;
                subBits = bits;
                nextFree += 1u << bits;
                table[prefix] = m.Subtable(subStart, subBits, rootBits);
            }
            const uint32_t subLen = len - rootBits;
            const Entry entry = m.Symbol(symbol, subLen);
            for (uint32_t j = reversed >> rootBits; j < (1u << subBits); j += 1u << subLen) {
                table[subStart + j] = entry;
            }
        }
        --remaining[len];
        // Next code of this length, reversed: add one at the code's last bit, which is the
        // highest bit of the reversed form, carrying downwards.
        const uint32_t zeros = ~reversed & ((1u << len) - 1);
        if (zeros == 0) {
            reversed = 0;
        } else {
            const uint32_t bit = 1u << (31 - std::countl_zero(zeros));
            reversed = (reversed & (bit - 1)) + bit;
        }
    }
    growRoot(rootBits);
    return true;
}

}  // namespace

bool CodeLengthsAccepted(const uint8_t* lengths, uint32_t count) {
    uint16_t lengthCount[kMaxCodeLength + 1];
    CountLengths(lengths, count, lengthCount);
    int32_t left = 1;
    uint32_t used = 0;
    for (uint32_t len = 1; len <= kMaxCodeLength; ++len) {
        left = left * 2 - lengthCount[len];
        if (left < 0) return false;
        used += lengthCount[len];
    }
    return left == 0 || used <= 1;
}

bool BuildDecodeTable(Alphabet alphabet, const uint8_t* lengths, uint32_t count, uint16_t* table,
                      uint32_t capacity, uint32_t rootBits) {
    return BuildTable(CompactEntries{alphabet}, lengths, count, table, capacity, rootBits);
}

bool BuildWideTable(Alphabet alphabet, const uint8_t* lengths, uint32_t count,
                    const uint32_t* lengthCode, uint32_t distSymbols, uint32_t* table,
                    uint32_t capacity, uint32_t rootBits) {
    return BuildTable(WideEntries{alphabet, lengthCode, distSymbols}, lengths, count, table,
                      capacity, rootBits);
}

}  // namespace qv::inflate
