// inflate.cpp - the inflate engine and its three exports.
//
// Decoding runs in units: a block header field, one code length of a dynamic header, a
// literal, a length with its distance, the stored block's LEN and NLEN. A unit is decoded from
// the bit accumulator and takes effect only if the engine, reading its input as described in
// inflate.h, would by then have been given every byte that reading counts as taken (the
// unit's bits and the look-ahead byte). Otherwise the call ends for more input with all of it
// taken, the accumulator keeps the unit's bits, and the next call decodes the unit afresh.
// So results and counts are the same however the input is split, while most of the data runs
// through a fast loop that reads ahead freely and only counts its look-ahead when it stops.
#include "inflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bmi2.h"
#include "decoder_call.h"
#include "qvarc32.h"

namespace qv::inflate {
namespace {

constexpr uint32_t kMagic = 0x46497651;  // "QvIF"

enum Phase : uint8_t {
    kStart,           // fetch the first two bytes
    kHeader,          // BFINAL and BTYPE
    kStoredHeader,    // LEN and NLEN
    kStoredCopy,      // the stored bytes
    kStoredRefill,    // two bytes to refill the bit buffer after them
    kCountHlit,       // dynamic header: HLIT
    kCountHdist,      // HDIST
    kCountHclen,      // HCLEN
    kPrecodeLengths,  // the code-length code's lengths
    kCodeLengths,     // the literal/length and distance code lengths
    kData,            // the Huffman-coded data
    kFlush,           // handing out the window
    kDone,            // the last block is delivered
    kFailed,          // a data error ended the stream
    kPhaseCount
};

// Zero bits read past the end of the final input, at most. Enough to finish any code cut off
// by the end of the input, with its extra bits and the seven zero bits of an end-of-block
// code; a stream that reads further cannot be one whose end was merely cut off.
constexpr uint32_t kMaxPaddingBits = 56;

// Where a gap in a code table shows (see InvalidCode): as if codes were looked up 8 bits at a
// time and then walked bit by bit.
constexpr uint32_t kLookupBits = 8;

constexpr uint32_t kLitLenMask = (1u << kLitLenRootBits) - 1;
constexpr uint32_t kDistMask = (1u << kDistRootBits) - 1;

// The two formats the engine decodes. Each instance of the engine is built for one, so the
// deflate code is what it would be without Deflate64.
struct DeflateFormat {
    using State = InflateState;
    static constexpr bool kDeflate64 = false;
    // Distance symbols a table may decode: 30 and 31 stand for nothing.
    static constexpr uint32_t kDistSymbols = 30;
    // Input bytes the fast loop needs unread at the start of a unit: one refill.
    static constexpr uint32_t kFastInput = 8;
    static constexpr const uint32_t* kLengths = kLengthCode;
};

struct Deflate64Format {
    using State = Inflate64State;
    static constexpr bool kDeflate64 = true;
    static constexpr uint32_t kDistSymbols = 32;
    // A length with 16 extra bits and its distance take up to 60 bits: two refills a unit.
    static constexpr uint32_t kFastInput = 16;
    static constexpr const uint32_t* kLengths = kLengthCode64;
};

template <class F>
constexpr bool FitsWindow() {
    using S = typename F::State;
    return S::kWindowBytes >= S::kWindowSize + S::kMaxMatch - 1 + kCopySpill;
}
static_assert(FitsWindow<DeflateFormat>() && FitsWindow<Deflate64Format>(),
              "the window has room for the longest reference and its spill");
// A deflate source that runs from the history into the window reads at most kMaxMatch - 1
// bytes past the history's end, in words (up to 7 bytes more): all within the mirror's room.
static_assert(kMirrorBytes >= InflateState::kMaxMatch - 1 + 7,
              "the mirror covers the longest read past the history's end");

// Input a call needs unread before the wide fast loop is worth its tables (building them
// costs about as much as decoding a few hundred bytes).
constexpr uint32_t kWideMinInput = 1024;

// What a run of units ended with.
enum class Event { kContinue, kNeedInput, kFlush, kEndOfBlock, kError };

// Whether a decoded unit may take effect.
enum class Verdict { kGo, kNeedInput, kBad };

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
}

inline void Copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t v[16];
    std::memcpy(v, src, 16);
    std::memcpy(dst, v, 16);
}

inline uint32_t LowBits(uint64_t bits, uint32_t n) {
    return static_cast<uint32_t>(bits) & ((1u << n) - 1);
}

// Finds the entry for the code at the bottom of `bits`; `length` receives the code's length.
inline uint32_t Resolve(const uint16_t* table, uint32_t rootBits, uint64_t bits, uint32_t& length) {
    uint32_t entry = table[LowBits(bits, rootBits)];
    if (entry & kSubtableFlag) {
        entry = table[SubtableStart(entry) + LowBits(bits >> rootBits, SubtableBits(entry))];
        length = rootBits + EntryLength(entry);
    } else {
        length = EntryLength(entry);
    }
    return entry;
}

// Back-reference copies. Bytes are produced as a byte-at-a-time copy would, so a distance
// shorter than the length repeats the bytes just written. Copies run in whole 16- or 8-byte
// pieces and may spill up to kCopySpill - 1 bytes past the reference's end. Those bytes are
// never history still to be referred to: the previous window content always ends at least
// kCopySpill bytes past the window's size (see Flush), so the history it still holds lies that
// far ahead of the write position, and the window has room for the spill.

// Copies `length` bytes from `src` to `dst` where the source lies at or after the destination,
// or at least 16 bytes before it: either way each piece reads only bytes that are final.
inline void CopyForward(uint8_t* dst, const uint8_t* src, uint32_t length) {
    uint8_t* const end = dst + length;
    do {
        Copy16(dst, src);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// Copies a back-reference in 8-byte words, each of which reads only bytes already final: at a
// distance of 8 or more, or from the previous content ahead of the destination. The first 40
// bytes go unconditionally.
[[gnu::always_inline]] inline void CopyWords(uint8_t* dst, const uint8_t* src, uint32_t length) {
    static_assert(kCopySpill >= 40);
    Copy8(dst, src);
    Copy8(dst + 8, src + 8);
    Copy8(dst + 16, src + 16);
    Copy8(dst + 24, src + 24);
    Copy8(dst + 32, src + 32);
    if (length > 40) [[unlikely]] {
        uint8_t* const end = dst + length;
        dst += 40;
        src += 40;
        do {
            Copy8(dst, src);
            dst += 8;
            src += 8;
        } while (dst < end);
    }
}

// Copies a back-reference at a distance below 16.
[[gnu::always_inline]] inline void CopyNear(uint8_t* dst, uint32_t dist, uint32_t length) {
    const uint8_t* src = dst - dist;
    uint8_t* const end = dst + length;
    if (dist >= 8) {
        do {
            Copy8(dst, src);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (dist == 1) {
        const uint64_t run = 0x0101010101010101ull * src[0];
        do {
            std::memcpy(dst, &run, 8);
            dst += 8;
        } while (dst < end);
    } else {
        // The first 8 bytes go one at a time; after them the output repeats with a period of
        // `stride` (a multiple of dist, at least 8, at most dist + 8), so 8-byte pieces can be
        // copied from that far back.
        static constexpr uint8_t kStride[8] = {0, 0, 8, 9, 8, 10, 12, 14};
        for (uint32_t i = 0; i < 8; ++i) dst[i] = src[i];
        dst += 8;
        const uint32_t stride = kStride[dist];
        while (dst < end) {
            Copy8(dst, dst - stride);
            dst += 8;
        }
    }
}

// Copies a back-reference of `length` bytes at `dist` to the window's write position. A source
// before the window's start begins that many bytes before the end of the previous window
// content and, reaching that end, continues at the window's start. (Until the first window has
// been handed out, the previous content is the cleared window: zeros.) The previous content is
// at least as long as any distance, so that source never lies before the destination.
inline void CopyMatch(uint8_t* window, uint32_t winPos, uint32_t dist, uint32_t length,
                      uint32_t prevEnd) {
    uint8_t* const dst = window + winPos;
    if (dist <= winPos) {
        if (dist >= 16) {
            CopyForward(dst, dst - dist, length);
        } else {
            CopyNear(dst, dist, length);
        }
        return;
    }
    const uint32_t before = dist - winPos;  // source bytes in the previous content
    const uint8_t* const src = window + prevEnd - before;
    if (before >= length) {
        CopyForward(dst, src, length);
        return;
    }
    CopyForward(dst, src, before);
    if (dist >= 16) {
        CopyForward(dst + before, window, length - before);
    } else {
        CopyNear(dst + before, dist, length - before);
    }
}

// CopyMatch for the fast loops' rare cases, kept out of their code.
[[gnu::noinline]] void CopyMatchOutOfLine(uint8_t* window, uint32_t winPos, uint32_t dist,
                                          uint32_t length, uint32_t prevEnd) {
    CopyMatch(window, winPos, dist, length, prevEnd);
}

// The fixed code of BTYPE 1 (RFC 1951, 3.2.6).
template <class State>
void BuildFixedTables(State& s) {
    uint8_t* lengths = s.lengths;
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    BuildDecodeTable(Alphabet::kLitLen, lengths, 288, s.litlen, kLitLenCapacity, kLitLenRootBits);
    BuildDecodeTable(Alphabet::kDistance, lengths + 288, 32, s.dist, kDistCapacity, kDistRootBits);
}

// The fast loop's working copies of the decoder's cursors.
struct FastCursor {
    const uint8_t* in;
    const uint8_t* inLimit;  // last position from which 8 input bytes can be read
    uint64_t bits;
    uint32_t bitCount;
    uint8_t* window;
    uint32_t winPos;
    uint32_t prevEnd;
    const uint16_t* litlen;
    const uint16_t* dist;
};

// Decodes whole units while at least F::kFastInput input bytes are unread and the window has
// room for three literals, reading ahead with no checks: every deflate unit fits in the 56 bits
// a refill provides (a Deflate64 unit refills once more before its distance). Returns kContinue
// when input or window room runs low (single units take over), kFlush when a match fills the
// window, kEndOfBlock or kError.
template <class F>
[[gnu::always_inline]] inline Event FastLoopBody(FastCursor& c) {
    const uint8_t* in = c.in;
    const uint8_t* const inLimit = c.inLimit;
    uint64_t bits = c.bits;
    // Only the low 6 bits of bitCount count here: entries and length/distance codes hold their
    // bit counts in their low 6 bits, so whole entries can be subtracted.
    uint32_t bitCount = c.bitCount;
    uint8_t* const window = c.window;
    uint8_t* const windowEnd = window + F::State::kWindowSize;
    uint8_t* const outLimit = windowEnd - 4;
    uint8_t* out = window + c.winPos;
    const uint16_t* const litlen = c.litlen;
    const uint16_t* const distTable = c.dist;
    const uint32_t prevEnd = c.prevEnd;
    Event event = Event::kContinue;

    auto refill = [&] {
        bits |= Load64(in) << (bitCount & 63);
        in += 7 - ((bitCount & 63) >> 3);
        bitCount |= 56;
    };
    // Drops the bits counted in the low 6 bits of `code`.
    auto drop = [&](uint32_t code) {
        bits >>= code & 63;
        bitCount -= code;
    };

    if (in > inLimit || out > outLimit) return Event::kContinue;
    refill();
    // The entry for the bits at hand is looked up ahead of the work on the unit before it.
    // A refill only adds bits above those in hand, and no unit takes more than 54 of the
    // 64 bits a refill loads, so the 10 bits it uses are always the stream's own.
    uint32_t entry = litlen[bits & kLitLenMask];
    for (;;) {
        if (entry & kLiteralFlag) {
            // Up to three literals on one refill: root codes have at most 10 bits.
            drop(entry);
            uint8_t literal = EntryLiteral(entry);
            entry = litlen[bits & kLitLenMask];
            *out++ = literal;
            if (entry & kLiteralFlag) {
                drop(entry);
                literal = EntryLiteral(entry);
                entry = litlen[bits & kLitLenMask];
                *out++ = literal;
                if (entry & kLiteralFlag) {
                    drop(entry);
                    literal = EntryLiteral(entry);
                    entry = litlen[bits & kLitLenMask];
                    *out++ = literal;
                }
            }
        } else {
            if (entry & kSubtableFlag) {
                bits >>= kLitLenRootBits;
                bitCount -= kLitLenRootBits;
                entry = litlen[SubtableStart(entry) + LowBits(bits, SubtableBits(entry))];
            }
            drop(entry);
            if (entry & kLiteralFlag) {
                *out++ = EntryLiteral(entry);
                entry = litlen[bits & kLitLenMask];
            } else {
                uint32_t value = EntryValue(entry);
                if (value - 1 >= kFirstInvalid - 1) {  // 0: end of block; 30 up: undecodable
                    event = value == 0 ? Event::kEndOfBlock : Event::kError;
                    break;
                }
                const uint32_t lengthCode = F::kLengths[value];
                const uint32_t length = (lengthCode >> 8) + LowBits(bits, lengthCode & 0xFF);
                drop(lengthCode);
                if constexpr (F::kDeflate64) refill();

                entry = distTable[bits & kDistMask];
                if (entry & kSubtableFlag) {
                    bits >>= kDistRootBits;
                    bitCount -= kDistRootBits;
                    entry = distTable[SubtableStart(entry) + LowBits(bits, SubtableBits(entry))];
                }
                drop(entry);
                value = EntryValue(entry);
                if (value >= F::kDistSymbols) {
                    event = Event::kError;
                    break;
                }
                const uint32_t distCode = kDistCode[value];
                const uint32_t dist = (distCode >> 8) + LowBits(bits, distCode & 0xFF);
                drop(distCode);
                entry = litlen[bits & kLitLenMask];

                CopyMatch(window, static_cast<uint32_t>(out - window), dist, length, prevEnd);
                out += length;
                if (out >= windowEnd) {
                    event = Event::kFlush;
                    break;
                }
            }
        }
        if (in > inLimit || out > outLimit) break;  // kContinue
        refill();
    }
    c.in = in;
    c.bits = bits;
    c.bitCount = bitCount & 63;
    c.winPos = static_cast<uint32_t>(out - window);
    return event;
}

// The wide fast loop: the same contract as FastLoopBody, on tables whose entries carry the
// whole decoded step (see inflate_tables.h), for calls with plenty of input. Up to three
// literals, or literals and a match, are decoded per refill; the next entry is looked up
// before the refill and the match copy, so those overlap with the work that follows.
struct WideCursor {
    const uint8_t* in;
    const uint8_t* inLimit;  // last position from which 32 input bytes can be read
    uint64_t bits;
    uint32_t bitCount;
    uint8_t* window;
    uint32_t winPos;
    uint32_t prevEnd;
    const uint32_t* litlen;  // the literal/length table, the distance table right after it
};

// The extra bits an entry stands for, from the bits as they were before the entry was dropped.
// (Bits 12 and 13 of a length or distance entry are clear, so the code bits are bits 8 to 13:
// a mask of 63 that a shift instruction applies by itself.)
inline uint32_t ExtraBits(uint64_t saved, uint32_t entry) {
    const uint32_t total = entry & 0xFF;
    return static_cast<uint32_t>((saved & ((uint64_t{1} << total) - 1)) >> ((entry >> 8) & 63));
}

// Finds the wide entry for the code at the bottom of `bits`, through its subtable link if it
// has one: `used` receives the bits it stands for (code and extra bits) and `value` what it
// decodes to (the literal, the length or distance with its extra bits, or the exceptional
// entry's value).
inline uint32_t ResolveWide(const uint32_t* table, uint32_t rootBits, uint64_t bits, uint32_t& used,
                            uint32_t& value) {
    uint32_t entry = table[bits & ((1u << rootBits) - 1)];
    uint32_t skipped = 0;
    if ((entry & (kWideExceptional | kWideSubtable)) == (kWideExceptional | kWideSubtable)) {
        skipped = rootBits;
        bits >>= rootBits;
        entry = table[(entry >> 16) + (bits & ((1u << ((entry >> 8) & 0xF)) - 1))];
    }
    used = skipped + (entry & 0xFF);
    value = (entry >> 16) + ((entry & kWideExceptional) ? 0 : ExtraBits(bits, entry));
    return entry;
}

// Mirrored: the window's first kMirrorBytes are also where its history ends (see WideLoop), and
// the write position is past them, so a source that runs from the history on into the window
// reads them there: every reference is one word copy from one address. Otherwise such a source
// is checked for and copied in two parts, and the loop ends once the write position is past
// kMirrorBytes (in deflate, so that the window can be mirrored).
template <class F, bool Mirrored>
[[gnu::always_inline]] inline Event WideLoopBody(WideCursor& c) {
    constexpr uint64_t kLitLenIndex = (1u << kWideLitLenRootBits) - 1;
    constexpr uint64_t kDistIndex = (1u << kWideDistRootBits) - 1;
    const uint8_t* in = c.in;
    const uint8_t* const inLimit = c.inLimit;
    uint64_t bits = c.bits;
    // As in FastLoopBody, only the low 6 bits of bitCount count: whole entries are subtracted.
    // After a refill the accumulator holds at least 56 bits, and all 64 of its bits are the
    // stream's; each bit dropped since then leaves one fewer of the stream's bits at the top.
    // A lookup is sound while the bits it indexes by are the stream's, so the steps between
    // refills drop at most 64 - 11 bits before a literal/length lookup.
    uint32_t bitCount = c.bitCount;
    uint8_t* const window = c.window;
    uint8_t* const windowEnd = window + F::State::kWindowSize;
    uint8_t* const outLimit = Mirrored || F::kDeflate64 ? windowEnd - 4 : window + kMirrorBytes;
    uint8_t* out = window + c.winPos;
    // One base for both tables: the distance table's offset goes into the instructions.
    const uint32_t* const litlen = c.litlen;
    const uint32_t prevEnd = c.prevEnd;
    Event event = Event::kContinue;

    auto refill = [&] {
        bits |= Load64(in) << (bitCount & 63);
        in += 7 - ((bitCount & 63) >> 3);
        bitCount |= 56;
    };

    if (in > inLimit || out > outLimit) return Event::kContinue;
    refill();
    uint32_t entry = litlen[bits & kLitLenIndex];
    for (;;) {
        uint64_t saved = bits;
        bits >>= entry & 0xFF;
        bitCount -= entry;
        if (entry & kWideLiteral) {
            // Two more literals on the same refill: at most 3 x 11 bits, and what follows a
            // second literal (a length of at most 16 + 4 bits) still leaves room to look up
            // its distance.
            out[0] = static_cast<uint8_t>(entry >> 16);
            entry = litlen[bits & kLitLenIndex];
            saved = bits;
            bits >>= entry & 0xFF;
            bitCount -= entry;
            if (entry & kWideLiteral) {
                out[1] = static_cast<uint8_t>(entry >> 16);
                entry = litlen[bits & kLitLenIndex];
                saved = bits;
                bits >>= entry & 0xFF;
                bitCount -= entry;
                if (entry & kWideLiteral) {
                    out[2] = static_cast<uint8_t>(entry >> 16);
                    out += 3;
                    entry = litlen[bits & kLitLenIndex];
                    if (in > inLimit || out > outLimit) break;
                    refill();
                    continue;
                }
                out += 2;
            } else {
                out += 1;
            }
        }
        if (entry & kWideExceptional) [[unlikely]] {
            if (!(entry & kWideSubtable)) {
                event = (entry >> 16) == 0 ? Event::kEndOfBlock : Event::kError;
                break;
            }
            // The root bits are dropped; the subtable entry is indexed by the bits after them.
            entry = litlen[(entry >> 16) + (bits & ((1u << ((entry >> 8) & 0xF)) - 1))];
            saved = bits;
            bits >>= entry & 0xFF;
            bitCount -= entry;
            if (entry & kWideLiteral) {
                *out++ = static_cast<uint8_t>(entry >> 16);
                entry = litlen[bits & kLitLenIndex];
                if (in > inLimit || out > outLimit) break;
                refill();
                continue;
            }
            if (entry & kWideExceptional) {
                event = (entry >> 16) == 0 ? Event::kEndOfBlock : Event::kError;
                break;
            }
        }
        const uint32_t length = (entry >> 16) + ExtraBits(saved, entry);

        // The distance: its root entry is looked up at once, then a refill unless the bits
        // counted in hand cover the longest root distance (code and extra bits) and the next
        // literal/length lookup after it (the stream's bits in hand are always more than those
        // counted, see above), and a refill again for a code longer than the root bits. Only
        // when it must: a refill the step can do without costs more than the branch that
        // skips it (text decodes about 5 % faster, binaries 3 %). Deflate64's distances
        // follow lengths of up to 16 extra bits: there the refill is kept. A step refills at
        // most four times from the position the loop checked, so it reads at most 3 x 7 + 8
        // bytes past it.
        constexpr uint32_t kDistRefillBelow = kWideDistRootBits + 13 + kWideLitLenRootBits;
        entry = litlen[kWideLitLenCapacity + (bits & kDistIndex)];
        if (F::kDeflate64 || (bitCount & 63) < kDistRefillBelow) refill();
        if (entry & kWideExceptional) [[unlikely]] {
            if (!(entry & kWideSubtable)) {
                event = Event::kError;
                break;
            }
            bits >>= kWideDistRootBits;
            bitCount -= kWideDistRootBits;
            refill();  // a long code: up to 7 more code bits
            entry = litlen[kWideLitLenCapacity + (entry >> 16) +
                           (bits & ((1u << ((entry >> 8) & 0xF)) - 1))];
            if (entry & kWideExceptional) {
                event = Event::kError;
                break;
            }
        }
        saved = bits;
        bits >>= entry & 0xFF;
        bitCount -= entry;
        const uint32_t dist = (entry >> 16) + ExtraBits(saved, entry);
        entry = litlen[bits & kLitLenIndex];
        // The refill for the next step goes ahead of the copy, so the two overlap.
        refill();

        uint8_t* const dst = out;
        out += length;
        // A source before the window's start lies in its previous content (see CopyMatch),
        // at least kCopySpill bytes after the destination, so word copies from there read only
        // bytes that are final. Which of the two the source is in goes into its address without
        // a branch: about one reference in six reaches back past the window's start, and a
        // guess at that would often be wrong. Rare: a source that runs from the previous
        // content on into the window, and a short distance within the window.
        const uint32_t pos = static_cast<uint32_t>(dst - window);
        if (!Mirrored && static_cast<uint32_t>(dist - pos - 1) < length - 1) [[unlikely]] {
            CopyMatchOutOfLine(window, pos, dist, length, prevEnd);
        } else if (dist >= 8 || dist > pos) [[likely]] {
            const size_t previous = dist > pos ? prevEnd : 0;
            CopyWords(dst, dst - dist + previous, length);
        } else {
            CopyNear(dst, dist, length);
        }
        if (in > inLimit || out > outLimit) [[unlikely]] {
            if (out >= windowEnd) event = Event::kFlush;
            break;
        }
    }
    c.in = in;
    c.bits = bits;
    c.bitCount = bitCount & 63;
    c.winPos = static_cast<uint32_t>(out - window);
    return event;
}

// The fast loops built for any processor and for processors with BMI2 (see bmi2.h).
template <class F>
Event FastLoopPortable(FastCursor& c) {
    return FastLoopBody<F>(c);
}
template <class F, bool Mirrored>
Event WideLoopPortable(WideCursor& c) {
    return WideLoopBody<F, Mirrored>(c);
}
template <class F>
QV_BMI2 Event FastLoopBmi2(FastCursor& c) {
    return FastLoopBody<F>(c);
}
template <class F, bool Mirrored>
QV_BMI2 Event WideLoopBmi2(WideCursor& c) {
    return WideLoopBody<F, Mirrored>(c);
}

// The wide tables of the last block this thread decoded, with the code lengths (and the
// format) they were built from. A block usually spans several calls (each hands out at most
// the caller's output area), and its tables, too large for the caller's state block, would
// otherwise be built again by every call. One per thread, about 11 KB, for both formats.
struct WideTables {
    bool built = false;
    bool deflate64 = false;
    uint8_t lengths[288 + 32];
    uint32_t tables[kWideLitLenCapacity + kWideDistCapacity];  // literal/length, then distance
};

WideTables& ThreadWideTables() {
    static thread_local WideTables cache;
    return cache;
}

// The literal/length table, then the distance table, of the code lengths `lengths` (288
// literal/length lengths, then 32 distance lengths).
template <class F>
const uint32_t* WideTablesFor(const uint8_t* lengths) {
    WideTables& cache = ThreadWideTables();
    if (!cache.built || cache.deflate64 != F::kDeflate64 ||
        std::memcmp(cache.lengths, lengths, sizeof cache.lengths) != 0) {
        BuildWideTable(Alphabet::kLitLen, lengths, 288, F::kLengths, F::kDistSymbols, cache.tables,
                       kWideLitLenCapacity, kWideLitLenRootBits);
        BuildWideTable(Alphabet::kDistance, lengths + 288, 32, F::kLengths, F::kDistSymbols,
                       cache.tables + kWideLitLenCapacity, kWideDistCapacity, kWideDistRootBits);
        std::memcpy(cache.lengths, lengths, sizeof cache.lengths);
        cache.deflate64 = F::kDeflate64;
        cache.built = true;
    }
    return cache.tables;
}

// One call of QvInflateUC (or Inflate64): the state, the call's areas and working copies of
// the bit accumulator.
template <class F>
class Decoder {
    using State = typename F::State;
    static constexpr uint32_t kWindowSize = State::kWindowSize;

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
          bits_(s.bits),
          bitCount_(s.bitCount),
          padBytes_(s.padBytes),
          final_(final) {}

    // Decodes until the call must end; returns the result and sets the counts.
    int32_t Run(uint32_t& taken, uint32_t& written) {
        int32_t result = 0;
        switch (Decode()) {
            case Event::kNeedInput:  // all input is taken
                break;
            case Event::kFlush:  // the output area is full
                GiveBackLookAhead();
                break;
            default:  // the stream has ended
                GiveBackLookAhead();
                result = -1;
                break;
        }
        bits_ &= (uint64_t{1} << bitCount_) - 1;
        s_.bits = bits_;
        s_.bitCount = bitCount_;
        s_.padBytes = padBytes_;
        taken = s_.failed ? static_cast<uint32_t>(inEnd_ - inStart_)
                          : static_cast<uint32_t>(in_ - inStart_);
        written = static_cast<uint32_t>(out_ - outStart_);
        return result;
    }

private:
    // Runs phases until the call must end: kNeedInput (input used up), kFlush (output area
    // full), kEndOfBlock (stream finished) or kError (stream ended by a data error).
    Event Decode() {
        for (;;) {
            switch (s_.phase) {
                case kStart:
                    Fill();
                    if (bitCount_ < 16) return Event::kNeedInput;
                    s_.fresh = 1;
                    s_.phase = kHeader;
                    break;
                case kHeader: {
                    Fill();
                    const uint32_t header = LowBits(bits_, 3);
                    if (Verdict v = Check(3); v != Verdict::kGo) {
                        if (v == Verdict::kNeedInput) return Event::kNeedInput;
                        Fail();
                        break;
                    }
                    Consume(3);
                    s_.lastBlock = header & 1;
                    StartBlock(header >> 1);
                    break;
                }
                case kStoredHeader:
                    if (!StoredHeader()) return Event::kNeedInput;
                    break;
                case kStoredCopy:
                    if (!StoredCopy()) return Event::kNeedInput;
                    break;
                case kStoredRefill:
                    // Two bytes refill the bit buffer; nothing of them is used yet.
                    Fill();
                    if (bitCount_ < 16) return Event::kNeedInput;
                    s_.fresh = 1;
                    EndBlock();
                    break;
                case kCountHlit:
                case kCountHdist:
                case kCountHclen:
                    if (!HeaderCounts()) return Event::kNeedInput;
                    break;
                case kPrecodeLengths:
                    if (!PrecodeLengths()) return Event::kNeedInput;
                    break;
                case kCodeLengths:
                    if (!CodeLengths()) return Event::kNeedInput;
                    break;
                case kData:
                    switch (DecodeData()) {
                        case Event::kNeedInput:
                            return Event::kNeedInput;
                        case Event::kFlush:
                            BeginFlush(kData);
                            break;
                        case Event::kEndOfBlock:
                            EndBlock();
                            break;
                        default:
                            Fail();
                            break;
                    }
                    break;
                case kFlush:
                    if (!Flush()) return Event::kFlush;
                    break;
                case kDone:
                    return Event::kEndOfBlock;
                default:
                    return Event::kError;
            }
        }
    }

    // ---- Bit input ------------------------------------------------------------------------

    // Tops the accumulator up to at least 56 bits, or with all the input left. Past the end of
    // the final input it adds zero bytes (padBytes_ counts them).
    void Fill() {
        if (inEnd_ - in_ >= 8) {
            // Reads 8 bytes and keeps the whole ones that fit; the bits of the next byte that
            // land above bitCount_ are the stream's own and are simply read again later.
            bits_ |= Load64(in_) << bitCount_;
            in_ += (63 - bitCount_) >> 3;
            bitCount_ |= 56;
            return;
        }
        while (bitCount_ <= 55) {
            if (in_ != inEnd_) {
                bits_ |= uint64_t{*in_++} << bitCount_;
            } else if (final_) {
                ++padBytes_;
            } else {
                break;
            }
            bitCount_ += 8;
        }
    }

    // Bits the engine counts as read once `used` more have been taken: the two bytes of a
    // refill while none of them is used, else the rest of the current byte and the whole next.
    uint32_t HeldAfter(uint32_t used) const {
        return s_.fresh && used == 0 ? 16 : 8 + ((bitCount_ - used) & 7);
    }

    // May a unit of `used` bits take effect? Not before its bits and the look-ahead are in
    // (kNeedInput), and not if it reads too far into the padding after the final input (kBad).
    Verdict Check(uint32_t used) const {
        if (used + HeldAfter(used) > bitCount_) return Verdict::kNeedInput;
        if (padBytes_ * 8 > bitCount_ - used + kMaxPaddingBits) return Verdict::kBad;
        return Verdict::kGo;
    }

    // A data error found `used` bits into a unit shows once those bits and the look-ahead are in.
    Event ErrorAt(uint32_t used) const {
        return used + HeldAfter(used) > bitCount_ ? Event::kNeedInput : Event::kError;
    }

    void Consume(uint32_t n) {
        bits_ >>= n;
        bitCount_ -= n;
        if (n != 0) s_.fresh = 0;
    }

    // At a stop, puts back the bytes read ahead of the count the engine reports: padding
    // first (it is the last read), then input bytes, which the caller will offer again.
    void GiveBackLookAhead() {
        const bool storedBytes =
            s_.phase == kStoredCopy || (s_.phase == kFlush && s_.afterFlush == kStoredCopy);
        // Between the bytes of a stored block the engine holds no bits at all.
        const uint32_t held = storedBytes ? 0 : HeldAfter(0);
        if (bitCount_ <= held) return;
        const uint32_t extra = (bitCount_ - held) / 8;
        const uint32_t pad = std::min({extra, padBytes_, bitCount_ / 8});
        padBytes_ -= pad;
        const uint32_t real =
            std::min<uint32_t>(extra - pad, static_cast<uint32_t>(in_ - inStart_));
        in_ -= real;
        bitCount_ -= (pad + real) * 8;
    }

    // ---- Blocks ---------------------------------------------------------------------------

    void StartBlock(uint32_t type) {
        wide_ = nullptr;
        switch (type) {
            case 0:
                s_.phase = kStoredHeader;
                break;
            case 1:
                if (!s_.fixedLoaded) {
                    BuildFixedTables(s_);
                    s_.fixedLoaded = 1;
                    s_.tablesDue = 0;
                }
                s_.phase = kData;
                break;
            case 2:
                std::memset(s_.lengths, 0, sizeof s_.lengths);
                std::memset(s_.precodeLengths, 0, sizeof s_.precodeLengths);
                s_.lenIndex = 0;
                s_.phase = kCountHlit;
                break;
            default:  // BTYPE 3 is reserved
                Fail();
                break;
        }
    }

    void EndBlock() {
        if (s_.lastBlock) {
            BeginFlush(kDone);
        } else {
            s_.phase = kHeader;
        }
    }

    void Fail() {
        s_.failed = 1;
        BeginFlush(kFailed);
    }

    // LEN and NLEN follow on the next byte boundary. Returns false for more input.
    bool StoredHeader() {
        Fill();
        const uint32_t skip = bitCount_ & 7;  // the rest of the current byte
        const uint32_t used = skip + 32;
        if (used > bitCount_) return false;
        const uint32_t len = static_cast<uint32_t>(bits_ >> skip) & 0xFFFF;
        const uint32_t nlen = static_cast<uint32_t>(bits_ >> (skip + 16)) & 0xFFFF;
        Consume(used);
        if (nlen != (~len & 0xFFFF)) {
            Fail();
        } else {
            s_.storedLeft = len;
            s_.phase = kStoredCopy;
        }
        return true;
    }

    // Copies stored bytes into the window: first whole bytes already in the accumulator, then
    // from the input; past the end of the final input, zero bytes. Returns false for more input.
    bool StoredCopy() {
        while (s_.storedLeft != 0) {
            const uint32_t room = kWindowSize - s_.winPos;
            uint8_t* dst = s_.Window() + s_.winPos;
            uint32_t n = std::min(s_.storedLeft, room);
            if (bitCount_ != 0) {
                n = std::min(n, bitCount_ / 8);
                for (uint32_t i = 0; i < n; ++i) {
                    dst[i] = static_cast<uint8_t>(bits_);
                    bits_ >>= 8;
                }
                bitCount_ -= n * 8;
            } else if (in_ != inEnd_) {
                bits_ = 0;  // the accumulator may hold bits of bytes read ahead, copied here now
                n = std::min(n, static_cast<uint32_t>(inEnd_ - in_));
                std::memcpy(dst, in_, n);
                in_ += n;
            } else if (final_) {
                std::memset(dst, 0, n);
                padBytes_ += n;  // read past the end, like the padding in the accumulator
            } else {
                return false;
            }
            s_.winPos += n;
            s_.storedLeft -= n;
            if (s_.winPos == kWindowSize) {
                BeginFlush(kStoredCopy);
                return true;
            }
        }
        s_.phase = kStoredRefill;
        return true;
    }

    // HLIT, HDIST and HCLEN, one unit each. Returns false for more input.
    bool HeaderCounts() {
        static constexpr uint32_t kWidth[3] = {5, 5, 4};
        const uint32_t field = s_.phase - kCountHlit;
        Fill();
        const uint32_t value = LowBits(bits_, kWidth[field]);
        if (Verdict v = Check(kWidth[field]); v != Verdict::kGo) {
            if (v == Verdict::kNeedInput) return false;
            Fail();
            return true;
        }
        Consume(kWidth[field]);
        switch (field) {
            case 0:
                if (value + 257 > 286) {  // 286 and 287 are not real symbols
                    Fail();
                } else {
                    s_.hlit = static_cast<uint16_t>(value + 257);
                    s_.phase = kCountHdist;
                }
                break;
            case 1:
                if (value + 1 > F::kDistSymbols) {  // deflate's distance symbols end at 29
                    Fail();
                } else {
                    s_.hdist = static_cast<uint16_t>(value + 1);
                    s_.phase = kCountHclen;
                }
                break;
            default:
                s_.hclen = static_cast<uint16_t>(value + 4);
                s_.lenIndex = 0;
                s_.phase = kPrecodeLengths;
                break;
        }
        return true;
    }

    bool PrecodeLengths() {
        while (s_.lenIndex < s_.hclen) {
            Fill();
            const uint32_t value = LowBits(bits_, 3);
            if (Verdict v = Check(3); v != Verdict::kGo) {
                if (v == Verdict::kNeedInput) return false;
                Fail();
                return true;
            }
            Consume(3);
            s_.precodeLengths[kPrecodeOrder[s_.lenIndex++]] = static_cast<uint8_t>(value);
        }
        if (!BuildDecodeTable(Alphabet::kPrecode, s_.precodeLengths, 19, s_.precode,
                              kPrecodeCapacity, kPrecodeRootBits)) {
            Fail();
            return true;
        }
        s_.lenIndex = 0;
        s_.phase = kCodeLengths;
        return true;
    }

    // Where the i-th code length of the header goes.
    uint32_t LengthSlot(uint32_t i) const { return i < s_.hlit ? i : 288 + (i - s_.hlit); }

    bool CodeLengths() {
        const uint32_t total = s_.hlit + s_.hdist;
        while (s_.lenIndex < total) {
            Fill();
            const uint32_t entry = s_.precode[LowBits(bits_, kPrecodeRootBits)];
            const uint32_t symbol = EntryValue(entry);
            if (symbol >= kFirstInvalid) {
                if (InvalidCode(0, symbol) == Event::kNeedInput) return false;
                Fail();
                return true;
            }
            uint32_t used = EntryLength(entry);
            uint32_t length = symbol, repeat = 1;
            if (symbol >= 16) {
                // 16: the previous length 3 to 6 times; 17: 3 to 10 zeros; 18: 11 to 138 zeros.
                static constexpr uint8_t kExtra[3] = {2, 3, 7};
                static constexpr uint8_t kBase[3] = {3, 3, 11};
                const uint32_t k = symbol - 16;
                repeat = kBase[k] + LowBits(bits_ >> used, kExtra[k]);
                used += kExtra[k];
                length =
                    symbol == 16 && s_.lenIndex != 0 ? s_.lengths[LengthSlot(s_.lenIndex - 1)] : 0;
            }
            if (Verdict v = Check(used); v != Verdict::kGo) {
                if (v == Verdict::kNeedInput) return false;
                Fail();
                return true;
            }
            Consume(used);
            if (repeat > total - s_.lenIndex) {
                Fail();
                return true;
            }
            for (; repeat != 0; --repeat) {
                s_.lengths[LengthSlot(s_.lenIndex++)] = static_cast<uint8_t>(length);
            }
        }
        // The tables themselves are built when first needed: a block decoded by the wide loop
        // alone never needs its compact ones.
        if (!CodeLengthsAccepted(s_.lengths, 288) || !CodeLengthsAccepted(s_.lengths + 288, 32)) {
            Fail();
            return true;
        }
        s_.tablesDue = 1;
        s_.fixedLoaded = 0;
        s_.phase = kData;
        return true;
    }

    // A code that cannot be decoded, `used` bits into its unit: literal/length 286 and 287 and
    // distances 30 and 31 show as soon as they are looked up, and so does a gap in a table
    // within a code's first 8 bits; a gap deeper down shows once the bits before it are taken.
    Event InvalidCode(uint32_t used, uint32_t value) const {
        if (value >= kUnfilled && value - kUnfilled > kLookupBits) used += value - kUnfilled - 1;
        return ErrorAt(used);
    }

    // ---- Huffman-coded data ---------------------------------------------------------------

    size_t InputLeft() const { return static_cast<size_t>(inEnd_ - in_); }

    // Decodes until the window needs a flush, the block ends, the data is bad or more input
    // is needed: the fast loop while at least 8 input bytes are unread, then single units.
    Event DecodeData() {
        for (;;) {
            bool fast = InputLeft() >= F::kFastInput;
            if constexpr (F::kDeflate64) fast = fast && s_.pendingLength == 0;
            if (fast && InputLeft() >= kWideMinInput) {
                const Event e = WideLoop();
                if (e != Event::kContinue) return e;
                fast = InputLeft() >= F::kFastInput;
            }
            if constexpr (!F::kDeflate64) {
                // The few units the wide loop leaves near the end of the input or the window
                // go on its tables while the compact ones are not built yet: building those
                // costs more than decoding a few hundred bytes.
                Event e;
                if (s_.tablesDue && wide_ != nullptr && WideUnit(e)) {
                    if (e != Event::kContinue) return e;
                    continue;
                }
            }
            if (s_.tablesDue) {
                BuildDecodeTable(Alphabet::kLitLen, s_.lengths, 288, s_.litlen, kLitLenCapacity,
                                 kLitLenRootBits);
                BuildDecodeTable(Alphabet::kDistance, s_.lengths + 288, 32, s_.dist, kDistCapacity,
                                 kDistRootBits);
                s_.tablesDue = 0;
            }
            if (fast) {
                const Event e = FastLoop();
                if (e != Event::kContinue) return e;
            }
            const Event e = DataUnit();
            if (e != Event::kContinue) return e;
        }
    }

    // One literal, end of block, or length and distance, checked against the input given.
    Event DataUnit() {
        if constexpr (F::kDeflate64) {
            if (s_.pendingLength != 0) return DistanceUnit();
        }
        Fill();
        uint32_t codeLength;
        uint32_t entry = Resolve(s_.litlen, kLitLenRootBits, bits_, codeLength);
        if (entry & kLiteralFlag) {
            if (Verdict v = Check(codeLength); v != Verdict::kGo) {
                return v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
            }
            Consume(codeLength);
            s_.Window()[s_.winPos++] = EntryLiteral(entry);
            return s_.winPos == kWindowSize ? Event::kFlush : Event::kContinue;
        }
        uint32_t value = EntryValue(entry);
        if (value >= kFirstInvalid) return InvalidCode(0, value);
        uint32_t used = codeLength;
        if (value == 0) {
            if (Verdict v = Check(used); v != Verdict::kGo) {
                return v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
            }
            Consume(used);
            return Event::kEndOfBlock;
        }
        // The length tables end at 258 (symbol 284 with all extra bits set gives 258 too), so
        // no decoded length exceeds the longest match; Deflate64's end at 65538.
        const uint32_t lengthCode = F::kLengths[value];
        const uint32_t length = (lengthCode >> 8) + LowBits(bits_ >> used, lengthCode & 0xFF);
        used += lengthCode & 0xFF;
        if constexpr (F::kDeflate64) {
            // Up to 31 bits of length and 29 of distance, with the look-ahead, can exceed what
            // the accumulator holds: the length is a unit of its own.
            if (Verdict v = Check(used); v != Verdict::kGo) {
                return v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
            }
            Consume(used);
            s_.pendingLength = length;
            return DistanceUnit();
        }
        entry = Resolve(s_.dist, kDistRootBits, bits_ >> used, codeLength);
        value = EntryValue(entry);
        if (value >= F::kDistSymbols) return InvalidCode(used, value);
        used += codeLength;
        const uint32_t distCode = kDistCode[value];
        const uint32_t dist = (distCode >> 8) + LowBits(bits_ >> used, distCode & 0xFF);
        used += distCode & 0xFF;
        if (Verdict v = Check(used); v != Verdict::kGo) {
            return v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
        }
        Consume(used);
        CopyMatch(s_.Window(), s_.winPos, dist, length, s_.prevEnd);
        s_.winPos += length;
        return s_.winPos >= kWindowSize ? Event::kFlush : Event::kContinue;
    }

    // DataUnit on the wide tables of this call (deflate only). Returns false, having taken
    // nothing, at a code that stands for nothing: DataUnit then finds where the error shows.
    bool WideUnit(Event& event) {
        Fill();
        uint32_t used, value;
        uint32_t entry = ResolveWide(wide_, kWideLitLenRootBits, bits_, used, value);
        if (entry & kWideExceptional) {
            if (value != 0) return false;
        } else if (!(entry & kWideLiteral)) {
            uint32_t distUsed, dist;
            entry = ResolveWide(wide_ + kWideLitLenCapacity, kWideDistRootBits, bits_ >> used,
                                distUsed, dist);
            if (entry & kWideExceptional) return false;
            used += distUsed;
            if (Verdict v = Check(used); v != Verdict::kGo) {
                event = v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
                return true;
            }
            Consume(used);
            CopyMatch(s_.Window(), s_.winPos, dist, value, s_.prevEnd);
            s_.winPos += value;
            event = s_.winPos >= kWindowSize ? Event::kFlush : Event::kContinue;
            return true;
        }
        if (Verdict v = Check(used); v != Verdict::kGo) {
            event = v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
            return true;
        }
        Consume(used);
        if (entry & kWideExceptional) {
            event = Event::kEndOfBlock;
        } else {
            s_.Window()[s_.winPos++] = static_cast<uint8_t>(value);
            event = s_.winPos == kWindowSize ? Event::kFlush : Event::kContinue;
        }
        return true;
    }

    // Deflate64: the distance of the match whose length was taken.
    Event DistanceUnit() {
        Fill();
        uint32_t codeLength;
        const uint32_t entry = Resolve(s_.dist, kDistRootBits, bits_, codeLength);
        const uint32_t value = EntryValue(entry);
        if (value >= F::kDistSymbols) return InvalidCode(0, value);
        const uint32_t distCode = kDistCode[value];
        const uint32_t dist = (distCode >> 8) + LowBits(bits_ >> codeLength, distCode & 0xFF);
        const uint32_t used = codeLength + (distCode & 0xFF);
        if (Verdict v = Check(used); v != Verdict::kGo) {
            return v == Verdict::kNeedInput ? Event::kNeedInput : Event::kError;
        }
        Consume(used);
        const uint32_t length = s_.pendingLength;
        s_.pendingLength = 0;
        CopyMatch(s_.Window(), s_.winPos, dist, length, s_.prevEnd);
        s_.winPos += length;
        return s_.winPos >= kWindowSize ? Event::kFlush : Event::kContinue;
    }

    // Decodes whole units while at least F::kFastInput input bytes are unread (see
    // FastLoopBody).
    Event FastLoop() {
        FastCursor c{in_,         inEnd_ - F::kFastInput,
                     bits_,       bitCount_,
                     s_.Window(), s_.winPos,
                     s_.prevEnd,  s_.litlen,
                     s_.dist};
        const Event e = HaveBmi2() ? FastLoopBmi2<F>(c) : FastLoopPortable<F>(c);
        in_ = c.in;
        bits_ = c.bits;
        bitCount_ = c.bitCount;
        s_.winPos = c.winPos;
        return e;
    }

    // Decodes whole units while at least 32 input bytes are unread, on the wide tables of the
    // current block's code lengths (WideTablesFor), fetched the first time this call needs
    // them.
    Event WideLoop() {
        if (wide_ == nullptr) wide_ = WideTablesFor<F>(s_.lengths);
        if constexpr (!F::kDeflate64) {
            // Past its first kMirrorBytes, the window's start is copied once to where its
            // history ends (kMirrorBytes of room are kept there): a reference whose source runs
            // from the history on into the window (at most 257 bytes into it, all written by
            // then) then reads on from its history address into that copy. Those bytes stay
            // as they are until the window is handed out, and the window's own writes come no
            // nearer to the copy than to the history before it.
            if (s_.winPos < kMirrorBytes) {
                const Event e = RunWideLoop<false>();
                if (e != Event::kContinue || s_.winPos < kMirrorBytes) return e;
            }
            if (!s_.mirrored) {
                std::memcpy(s_.Window() + s_.prevEnd, s_.Window(), kMirrorBytes);
                s_.mirrored = 1;
            }
            return RunWideLoop<true>();
        }
        return RunWideLoop<false>();
    }

    template <bool Mirrored>
    Event RunWideLoop() {
        WideCursor c{in_, inEnd_ - 32, bits_, bitCount_, s_.Window(), s_.winPos, s_.prevEnd, wide_};
        const Event e =
            HaveBmi2() ? WideLoopBmi2<F, Mirrored>(c) : WideLoopPortable<F, Mirrored>(c);
        in_ = c.in;
        bits_ = c.bits;
        bitCount_ = c.bitCount;
        s_.winPos = c.winPos;
        return e;
    }

    // ---- Delivery -------------------------------------------------------------------------

    // The window's content up to the write position becomes the previous content, to be
    // handed out.
    void BeginFlush(uint8_t after) {
        s_.prevEnd = s_.winPos;
        s_.flushed = 0;
        s_.afterFlush = after;
        s_.phase = kFlush;
    }

    // Hands out as much of the window as the output area takes. Returns false when the area is
    // full (even if the last byte just went out); the next call goes on from there.
    bool Flush() {
        const uint32_t pending = s_.prevEnd - s_.flushed;
        const uint32_t n = std::min(pending, static_cast<uint32_t>(outEnd_ - out_));
        if (n != 0) std::memcpy(out_, s_.Window() + s_.flushed, n);
        out_ += n;
        s_.flushed += n;
        if (out_ == outEnd_ && (n != 0 || s_.flushed != s_.prevEnd)) return false;
        // New content is written from the window's start over the old, whose last kWindowSize
        // bytes stay history. That history must end at least kCopySpill bytes past the
        // window's size, to stay clear of what a copy spills past the write position. When the
        // last reference ran over the window's end by less, the window starts again that much
        // earlier in the buffer, and only when the room before it is used up is the history
        // moved (to end that far past a window at the buffer's end): a move of kWindowSize
        // bytes once in dozens of windows instead of after most of them. Where it ran over by
        // more, the window moves forward again. (A flush of less than a window ends the
        // stream: no history is needed after it.)
        if (s_.prevEnd >= kWindowSize) {
            const uint32_t end = s_.base + s_.prevEnd;  // of the history, in the buffer
            if (end >= kWindowSize + kCopySpill) {
                s_.base = std::min(end - kWindowSize - kCopySpill, kWindowSlack);
                s_.prevEnd = end - s_.base;
            } else {
                std::memmove(s_.buffer + kWindowSlack + kCopySpill, s_.buffer + end - kWindowSize,
                             kWindowSize);
                s_.base = kWindowSlack;
                s_.prevEnd = kWindowSize + kCopySpill;
            }
        }
        s_.flushed = 0;
        s_.mirrored = 0;
        s_.winPos = 0;
        s_.phase = s_.afterFlush;
        return true;
    }

    State& s_;
    const uint8_t* const inStart_;
    const uint8_t* in_;
    const uint8_t* const inEnd_;
    uint8_t* const outStart_;
    uint8_t* out_;
    uint8_t* const outEnd_;
    uint64_t bits_;
    uint32_t bitCount_;
    uint32_t padBytes_;
    const bool final_;
    // The wide tables of the current block, for this call (null until it first needs them).
    const uint32_t* wide_ = nullptr;
};

template <class State>
State* StateIn(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (address + alignof(State) - 1) & ~(alignof(State) - 1);
    return reinterpret_cast<State*>(aligned);
}

// A block the Init call set up and the engine has kept consistent. Anything else (never
// initialised, overwritten) is refused rather than trusted.
template <class F>
bool Plausible(const typename F::State& s) {
    constexpr uint32_t kWindow = F::State::kWindowSize;
    constexpr uint32_t kEnd = kWindow + F::State::kMaxMatch - 1;
    return s.magic == kMagic && s.phase < kPhaseCount && s.afterFlush < kPhaseCount &&
           s.bitCount <= 63 && s.winPos <= kEnd && s.prevEnd <= kEnd && s.flushed <= s.prevEnd &&
           (s.prevEnd >= kWindow || s.phase >= kFlush) && s.storedLeft <= 0xFFFF && s.hlit <= 286 &&
           s.hdist <= F::kDistSymbols && s.hclen <= 19 && s.lenIndex <= s.hlit + s.hdist &&
           s.pendingLength <= F::State::kMaxMatch && s.base <= kWindowSlack && s.mirrored <= 1;
}

template <class F>
void Init(void* block) {
    if (block == nullptr) return;
    auto* s = StateIn<typename F::State>(block);
    // Clearing the window matters: a back-reference to before the first byte reads zeros.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->magic = kMagic;
    // The cleared history ends where Flush puts the end of the history it keeps.
    s->base = kWindowSlack;
    s->prevEnd = F::State::kWindowSize + kCopySpill;
    s->phase = kStart;
}

template <class F>
int32_t Run(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
            uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t finalInput) {
    CallArea a;
    if (!OpenCall(input, inputOffset, inputCount, output, outputOffset, outputCount, finalInput,
                  &a) ||
        state == nullptr)
        return -1;
    auto& s = *StateIn<typename F::State>(state);
    if (!Plausible<F>(s)) return -1;
    Decoder<F> decoder(s, a.in, a.inAvailable, a.out, a.outSpace, a.final);
    return decoder.Run(*inputCount, *outputCount);
}

}  // namespace
}  // namespace qv::inflate

namespace qv::inflate {

uint32_t Inflate64StateSize() {
    return static_cast<uint32_t>(sizeof(Inflate64State) + alignof(Inflate64State) - 1);
}

void Inflate64Init(void* state) {
    Init<Deflate64Format>(state);
}

int32_t Inflate64(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount, uint8_t* output,
                  uint32_t outputOffset, uint32_t* outputCount, void* state, uint32_t finalInput) {
    return Run<Deflate64Format>(input, inputOffset, inputCount, output, outputOffset, outputCount,
                                state, finalInput);
}

}  // namespace qv::inflate

QV_API uint32_t QV_CALL QvInflateUCBufSize(void) {
    return qv::inflate::kStateBlockSize;
}

QV_API void QV_CALL QvInflateUCInit(void* state) {
    qv::inflate::Init<qv::inflate::DeflateFormat>(state);
}

QV_API int32_t QV_CALL QvInflateUC(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount,
                                   void* state, uint32_t finalInput) {
    return qv::inflate::Run<qv::inflate::DeflateFormat>(
        input, inputOffset, inputCount, output, outputOffset, outputCount, state, finalInput);
}
