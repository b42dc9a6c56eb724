// zstd_decoder.cpp - the Zstandard frame, block, literals and sequences decoders.
//
// Frame: magic 28 B5 2F FD, a descriptor byte (content-size field size, single segment,
// checksum, dictionary-ID field size), the window descriptor unless single segment, the
// dictionary ID, the content size, then blocks of a 3-byte header (last flag, type, size) and,
// with the checksum flag, 4 bytes of XXH64. Skippable frames: magic 50..5F 2A 4D 18, a 4-byte
// length, that many bytes.
//
// A block is decoded whole: its compressed bytes are gathered (or used in place when the
// caller's input holds them all), then decoded into the history area, from which the caller's
// output is filled. The history area holds the window and room for two blocks: when the next
// block might not fit behind the last, decoding starts again at the area's start, and matches
// that reach back past it continue from the end of the previous run (nothing is moved).
#include "zstd_decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#include "bmi2.h"
#include "byte_order.h"

namespace qv::zstd {
namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528u;
constexpr uint32_t kSkippableMagic = 0x184D2A50u;  // low 4 bits free
constexpr uint32_t kBlockMax = 128u << 10;
constexpr uint32_t kSlack = 32;  // bytes past an area the copy loops may touch
constexpr uint32_t kMaxHuffmanBits = 11;

enum Phase : uint8_t {
    kMagic,
    kSkipSize,
    kSkipData,
    kDescriptor,
    kHeaderRest,
    kBlockHeader,
    kBlockData,
    kChecksum,
    kFailed,
};

inline uint32_t Le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }
inline uint32_t HighBit(uint32_t v) { return 31 - static_cast<uint32_t>(__builtin_clz(v)); }
inline uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// ---- XXH64 ----------------------------------------------------------------------------------

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ull;

inline uint64_t XxRound(uint64_t acc, uint64_t lane) {
    acc += lane * kP2;
    return Rotl(acc, 31) * kP1;
}

struct Xxh64State {
    uint64_t v[4];
    uint64_t total;
    uint8_t buffer[32];
    uint32_t used;

    void Start() {
        v[0] = kP1 + kP2;
        v[1] = kP2;
        v[2] = 0;
        v[3] = 0 - kP1;
        total = 0;
        used = 0;
    }
    void Stripes(const uint8_t* p, size_t n) {  // n a multiple of 32
        uint64_t a = v[0], b = v[1], c = v[2], d = v[3];
        for (const uint8_t* end = p + n; p < end; p += 32) {
            a = XxRound(a, GetLe64(p));
            b = XxRound(b, GetLe64(p + 8));
            c = XxRound(c, GetLe64(p + 16));
            d = XxRound(d, GetLe64(p + 24));
        }
        v[0] = a, v[1] = b, v[2] = c, v[3] = d;
    }
    void Add(const uint8_t* p, size_t n) {
        if (n == 0) return;
        total += n;
        if (used) {
            const size_t take = std::min<size_t>(n, 32 - used);
            std::memcpy(buffer + used, p, take);
            used += static_cast<uint32_t>(take);
            p += take;
            n -= take;
            if (used < 32) return;
            Stripes(buffer, 32);
            used = 0;
        }
        const size_t whole = n & ~size_t{31};
        Stripes(p, whole);
        std::memcpy(buffer, p + whole, n - whole);
        used = static_cast<uint32_t>(n - whole);
    }
    uint64_t Digest() const {
        uint64_t h;
        if (total >= 32) {
            h = Rotl(v[0], 1) + Rotl(v[1], 7) + Rotl(v[2], 12) + Rotl(v[3], 18);
            for (uint64_t lane : v) {
                h ^= XxRound(0, lane);
                h = h * kP1 + kP4;
            }
        } else {
            h = kP5;
        }
        h += total;
        const uint8_t* p = buffer;
        uint32_t n = used;
        for (; n >= 8; p += 8, n -= 8) {
            h ^= XxRound(0, GetLe64(p));
            h = Rotl(h, 27) * kP1 + kP4;
        }
        if (n >= 4) {
            h ^= uint64_t{GetLe32(p)} * kP1;
            h = Rotl(h, 23) * kP2 + kP3;
            p += 4;
            n -= 4;
        }
        for (; n > 0; ++p, --n) {
            h ^= *p * kP5;
            h = Rotl(h, 11) * kP1;
        }
        h ^= h >> 33;
        h *= kP2;
        h ^= h >> 29;
        h *= kP3;
        h ^= h >> 32;
        return h;
    }
};

// ---- Bit readers ----------------------------------------------------------------------------

// Reads a stream written backwards: its last byte holds a 1 bit above the last bits written,
// and values come out from the stream's end towards its start, highest bits first. `consumed`
// counts the bits taken from the top of `bits`; reading past the start yields zeros and shows
// as consumed > 64 after a reload.
struct BackwardBits {
    const uint8_t* start;
    const uint8_t* ptr;
    uint64_t bits;
    uint32_t consumed;

    // False when the stream is empty or its last byte is zero.
    bool Init(const uint8_t* p, size_t size) {
        if (size == 0 || p[size - 1] == 0) return false;
        start = p;
        const uint32_t padding = 8 - HighBit(p[size - 1]);
        if (size >= 8) {
            ptr = p + size - 8;
            bits = GetLe64(ptr);
            consumed = padding;
        } else {
            ptr = p;
            bits = 0;
            for (size_t i = 0; i < size; ++i) bits |= uint64_t{p[i]} << (8 * i);
            consumed = padding + 8 * static_cast<uint32_t>(8 - size);
        }
        return true;
    }
    // n <= 32.
    uint64_t Peek(uint32_t n) const { return ((bits << (consumed & 63)) >> 1) >> (63 - n); }
    // The next 64 - shift bits, 1 <= 64 - shift <= 32 (one shift fewer than Peek).
    uint64_t PeekTop(uint32_t shift) const { return (bits << (consumed & 63)) >> shift; }
    uint64_t Read(uint32_t n) {
        const uint64_t v = Peek(n);
        consumed += n;
        return v;
    }
    void Skip(uint32_t n) { consumed += n; }
    // Refills the container. True when at least 57 unread bits are in it.
    bool Reload() {
        const uint32_t bytes = consumed >> 3;
        if (static_cast<size_t>(ptr - start) >= bytes) {
            // (A stream shorter than eight bytes always has a whole byte consumed here.)
            ptr -= bytes;
            consumed &= 7;
            bits = GetLe64(ptr);
            return true;
        }
        const auto back = static_cast<uint32_t>(ptr - start);
        if (back) {
            ptr -= back;
            consumed -= back * 8;
            bits = GetLe64(ptr);
        }
        return false;
    }
    bool Overflowed() const { return consumed > 64; }
    // True when every bit has been read, none past the start (after a Reload).
    bool Finished() const { return ptr == start && consumed == 64; }
};

// ---- FSE tables -----------------------------------------------------------------------------

// One state of a decoding table (8 bytes): the bits to read for the next state and the base
// they are added to; the symbol, or for sequence codes the code's baseline and extra bit count.
struct FseEntry {
    uint32_t baseline;  // the symbol where there are no baselines
    uint16_t next;
    uint8_t bits;
    uint8_t extraBits;
};

constexpr uint32_t kMaxFseLog = 9;
constexpr uint32_t kLiteralLengthMaxLog = 9, kMatchLengthMaxLog = 9, kOffsetMaxLog = 8;
constexpr uint32_t kHuffmanWeightsMaxLog = 6;
constexpr uint32_t kMaxLiteralLengthCode = 35, kMaxMatchLengthCode = 52, kMaxOffsetCode = 31;

struct FseTable {
    uint32_t log;  // accuracy log (0 for an RLE table of one state)
    FseEntry entry[1u << kMaxFseLog];
};

// Reads an FSE table description (the normalized counts) from the front of src. Returns the
// bytes it took, 0 when damaged.
size_t ReadCounts(const uint8_t* src, size_t size, uint32_t maxLog, uint32_t maxSymbol,
                  int16_t* counts, uint32_t* symbolCount, uint32_t* log) {
    if (size == 0) return 0;
    size_t bitPos = 0;
    const size_t totalBits = size * 8;
    // Up to 16 bits from bitPos (zeros past the end; the caller checks the position).
    auto peek = [&](uint32_t n) -> uint32_t {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            const size_t byte = (bitPos >> 3) + i;
            if (byte < size) v |= static_cast<uint32_t>(src[byte]) << (8 * i);
        }
        return (v >> (bitPos & 7)) & ((1u << n) - 1);
    };
    const uint32_t accuracy = peek(4) + 5;
    bitPos = 4;
    if (accuracy > maxLog) return 0;
    int32_t remaining = (1 << accuracy) + 1;
    int32_t threshold = 1 << accuracy;
    uint32_t nbBits = accuracy + 1;
    uint32_t symbol = 0;
    while (remaining > 1) {
        if (symbol > maxSymbol) return 0;
        const int32_t max = (2 * threshold - 1) - remaining;
        int32_t value;
        const auto low = static_cast<int32_t>(peek(nbBits - 1));
        if (low < max) {
            value = low;
            bitPos += nbBits - 1;
        } else {
            value = static_cast<int32_t>(peek(nbBits));
            if (value >= threshold) value -= max;
            bitPos += nbBits;
        }
        if (bitPos > totalBits) return 0;
        const int32_t count = value - 1;
        counts[symbol++] = static_cast<int16_t>(count);
        remaining -= count < 0 ? 1 : count;
        if (remaining < 1) return 0;
        if (count == 0) {
            // Runs of zero counts: 2-bit repeat numbers, 3 meaning "and more".
            for (;;) {
                const uint32_t repeat = peek(2);
                bitPos += 2;
                if (bitPos > totalBits) return 0;
                if (symbol + repeat > maxSymbol + 1) return 0;
                for (uint32_t i = 0; i < repeat; ++i) counts[symbol++] = 0;
                if (repeat != 3) break;
            }
        }
        while (remaining < threshold) {
            --nbBits;
            threshold >>= 1;
        }
    }
    if (remaining != 1) return 0;
    for (uint32_t s = symbol; s <= maxSymbol; ++s) counts[s] = 0;
    *symbolCount = symbol;
    *log = accuracy;
    return (bitPos + 7) >> 3;
}

// Builds a decoding table from normalized counts. baselines/extraBits may be null (symbols
// are then their own values). False when the counts do not spread over the table.
bool BuildFse(FseTable& table, const int16_t* counts, uint32_t symbolCount, uint32_t log,
              const uint32_t* baselines, const uint8_t* extraBits) {
    const uint32_t size = 1u << log;
    uint32_t high = size - 1;
    uint16_t next[256];
    FseEntry* e = table.entry;
    for (uint32_t s = 0; s < symbolCount; ++s) {
        if (counts[s] == -1) {
            e[high--].baseline = s;
            next[s] = 1;
        } else {
            next[s] = static_cast<uint16_t>(counts[s]);
        }
    }
    const uint32_t step = (size >> 1) + (size >> 3) + 3;
    const uint32_t mask = size - 1;
    uint32_t pos = 0;
    for (uint32_t s = 0; s < symbolCount; ++s) {
        for (int32_t i = 0; i < counts[s]; ++i) {
            e[pos].baseline = s;
            do pos = (pos + step) & mask;
            while (pos > high);
        }
    }
    if (pos != 0) return false;
    for (uint32_t u = 0; u < size; ++u) {
        const uint32_t s = e[u].baseline;
        const uint32_t state = next[s]++;
        const uint32_t bits = log - HighBit(state);
        e[u].bits = static_cast<uint8_t>(bits);
        e[u].next = static_cast<uint16_t>((state << bits) - size);
        e[u].baseline = baselines ? baselines[s] : s;
        e[u].extraBits = extraBits ? extraBits[s] : 0;
    }
    table.log = log;
    return true;
}

void BuildRle(FseTable& table, uint32_t symbol, const uint32_t* baselines,
              const uint8_t* extraBits) {
    table.log = 0;
    FseEntry& e = table.entry[0];
    e.bits = 0;
    e.next = 0;
    e.baseline = baselines[symbol];
    e.extraBits = extraBits[symbol];
}

// ---- Sequence code tables -------------------------------------------------------------------

constexpr uint32_t kLiteralLengthBase[36] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,   13,   14,   15,   16,    18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr uint8_t kLiteralLengthBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  1,  1,
                                            1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kMatchLengthBase[53] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,   15,   16,   17,   18,    19,    20,
    21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  31,  32,   33,   34,   35,   37,    39,    41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr uint8_t kMatchLengthBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                          2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Offset codes: the value is (1 << code) + code extra bits.
struct OffsetTables {
    uint32_t base[32];
    uint8_t bits[32];
    constexpr OffsetTables() : base(), bits() {
        for (uint32_t c = 0; c < 32; ++c) {
            base[c] = 1u << c;
            bits[c] = static_cast<uint8_t>(c);
        }
    }
};
constexpr OffsetTables kOffset;

constexpr int16_t kDefaultLiteralLengthCounts[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                     2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                                                     2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int16_t kDefaultMatchLengthCounts[53] = {
    1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr int16_t kDefaultOffsetCounts[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                              1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

// ---- Huffman tables -------------------------------------------------------------------------

struct HuffEntry {
    uint8_t symbol;
    uint8_t bits;
};

struct HuffTable {
    uint32_t log;  // the longest code's length; 0 when no table is there
    HuffEntry entry[1u << kMaxHuffmanBits];
};

// ---- The state ------------------------------------------------------------------------------

struct Decoder {
    Phase phase;
    Fault fault;
    bool checksumFlag;
    bool lastBlock;
    bool haveFcs;
    uint8_t blockType;
    uint8_t headerSize;
    uint8_t have8;  // header bytes gathered
    uint8_t header[20];
    uint32_t framesSeen;
    uint32_t window;      // the history the state holds
    uint32_t blockMax;    // the current frame's largest block
    uint32_t blockSize;   // the current block's size field
    uint32_t gathered;    // block bytes gathered so far
    uint32_t skipLeft;
    uint64_t outputLimit;
    uint64_t produced;       // bytes all frames gave
    uint64_t frameProduced;  // bytes the current frame gave
    uint64_t contentSize;
    size_t historySize;
    size_t previousEnd;  // where the run before the current one ended in the history
    size_t pos;       // where the next block goes in the history
    size_t flushPos;  // the first byte not yet delivered
    uint32_t rep[3];
    Xxh64State hash;
    bool haveTables[3];  // a previous table for repeat mode: literal lengths, offsets, matches
    FseTable literalLengths, offsets, matchLengths;
    HuffTable huffman;

    uint8_t* blockIn() { return reinterpret_cast<uint8_t*>(this + 1); }
    uint8_t* literals() { return blockIn() + kBlockMax + kSlack; }
    uint8_t* history() { return literals() + kBlockMax + kSlack; }
};

constexpr size_t kAreasSize = 2 * (kBlockMax + kSlack);

// The window and two blocks: a block written at the start of the area then never reaches the
// window behind it, which lies at the end of the previous run.
size_t HistorySize(uint32_t window) { return size_t{window} + 2 * (kBlockMax + kSlack); }

Decoder* Of(void* state) {
    auto at = reinterpret_cast<uintptr_t>(state);
    at = (at + alignof(Decoder) - 1) & ~uintptr_t{alignof(Decoder) - 1};
    return reinterpret_cast<Decoder*>(at);
}

// ---- Literals -------------------------------------------------------------------------------

// Reads the Huffman tree description at src into the table. Returns the bytes taken, 0 when
// damaged.
size_t ReadHuffmanTree(const uint8_t* src, size_t size, HuffTable& table) {
    if (size == 0) return 0;
    uint8_t weights[258];
    uint32_t count = 0;
    size_t taken;
    const uint32_t headerByte = src[0];
    if (headerByte >= 128) {
        count = headerByte - 127;
        taken = 1 + (count + 1) / 2;
        if (taken > size) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t b = src[1 + i / 2];
            weights[i] = (i & 1) ? (b & 15) : (b >> 4);
        }
    } else {
        taken = 1 + headerByte;
        if (taken > size || headerByte == 0) return 0;
        int16_t counts[256];
        uint32_t symbols = 0, log = 0;
        const size_t head =
            ReadCounts(src + 1, headerByte, kHuffmanWeightsMaxLog, 255, counts, &symbols, &log);
        if (head == 0 || head >= headerByte) return 0;
        FseTable fse;
        if (!BuildFse(fse, counts, symbols, log, nullptr, nullptr)) return 0;
        BackwardBits in;
        if (!in.Init(src + 1 + head, headerByte - head)) return 0;
        uint32_t s1 = static_cast<uint32_t>(in.Read(log));
        uint32_t s2 = static_cast<uint32_t>(in.Read(log));
        in.Reload();
        if (in.Overflowed()) return 0;
        // Two states take turns; when an update runs past the stream's start, the other
        // state's symbol is the last.
        for (;;) {
            if (count > 253) return 0;
            const FseEntry& a = fse.entry[s1];
            weights[count++] = static_cast<uint8_t>(a.baseline);
            s1 = a.next + static_cast<uint32_t>(in.Read(a.bits));
            in.Reload();
            if (in.Overflowed()) {
                weights[count++] = static_cast<uint8_t>(fse.entry[s2].baseline);
                break;
            }
            const FseEntry& b = fse.entry[s2];
            weights[count++] = static_cast<uint8_t>(b.baseline);
            s2 = b.next + static_cast<uint32_t>(in.Read(b.bits));
            in.Reload();
            if (in.Overflowed()) {
                weights[count++] = static_cast<uint8_t>(fse.entry[s1].baseline);
                break;
            }
        }
    }
    if (count > 255) return 0;
    // The last symbol's weight is implied: the one that makes the sum a power of two.
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (weights[i] > kMaxHuffmanBits) return 0;
        if (weights[i]) total += (1u << weights[i]) >> 1;
    }
    if (total == 0) return 0;
    const uint32_t maxBits = HighBit(total) + 1;
    if (maxBits > kMaxHuffmanBits) return 0;
    const uint32_t rest = (1u << maxBits) - total;
    if (rest & (rest - 1)) return 0;
    weights[count++] = static_cast<uint8_t>(HighBit(rest) + 1);
    // Codes go to the table by weight, lightest first, each weight's symbols in order.
    uint32_t rankCount[kMaxHuffmanBits + 2] = {};
    for (uint32_t i = 0; i < count; ++i) ++rankCount[weights[i]];
    uint32_t rankStart[kMaxHuffmanBits + 2];
    uint32_t next = 0;
    for (uint32_t w = 1; w <= maxBits; ++w) {
        rankStart[w] = next;
        next += rankCount[w] << (w - 1);
    }
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t w = weights[s];
        if (w == 0) continue;
        const uint32_t length = 1u << (w - 1);
        const HuffEntry e = {static_cast<uint8_t>(s), static_cast<uint8_t>(maxBits + 1 - w)};
        HuffEntry* at = table.entry + rankStart[w];
        for (uint32_t i = 0; i < length; ++i) at[i] = e;
        rankStart[w] += length;
    }
    table.log = maxBits;
    return taken;
}

// Decodes one Huffman stream into out[0, count). False when damaged.
bool DecodeHuffmanStream(const HuffTable& table, const uint8_t* src, size_t size, uint8_t* out,
                         size_t count) {
    BackwardBits in;
    if (!in.Init(src, size)) return false;
    const uint32_t shift = 64 - table.log;
    const HuffEntry* e = table.entry;
    uint8_t* const end = out + count;
    while (end - out >= 5 && in.Reload()) {
        for (int i = 0; i < 5; ++i) {
            const HuffEntry h = e[in.PeekTop(shift)];
            *out++ = h.symbol;
            in.Skip(h.bits);
        }
    }
    while (out < end) {
        in.Reload();
        if (in.Overflowed()) return false;
        const HuffEntry h = e[in.PeekTop(shift)];
        *out++ = h.symbol;
        in.Skip(h.bits);
    }
    in.Reload();
    return in.Finished();
}

[[gnu::always_inline]] inline bool DecodeHuffmanFourStreamsBody(const HuffTable& table,
                                                                const uint8_t* src, size_t size,
                                                                uint8_t* out, size_t count) {
    if (size < 10) return false;
    const size_t s1 = GetLe16(src), s2 = GetLe16(src + 2), s3 = GetLe16(src + 4);
    if (s1 + s2 + s3 + 6 > size) return false;
    const size_t s4 = size - 6 - s1 - s2 - s3;
    const size_t segment = (count + 3) / 4;
    if (segment * 3 > count) return false;
    const uint8_t* p = src + 6;
    const size_t sizes[4] = {s1, s2, s3, s4};
    const size_t counts[4] = {segment, segment, segment, count - 3 * segment};
    BackwardBits in[4];
    uint8_t* o[4];
    for (int i = 0; i < 4; ++i) {
        if (!in[i].Init(p, sizes[i])) return false;
        p += sizes[i];
        o[i] = out + segment * i;
    }
    const uint32_t shift = 64 - table.log;
    const HuffEntry* e = table.entry;
    // All four at once while each has room for five and bits for five (55 of the 57 a reload
    // guarantees; in locals, so that the compiler keeps the readers in registers).
    {
        BackwardBits a = in[0], b = in[1], c = in[2], e4 = in[3];
        uint8_t *oa = o[0], *ob = o[1], *oc = o[2], *od = o[3];
        const size_t rounds = counts[3] / 5;
        for (size_t r = 0; r < rounds; ++r) {
            const bool ra = a.Reload(), rb = b.Reload(), rc = c.Reload(), rd = e4.Reload();
            if (!(ra && rb && rc && rd)) break;
            for (int k = 0; k < 5; ++k) {
                const HuffEntry ha = e[a.PeekTop(shift)];
                const HuffEntry hb = e[b.PeekTop(shift)];
                const HuffEntry hc = e[c.PeekTop(shift)];
                const HuffEntry hd = e[e4.PeekTop(shift)];
                oa[k] = ha.symbol;
                ob[k] = hb.symbol;
                oc[k] = hc.symbol;
                od[k] = hd.symbol;
                a.Skip(ha.bits);
                b.Skip(hb.bits);
                c.Skip(hc.bits);
                e4.Skip(hd.bits);
            }
            oa += 5, ob += 5, oc += 5, od += 5;
        }
        in[0] = a, in[1] = b, in[2] = c, in[3] = e4;
        o[0] = oa, o[1] = ob, o[2] = oc, o[3] = od;
    }
    for (int i = 0; i < 4; ++i) {
        uint8_t* const end = out + segment * i + counts[i];
        while (o[i] < end) {
            in[i].Reload();
            if (in[i].Overflowed()) return false;
            const HuffEntry h = e[in[i].PeekTop(shift)];
            *o[i]++ = h.symbol;
            in[i].Skip(h.bits);
        }
        in[i].Reload();
        if (!in[i].Finished()) return false;
    }
    return true;
}

// Built for any processor and for processors with BMI2 (see bmi2.h).
bool DecodeHuffmanFourStreamsPortable(const HuffTable& table, const uint8_t* src, size_t size,
                                      uint8_t* out, size_t count) {
    return DecodeHuffmanFourStreamsBody(table, src, size, out, count);
}
QV_BMI2 bool DecodeHuffmanFourStreamsBmi2(const HuffTable& table, const uint8_t* src, size_t size,
                                          uint8_t* out, size_t count) {
    return DecodeHuffmanFourStreamsBody(table, src, size, out, count);
}
bool DecodeHuffmanFourStreams(const HuffTable& table, const uint8_t* src, size_t size, uint8_t* out,
                              size_t count) {
    return HaveBmi2() ? DecodeHuffmanFourStreamsBmi2(table, src, size, out, count)
                      : DecodeHuffmanFourStreamsPortable(table, src, size, out, count);
}

// Decodes the literals section at the front of the block into d.literals(). Returns the
// bytes taken (0 when damaged) and the literal count through *count.
size_t DecodeLiterals(Decoder& d, const uint8_t* src, size_t size, size_t* count) {
    if (size == 0) return 0;
    const uint32_t type = src[0] & 3, format = (src[0] >> 2) & 3;
    uint8_t* const lit = d.literals();
    if (type < 2) {  // raw or RLE
        size_t header, regenerated;
        if ((format & 1) == 0) {
            header = 1;
            regenerated = src[0] >> 3;
        } else if (format == 1) {
            header = 2;
            if (size < 2) return 0;
            regenerated = GetLe16(src) >> 4;
        } else {
            header = 3;
            if (size < 3) return 0;
            regenerated = Le24(src) >> 4;
        }
        if (regenerated > d.blockMax) return 0;
        if (type == 0) {
            if (size - header < regenerated) return 0;
            std::memcpy(lit, src + header, regenerated);
            *count = regenerated;
            return header + regenerated;
        }
        if (size - header < 1) return 0;
        std::memset(lit, src[header], regenerated);
        *count = regenerated;
        return header + 1;
    }
    size_t header, regenerated, compressed;
    bool four = format != 0;
    if (format < 2) {
        header = 3;
        if (size < 3) return 0;
        const uint32_t v = Le24(src);
        regenerated = (v >> 4) & 0x3FF;
        compressed = (v >> 14) & 0x3FF;
    } else if (format == 2) {
        header = 4;
        if (size < 4) return 0;
        const uint32_t v = GetLe32(src);
        regenerated = (v >> 4) & 0x3FFF;
        compressed = v >> 18;
    } else {
        header = 5;
        if (size < 5) return 0;
        const uint32_t v = GetLe32(src);
        regenerated = (v >> 4) & 0x3FFFF;
        compressed = (v >> 22) | (static_cast<uint32_t>(src[4]) << 10);
    }
    if (regenerated > d.blockMax || compressed > size - header) return 0;
    const uint8_t* p = src + header;
    size_t streams = compressed;
    if (type == 2) {
        const size_t tree = ReadHuffmanTree(p, compressed, d.huffman);
        if (tree == 0) {
            d.huffman.log = 0;
            return 0;
        }
        p += tree;
        streams -= tree;
    } else if (d.huffman.log == 0) {
        return 0;  // treeless literals with no earlier tree
    }
    const bool ok = four ? DecodeHuffmanFourStreams(d.huffman, p, streams, lit, regenerated)
                         : DecodeHuffmanStream(d.huffman, p, streams, lit, regenerated);
    if (!ok) return 0;
    *count = regenerated;
    return header + compressed;
}

// ---- Sequences ------------------------------------------------------------------------------

// Reads one code table of the sequences section by its mode. Returns the bytes taken, or
// SIZE_MAX when damaged.
size_t ReadCodeTable(const uint8_t* src, size_t size, uint32_t mode, FseTable& table, bool& have,
                     const int16_t* defaults, uint32_t defaultCount, uint32_t defaultLog,
                     uint32_t maxLog, uint32_t maxSymbol, const uint32_t* baselines,
                     const uint8_t* extraBits) {
    switch (mode) {
        case 0:
            BuildFse(table, defaults, defaultCount, defaultLog, baselines, extraBits);
            have = true;
            return 0;
        case 1:
            if (size < 1 || src[0] > maxSymbol) return SIZE_MAX;
            BuildRle(table, src[0], baselines, extraBits);
            have = true;
            return 1;
        case 2: {
            int16_t counts[64];
            uint32_t symbols = 0, log = 0;
            const size_t taken = ReadCounts(src, size, maxLog, maxSymbol, counts, &symbols, &log);
            if (taken == 0 || !BuildFse(table, counts, symbols, log, baselines, extraBits)) {
                have = false;
                return SIZE_MAX;
            }
            have = true;
            return taken;
        }
        default:
            return have ? 0 : SIZE_MAX;
    }
}

inline void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }
inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }

// Copies 16 bytes, then more 32 at a time while short of `length`: up to 31 bytes past it.
// Each piece reads only bytes already final when `from` is 16 or more bytes behind `to`, or
// in another area.
inline void CopyRun(uint8_t* to, const uint8_t* from, size_t length) {
    Copy16(to, from);
    if (length > 16) {
        uint8_t* const end = to + length;
        to += 16;
        from += 16;
        do {
            Copy16(to, from);
            Copy16(to + 16, from + 16);
            to += 32;
            from += 32;
        } while (to < end);
    }
}

// Copies length bytes from `offset` bytes back; may write up to 31 bytes past the end.
inline void CopyMatch(uint8_t* op, size_t offset, size_t length) {
    const uint8_t* match = op - offset;
    uint8_t* const end = op + length;
    if (offset >= 16) {
        CopyRun(op, match, length);
        return;
    }
    if (offset < 8) {
        // The first eight one by one, then the pattern repeats at a distance of 8 or more
        // (the smallest multiple of the offset that is).
        static constexpr uint8_t kDistance[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        op[0] = match[0];
        op[1] = match[1];
        op[2] = match[2];
        op[3] = match[3];
        op[4] = match[4];
        op[5] = match[5];
        op[6] = match[6];
        op[7] = match[7];
        op += 8;
        if (op >= end) return;
        match = op - kDistance[offset];
    }
    do {
        Copy8(op, match);
        op += 8;
        match += 8;
    } while (op < end);
}

// Decodes the sequences section and executes it into the history at d.pos. Returns the bytes
// the block gave, SIZE_MAX when damaged.
[[gnu::always_inline]] inline size_t DecodeSequencesBody(Decoder& d, const uint8_t* src,
                                                         size_t size, size_t literalCount) {
    const uint8_t* lit = d.literals();
    const uint8_t* const litEnd = lit + literalCount;
    uint8_t* const history = d.history();
    uint8_t* const start = history + d.pos;
    uint8_t* const limit = start + d.blockMax;
    uint8_t* op = start;
    if (size == 0) return SIZE_MAX;
    size_t nbSeq = src[0];
    size_t at = 1;
    if (nbSeq >= 128) {
        if (nbSeq == 255) {
            if (size < 3) return SIZE_MAX;
            nbSeq = GetLe16(src + 1) + 0x7F00;
            at = 3;
        } else {
            if (size < 2) return SIZE_MAX;
            nbSeq = ((nbSeq - 128) << 8) + src[1];
            at = 2;
        }
    }
    if (nbSeq == 0) {
        if (at != size) return SIZE_MAX;
    } else {
        if (at >= size) return SIZE_MAX;
        const uint32_t modes = src[at++];
        if (modes & 3) return SIZE_MAX;
        size_t t = ReadCodeTable(src + at, size - at, modes >> 6, d.literalLengths, d.haveTables[0],
                                 kDefaultLiteralLengthCounts, 36, 6, kLiteralLengthMaxLog,
                                 kMaxLiteralLengthCode, kLiteralLengthBase, kLiteralLengthBits);
        if (t == SIZE_MAX) return SIZE_MAX;
        at += t;
        t = ReadCodeTable(src + at, size - at, (modes >> 4) & 3, d.offsets, d.haveTables[1],
                          kDefaultOffsetCounts, 29, 5, kOffsetMaxLog, kMaxOffsetCode, kOffset.base,
                          kOffset.bits);
        if (t == SIZE_MAX) return SIZE_MAX;
        at += t;
        t = ReadCodeTable(src + at, size - at, (modes >> 2) & 3, d.matchLengths, d.haveTables[2],
                          kDefaultMatchLengthCounts, 53, 6, kMatchLengthMaxLog,
                          kMaxMatchLengthCode, kMatchLengthBase, kMatchLengthBits);
        if (t == SIZE_MAX) return SIZE_MAX;
        at += t;

        BackwardBits in;
        if (!in.Init(src + at, size - at)) return SIZE_MAX;
        const FseEntry* llT = d.literalLengths.entry;
        const FseEntry* ofT = d.offsets.entry;
        const FseEntry* mlT = d.matchLengths.entry;
        uint32_t ll = static_cast<uint32_t>(in.Read(d.literalLengths.log));
        uint32_t of = static_cast<uint32_t>(in.Read(d.offsets.log));
        uint32_t ml = static_cast<uint32_t>(in.Read(d.matchLengths.log));
        uint32_t rep0 = d.rep[0], rep1 = d.rep[1], rep2 = d.rep[2];
        // History before this block the matches may reach.
        const uint64_t behind = std::min<uint64_t>(d.frameProduced, d.window);
        for (size_t n = 0; n < nbSeq; ++n) {
            // After a reload 57 bits are there: the extra bits of the three codes and the
            // state bits (26 at most) fit when the extra bits are 31 or fewer, which they are
            // but for long offsets and lengths.
            in.Reload();
            const FseEntry& oe = ofT[of];
            const FseEntry& me = mlT[ml];
            const FseEntry& le = llT[ll];
            const uint64_t offsetValue = oe.baseline + in.Read(oe.extraBits);
            const size_t matchLength = me.baseline + in.Read(me.extraBits);
            if (oe.extraBits + me.extraBits + le.extraBits > 31) in.Reload();
            const size_t literalLength = le.baseline + in.Read(le.extraBits);
            if (n + 1 < nbSeq) {
                ll = le.next + static_cast<uint32_t>(in.Read(le.bits));
                ml = me.next + static_cast<uint32_t>(in.Read(me.bits));
                of = oe.next + static_cast<uint32_t>(in.Read(oe.bits));
            }
            // Offsets 1-3 name the repeat offsets (shifted by one when no literals precede).
            size_t offset;
            if (offsetValue > 3) {
                offset = static_cast<size_t>(offsetValue - 3);
                rep2 = rep1;
                rep1 = rep0;
                rep0 = static_cast<uint32_t>(std::min<uint64_t>(offset, 0xFFFFFFFFu));
            } else {
                const uint32_t index = static_cast<uint32_t>(offsetValue) - 1 + (literalLength == 0);
                if (index == 0) {
                    offset = rep0;
                } else {
                    offset = index == 1 ? rep1 : index == 2 ? rep2 : size_t{rep0} - 1;
                    if (index != 1) rep2 = rep1;
                    rep1 = rep0;
                    rep0 = static_cast<uint32_t>(offset);
                }
            }
            if (literalLength > static_cast<size_t>(litEnd - lit) ||
                literalLength + matchLength > static_cast<size_t>(limit - op))
                return SIZE_MAX;
            // Literals: copied in whole pieces, the areas having slack past their ends.
            CopyRun(op, lit, literalLength);
            op += literalLength;
            lit += literalLength;
            if (offset == 0 || offset > behind + static_cast<uint64_t>(op - start))
                return SIZE_MAX;
            const auto run = static_cast<size_t>(op - history);
            if (offset > run) {
                // It starts before this run: in the end of the previous one, up to which it
                // goes on from this run's start.
                const uint8_t* from = history + d.previousEnd - (offset - run);
                const size_t first = std::min(matchLength, offset - run);
                std::memcpy(op, from, first);
                if (matchLength > first) CopyMatch(op + first, offset, matchLength - first);
            } else {
                CopyMatch(op, offset, matchLength);
            }
            op += matchLength;
        }
        in.Reload();
        if (!in.Finished()) return SIZE_MAX;
        d.rep[0] = rep0, d.rep[1] = rep1, d.rep[2] = rep2;
    }
    const size_t rest = static_cast<size_t>(litEnd - lit);
    if (rest > static_cast<size_t>(limit - op)) return SIZE_MAX;
    std::memcpy(op, lit, rest);
    op += rest;
    return static_cast<size_t>(op - start);
}

// Built for any processor and for processors with BMI2 (see bmi2.h).
size_t DecodeSequencesPortable(Decoder& d, const uint8_t* src, size_t size, size_t literalCount) {
    return DecodeSequencesBody(d, src, size, literalCount);
}
QV_BMI2 size_t DecodeSequencesBmi2(Decoder& d, const uint8_t* src, size_t size,
                                   size_t literalCount) {
    return DecodeSequencesBody(d, src, size, literalCount);
}
size_t DecodeSequences(Decoder& d, const uint8_t* src, size_t size, size_t literalCount) {
    return HaveBmi2() ? DecodeSequencesBmi2(d, src, size, literalCount)
                      : DecodeSequencesPortable(d, src, size, literalCount);
}

// Decodes a compressed block into the history at d.pos. Returns its size, SIZE_MAX when damaged.
size_t DecodeCompressedBlock(Decoder& d, const uint8_t* src, size_t size) {
    size_t literalCount = 0;
    const size_t taken = DecodeLiterals(d, src, size, &literalCount);
    if (taken == 0) return SIZE_MAX;
    return DecodeSequences(d, src + taken, size - taken, literalCount);
}

// ---- Frames ---------------------------------------------------------------------------------

struct FrameHeader {
    uint32_t size;  // bytes, descriptor included
    bool singleSegment, checksum, haveFcs;
    uint32_t dictionaryId;
    uint64_t window, contentSize;
};

// The size of the frame header whose descriptor is d (0 for a reserved bit set).
uint32_t HeaderSize(uint8_t d) {
    if (d & 0x08) return 0;
    static constexpr uint8_t kDictSize[4] = {0, 1, 2, 4};
    static constexpr uint8_t kFcsSize[4] = {0, 2, 4, 8};
    const bool single = (d >> 5) & 1;
    uint32_t fcs = kFcsSize[d >> 6];
    if ((d >> 6) == 0 && single) fcs = 1;
    return 1 + (single ? 0 : 1) + kDictSize[d & 3] + fcs;
}

FrameHeader ParseHeader(const uint8_t* h) {
    FrameHeader f{};
    const uint8_t d = h[0];
    f.size = HeaderSize(d);
    f.singleSegment = (d >> 5) & 1;
    f.checksum = (d >> 2) & 1;
    const uint8_t* p = h + 1;
    if (!f.singleSegment) {
        const uint32_t exponent = *p >> 3, mantissa = *p & 7;
        const uint64_t base = uint64_t{1} << (10 + exponent);
        f.window = base + (base / 8) * mantissa;
        ++p;
    }
    switch (d & 3) {
        case 1: f.dictionaryId = p[0]; p += 1; break;
        case 2: f.dictionaryId = GetLe16(p); p += 2; break;
        case 3: f.dictionaryId = GetLe32(p); p += 4; break;
        default: break;
    }
    f.haveFcs = true;
    switch (d >> 6) {
        case 0:
            if (f.singleSegment) f.contentSize = p[0];
            else f.haveFcs = false;
            break;
        case 1: f.contentSize = GetLe16(p) + 256u; break;
        case 2: f.contentSize = GetLe32(p); break;
        default: f.contentSize = GetLe64(p); break;
    }
    if (f.singleSegment) f.window = f.contentSize;
    return f;
}

uint64_t NeededWindow(const FrameHeader& f, uint64_t outputLeft) {
    uint64_t need = std::min(f.window, outputLeft);
    if (f.haveFcs) need = std::min(need, f.contentSize);
    return need;
}

// Ends decoding; the call returns -1 once what was decoded before is delivered.
void Fail(Decoder& d, Fault fault) {
    d.phase = kFailed;
    d.fault = fault;
}

// Gathers header bytes until `want` are there. True when they are.
bool Gather(Decoder& d, const uint8_t* in, uint32_t avail, uint32_t& used, uint32_t want) {
    const uint32_t take = std::min<uint32_t>(want - d.have8, avail - used);
    std::memcpy(d.header + d.have8, in + used, take);
    d.have8 = static_cast<uint8_t>(d.have8 + take);
    used += take;
    return d.have8 == want;
}

}  // namespace

uint64_t ZstdStateSize(uint32_t windowBytes) {
    return sizeof(Decoder) + alignof(Decoder) + kAreasSize + HistorySize(std::max(windowBytes, 1u));
}

void ZstdInit(void* state, uint32_t windowBytes, uint64_t outputLimit) {
    Decoder* d = new (Of(state)) Decoder();
    d->phase = kMagic;
    d->fault = Fault::kNone;
    d->window = std::max(windowBytes, 1u);
    d->historySize = HistorySize(d->window);
    d->outputLimit = outputLimit;
    // The slack past the literals is read by the copy loops; keep it defined.
    std::memset(d->literals(), 0, kBlockMax + kSlack);
}

Fault ZstdFaultOf(const void* state) { return Of(const_cast<void*>(state))->fault; }

uint64_t Xxh64(const uint8_t* data, uint64_t size) {
    Xxh64State s;
    s.Start();
    s.Add(data, static_cast<size_t>(size));
    return s.Digest();
}

uint64_t ZstdNeededWindow(const uint8_t* stream, uint32_t count, uint64_t outputLimit) {
    uint64_t at = 0;
    while (at + 4 <= count) {
        const uint32_t magic = GetLe32(stream + at);
        if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
            if (at + 8 > count) return 0;
            at += 8 + uint64_t{GetLe32(stream + at + 4)};
            continue;
        }
        if (magic != kFrameMagic || at + 5 > count) return 0;
        const uint32_t size = HeaderSize(stream[at + 4]);
        if (size == 0 || at + 4 + size > count) return 0;
        return NeededWindow(ParseHeader(stream + at + 4), outputLimit);
    }
    return 0;
}

int32_t ZstdDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, void* state,
                   uint32_t final) {
    Decoder& d = *Of(state);
    const uint8_t* const in = input ? input + inputOffset : nullptr;
    const uint32_t avail = *inputCount;
    uint8_t* const out = output + outputOffset;
    const uint32_t room = *outputCount;
    uint32_t used = 0, written = 0;
    const bool last = (final & 0xFFFF) != 0;
    int32_t result = 0;
    uint8_t* const history = d.history();

    for (;;) {
        if (d.flushPos < d.pos) {
            const size_t n = std::min<size_t>(d.pos - d.flushPos, room - written);
            std::memcpy(out + written, history + d.flushPos, n);
            written += static_cast<uint32_t>(n);
            d.flushPos += n;
            if (d.flushPos < d.pos) break;  // the area is full
        }
        if (d.phase == kFailed) {
            result = -1;
            break;
        }
        if (used == avail && !(d.phase == kBlockData && d.blockType == 0 &&
                               d.gathered == d.blockSize)) {
            // Everything given is taken and delivered.
            if (last) {
                if (d.phase == kMagic && d.have8 == 0 && d.framesSeen > 0) result = 1;
                else {
                    Fail(d, Fault::kDamaged);
                    result = -1;
                }
            }
            break;
        }
        switch (d.phase) {
            case kMagic: {
                if (!Gather(d, in, avail, used, 4)) break;
                const uint32_t magic = GetLe32(d.header);
                d.have8 = 0;
                if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
                    d.phase = kSkipSize;
                } else if (magic == kFrameMagic) {
                    d.phase = kDescriptor;
                } else {
                    Fail(d, Fault::kDamaged);
                }
                break;
            }
            case kSkipSize:
                if (!Gather(d, in, avail, used, 4)) break;
                d.skipLeft = GetLe32(d.header);
                d.have8 = 0;
                d.phase = d.skipLeft ? kSkipData : kMagic;
                d.framesSeen++;
                break;
            case kSkipData: {
                const uint32_t take = std::min(d.skipLeft, avail - used);
                used += take;
                d.skipLeft -= take;
                if (d.skipLeft == 0) d.phase = kMagic;
                break;
            }
            case kDescriptor:
                if (!Gather(d, in, avail, used, 1)) break;
                d.headerSize = static_cast<uint8_t>(HeaderSize(d.header[0]));
                if (d.headerSize == 0) {
                    Fail(d, Fault::kDamaged);
                    break;
                }
                d.phase = kHeaderRest;
                break;
            case kHeaderRest: {
                if (!Gather(d, in, avail, used, d.headerSize)) break;
                d.have8 = 0;
                const FrameHeader f = ParseHeader(d.header);
                if (f.dictionaryId != 0) {
                    Fail(d, Fault::kDictionary);
                    break;
                }
                const uint64_t left = d.outputLimit - std::min(d.outputLimit, d.produced);
                if (NeededWindow(f, left) > d.window) {
                    Fail(d, Fault::kWindow);
                    break;
                }
                d.checksumFlag = f.checksum;
                d.haveFcs = f.haveFcs;
                d.contentSize = f.contentSize;
                d.blockMax = static_cast<uint32_t>(std::min<uint64_t>(f.window, kBlockMax));
                d.frameProduced = 0;
                d.rep[0] = 1, d.rep[1] = 4, d.rep[2] = 8;
                d.haveTables[0] = d.haveTables[1] = d.haveTables[2] = false;
                d.huffman.log = 0;
                if (d.checksumFlag) d.hash.Start();
                d.framesSeen++;
                d.phase = kBlockHeader;
                break;
            }
            case kBlockHeader: {
                if (!Gather(d, in, avail, used, 3)) break;
                d.have8 = 0;
                const uint32_t h = Le24(d.header);
                d.lastBlock = h & 1;
                d.blockType = static_cast<uint8_t>((h >> 1) & 3);
                d.blockSize = h >> 3;
                if (d.blockType == 3 || d.blockSize > d.blockMax ||
                    (d.blockType == 2 && d.blockSize == 0)) {
                    Fail(d, Fault::kDamaged);
                    break;
                }
                // A block that might not fit behind the last starts the next run; the last
                // is delivered by now.
                if (d.pos + kBlockMax + kSlack > d.historySize) {
                    d.previousEnd = d.pos;
                    d.pos = d.flushPos = 0;
                }
                d.gathered = 0;
                d.phase = kBlockData;
                break;
            }
            case kBlockData: {
                size_t produced = 0;
                if (d.blockType == 0) {  // raw: straight into the history
                    const uint32_t take = std::min(d.blockSize - d.gathered, avail - used);
                    if (take) std::memcpy(history + d.pos + d.gathered, in + used, take);
                    used += take;
                    d.gathered += take;
                    if (d.gathered < d.blockSize) break;
                    produced = d.blockSize;
                } else if (d.blockType == 1) {  // RLE: one byte, repeated
                    if (d.gathered == 0) {
                        d.header[0] = in[used++];
                        d.gathered = 1;
                    }
                    std::memset(history + d.pos, d.header[0], d.blockSize);
                    produced = d.blockSize;
                } else {
                    const uint8_t* src;
                    if (d.gathered == 0 && avail - used >= d.blockSize) {
                        src = in + used;  // all there: decoded in place
                        used += d.blockSize;
                    } else {
                        const uint32_t take = std::min(d.blockSize - d.gathered, avail - used);
                        std::memcpy(d.blockIn() + d.gathered, in + used, take);
                        used += take;
                        d.gathered += take;
                        if (d.gathered < d.blockSize) break;
                        src = d.blockIn();
                    }
                    produced = DecodeCompressedBlock(d, src, d.blockSize);
                    if (produced == SIZE_MAX) {
                        Fail(d, Fault::kDamaged);
                        break;
                    }
                }
                if (d.haveFcs && produced > d.contentSize - d.frameProduced) {
                    Fail(d, Fault::kDamaged);
                    break;
                }
                if (d.checksumFlag) d.hash.Add(history + d.pos, produced);
                d.pos += produced;
                d.frameProduced += produced;
                d.produced += produced;
                d.gathered = 0;
                if (!d.lastBlock) {
                    d.phase = kBlockHeader;
                } else if (d.haveFcs && d.frameProduced != d.contentSize) {
                    Fail(d, Fault::kDamaged);
                } else {
                    d.phase = d.checksumFlag ? kChecksum : kMagic;
                }
                break;
            }
            case kChecksum:
                if (!Gather(d, in, avail, used, 4)) break;
                d.have8 = 0;
                if (GetLe32(d.header) != static_cast<uint32_t>(d.hash.Digest())) {
                    Fail(d, Fault::kChecksum);
                    break;
                }
                d.phase = kMagic;
                break;
            case kFailed:
                break;
        }
    }
    *inputCount = used;
    *outputCount = written;
    return result;
}

}  // namespace qv::zstd
