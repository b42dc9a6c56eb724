// lzma_decoder.cpp - the LZMA decoder.
//
// The range decoder keeps `range` and `code`; before each bit it takes a byte whenever the
// range has fallen below 2^24. Bits are coded with 11-bit probabilities that move 1/32 of
// the way towards each bit seen. A symbol is a literal (8 bits by a tree chosen by the
// previous byte's high bits and the position's low bits; after a match, guided by the byte
// at the last distance), a match (length, then a 6-bit slot and its extra bits for the
// distance), a repeat of one of the last four distances, or a single byte at the last one.
// Twelve states remember what the last symbols were.
//
// Decoding is done a symbol at a time on input that is known to hold the whole symbol: in
// the caller's buffer while at least kSymbolBytes are left, else in a small buffer in the
// state that gathers the tail of one call's input and the head of the next.
#include "lzma_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "decoder_call.h"

namespace qv::lzma {
namespace {

constexpr uint32_t kMagic = 0x5A4C7651;  // "QvLZ"

// Input one symbol can need at most: about 160 bits of range narrowing (a match with the
// longest length and distance codes at the least likely probabilities), with room to spare.
constexpr uint32_t kSymbolBytes = 32;

constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbInit = 1u << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kStates = 12;
constexpr uint32_t kMatchMin = 2;
constexpr uint32_t kEndPosModel = 14;  // slots below this code their extra bits by tree
constexpr uint32_t kFullDistances = 128;
constexpr uint32_t kAlignBits = 4;

// Probability layout, in uint16_t units from the start of the probabilities.
constexpr uint32_t kIsMatch = 0;                           // [state][posState]: 12 x 16
constexpr uint32_t kIsRep = kIsMatch + kStates * 16;       // [state]
constexpr uint32_t kIsRepG0 = kIsRep + kStates;            // [state]
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;          // [state]
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;          // [state]
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;       // [state][posState]
constexpr uint32_t kPosSlot = kIsRep0Long + kStates * 16;  // [4][64]
constexpr uint32_t kSpecPos = kPosSlot + 4 * 64;           // extra bits of slots 4 to 13
constexpr uint32_t kAlign = kSpecPos + kFullDistances - kEndPosModel;  // 16
// A length coder: choice, choice 2, low [16][8], mid [16][8], high [256].
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;
constexpr uint32_t kLenMid = kLenLow + 16 * 8;
constexpr uint32_t kLenHigh = kLenMid + 16 * 8;
constexpr uint32_t kLenCoder = kLenHigh + 256;
constexpr uint32_t kMatchLen = kAlign + 16;
constexpr uint32_t kRepLen = kMatchLen + kLenCoder;
constexpr uint32_t kLiteral = kRepLen + kLenCoder;  // 0x300 per literal coder

enum Phase : uint8_t { kRangeInit, kData, kDone, kFailed, kPhaseCount };

struct State {
    uint32_t magic;
    uint8_t phase;
    uint8_t lc, lp, pb;
    uint8_t endMarker;
    uint32_t range;
    uint32_t code;
    uint32_t state;
    uint32_t rep[4];
    uint32_t remain;  // bytes of a match still to copy (the output stopped inside it)
    uint64_t processed;
    uint64_t outSize;
    uint32_t dictSize;
    uint32_t dictPos;      // where the next byte goes
    uint32_t dictFlushed;  // where delivery stands
    uint32_t probCount;
    uint32_t pendingCount;
    uint8_t pending[2 * kSymbolBytes];

    // LZMA2 (Lzma2Init): chunks that drive the decoder above.
    uint8_t lzma2;
    uint8_t chunkPhase;
    uint8_t control;  // the chunk's control byte
    uint8_t headerHave;
    uint8_t headerNeed;
    uint8_t needDictReset;  // no chunk has reset the dictionary yet
    uint8_t needProps;      // no chunk has given properties yet
    uint8_t header[5];
    uint32_t chunkPacked;  // compressed bytes of an LZMA chunk not yet taken
    uint32_t chunkRaw;     // bytes of an uncompressed chunk still to copy
    // Followed by probCount probabilities and dictSize bytes of dictionary.
};

enum ChunkPhase : uint8_t {
    kChunkControl,  // the control byte
    kChunkHeader,   // sizes, and properties
    kChunkLzma,     // an LZMA chunk's data
    kChunkSkip,     // its bytes the decoder did not need
    kChunkRaw,      // an uncompressed chunk's bytes
    kChunkEnd,      // the end of the LZMA2 data
    kChunkPhaseCount
};

constexpr uint32_t ProbCount(uint32_t lc, uint32_t lp) {
    return kLiteral + (0x300u << (lc + lp));
}

// Sets every probability to one half. With lc + lp at their largest that is three million of
// them: the first few hundred are set one by one and the rest copied in doubling runs, which
// is as fast as a plain fill here and a dozen steps instead of millions in a build that counts
// every loop turn (coverage-instrumented fuzzing).
void ResetProbs(uint16_t* probs, size_t count) {
    const size_t first = std::min<size_t>(count, 1024);
    std::fill(probs, probs + first, static_cast<uint16_t>(kProbInit));
    for (size_t done = first; done < count;) {
        const size_t n = std::min(done, count - done);
        std::memcpy(probs + done, probs, n * sizeof *probs);
        done += n;
    }
}

constexpr size_t ProbOffset() {
    return (sizeof(State) + 7) & ~size_t{7};
}

State* StateIn(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (address + alignof(State) - 1) & ~(alignof(State) - 1);
    return reinterpret_cast<State*>(aligned);
}

inline uint16_t* ProbsOf(State& s) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(&s) + ProbOffset());
}

inline uint8_t* DictOf(State& s) {
    return reinterpret_cast<uint8_t*>(ProbsOf(s) + s.probCount);
}

enum class Stop { kGo, kNeedInput, kFull, kEnd, kBad };

class Decoder {
public:
    Decoder(State& s, const uint8_t* in, uint32_t inCount, uint8_t* out, uint32_t outSpace,
            bool final)
        : s_(s),
          probs_(ProbsOf(s)),
          dict_(DictOf(s)),
          inStart_(in),
          in_(in),
          inEnd_(in + inCount),
          outStart_(out),
          out_(out),
          outEnd_(out + outSpace),
          final_(final) {}

    int32_t Run(uint32_t& taken, uint32_t& written) {
        Stop stop = Stop::kGo;
        while (stop == Stop::kGo) {
            stop = s_.lzma2 ? ChunkStep() : Step();
            Deliver();
            if (stop == Stop::kGo && out_ == outEnd_ && s_.dictFlushed != s_.dictPos)
                stop = Stop::kFull;
        }
        taken = static_cast<uint32_t>(in_ - inStart_);
        written = static_cast<uint32_t>(out_ - outStart_);
        if (stop == Stop::kEnd) {
            // Not ended while bytes wait for room.
            if (s_.dictFlushed != s_.dictPos) return 0;
            return 1;
        }
        if (stop == Stop::kBad) return -1;
        return 0;
    }

private:
    // The room left for decoded bytes: until the output area's end holds them all (bytes
    // decoded wait in the dictionary for delivery), and no further than outSize.
    uint64_t Budget() const {
        const uint32_t waiting = s_.dictPos - s_.dictFlushed;  // dictPos never wraps past it
        const uint64_t room = static_cast<uint64_t>(outEnd_ - out_);
        const uint64_t space = room > waiting ? room - waiting : 0;
        // The dictionary wraps to its start only once everything before is out.
        const uint64_t dictRoom = s_.dictSize - s_.dictPos;
        return std::min({space, dictRoom, s_.outSize - s_.processed});
    }

    Stop Step() {
        switch (s_.phase) {
            case kRangeInit: {
                // Five bytes: a zero, then the first 32 bits of the code.
                while (s_.pendingCount < 5 && in_ != inEnd_) s_.pending[s_.pendingCount++] = *in_++;
                if (s_.pendingCount < 5) return final_ ? Fail() : Stop::kNeedInput;
                if (s_.pending[0] != 0) return Fail();
                s_.code = static_cast<uint32_t>(s_.pending[1]) << 24 | s_.pending[2] << 16 |
                          s_.pending[3] << 8 | s_.pending[4];
                s_.range = 0xFFFFFFFFu;
                s_.pendingCount = 0;
                s_.phase = kData;
                if (s_.code == s_.range) return Fail();
                return Stop::kGo;
            }
            case kData:
                return Data();
            case kDone:
                return Stop::kEnd;
            default:
                return Stop::kBad;
        }
    }

    Stop Fail() {
        s_.phase = kFailed;
        return Stop::kBad;
    }

    // ---- LZMA2 ----------------------------------------------------------------------------
    // A control byte: 0 ends the data; 1 and 2 an uncompressed chunk (1 resetting the
    // dictionary) with its size - 1 in two bytes; from 0x80 an LZMA chunk, bits 0-4 the high
    // bits of its size - 1 (two more bytes), then its compressed size - 1 (two bytes), and
    // bits 5-6 what it resets: 1 the state, 2 also the properties (one more byte), 3 also the
    // dictionary. All sizes are big-endian.

    void ResetState() {
        ResetProbs(probs_, ProbCount(s_.lc, s_.lp));
        s_.state = 0;
        s_.rep[0] = s_.rep[1] = s_.rep[2] = s_.rep[3] = 0;
        s_.remain = 0;
    }

    void ResetDictionary() {
        // Positions and distances count from here; the buffer itself just goes on.
        s_.processed = 0;
        s_.outSize = 0;
        s_.needDictReset = 0;
    }

    Stop ChunkStep() {
        switch (s_.chunkPhase) {
            case kChunkControl: {
                if (in_ == inEnd_) return final_ ? Fail() : Stop::kNeedInput;
                const uint8_t c = *in_++;
                if (c == 0) {
                    s_.chunkPhase = kChunkEnd;
                    return Stop::kEnd;
                }
                const bool resets = c == 1 || c >= 0xE0;
                if ((s_.needDictReset && !resets) || (c > 2 && c < 0x80)) return Fail();
                s_.control = c;
                s_.headerHave = 0;
                s_.headerNeed = c < 0x80 ? 2 : c >= 0xC0 ? 5 : 4;
                s_.chunkPhase = kChunkHeader;
                return Stop::kGo;
            }
            case kChunkHeader:
                return ChunkHeader();
            case kChunkLzma: {
                // The decoder on the chunk's own bytes: all there is of it, once they are here.
                const uint8_t* const end = inEnd_;
                const bool final = final_;
                if (static_cast<uint32_t>(inEnd_ - in_) >= s_.chunkPacked) {
                    inEnd_ = in_ + s_.chunkPacked;
                    final_ = true;
                }
                const uint8_t* const before = in_;
                Stop stop = Step();
                s_.chunkPacked -= static_cast<uint32_t>(in_ - before);
                inEnd_ = end;
                final_ = final;
                if (stop == Stop::kEnd) {
                    s_.pendingCount = 0;
                    s_.chunkPhase = kChunkSkip;
                    stop = Stop::kGo;
                } else if (stop == Stop::kNeedInput && final_) {
                    stop = Fail();
                }
                return stop;
            }
            case kChunkSkip: {
                const uint32_t n =
                    std::min<uint32_t>(s_.chunkPacked, static_cast<uint32_t>(inEnd_ - in_));
                in_ += n;
                s_.chunkPacked -= n;
                if (s_.chunkPacked != 0) return final_ ? Fail() : Stop::kNeedInput;
                s_.chunkPhase = kChunkControl;
                return Stop::kGo;
            }
            case kChunkRaw:
                return RawChunk();
            case kChunkEnd:
                return Stop::kEnd;
            default:
                return Stop::kBad;
        }
    }

    Stop ChunkHeader() {
        while (s_.headerHave < s_.headerNeed && in_ != inEnd_) s_.header[s_.headerHave++] = *in_++;
        if (s_.headerHave < s_.headerNeed) return final_ ? Fail() : Stop::kNeedInput;
        const uint32_t c = s_.control;
        if (c < 0x80) {
            if (c == 1) ResetDictionary();
            s_.chunkRaw = (s_.header[0] << 8 | s_.header[1]) + 1u;
            s_.outSize = s_.processed + s_.chunkRaw;
            s_.chunkPhase = kChunkRaw;
            return Stop::kGo;
        }
        const uint32_t unpacked = ((c & 0x1F) << 16) + (s_.header[0] << 8 | s_.header[1]) + 1u;
        const uint32_t mode = (c >> 5) & 3;
        if (mode == 3) ResetDictionary();
        if (mode >= 2) {
            Properties props;
            const uint8_t five[5] = {s_.header[4], 0, 0, 0, 0};
            if (!ReadProperties(five, &props) || props.lc + props.lp > 4) return Fail();
            s_.lc = props.lc;
            s_.lp = props.lp;
            s_.pb = props.pb;
            s_.needProps = 0;
        } else if (s_.needProps) {
            return Fail();
        }
        if (mode >= 1) ResetState();
        s_.outSize = s_.processed + unpacked;
        s_.chunkPacked = (s_.header[2] << 8 | s_.header[3]) + 1u;
        s_.pendingCount = 0;
        s_.phase = kRangeInit;
        s_.chunkPhase = kChunkLzma;
        return Stop::kGo;
    }

    // An uncompressed chunk's bytes go into the dictionary as decoded ones do.
    Stop RawChunk() {
        if (s_.chunkRaw == 0) {
            s_.chunkPhase = kChunkControl;
            return Stop::kGo;
        }
        if (in_ == inEnd_) return final_ ? Fail() : Stop::kNeedInput;
        const uint64_t budget = Budget();
        if (budget == 0) {
            if (s_.dictPos == s_.dictSize && s_.dictFlushed == s_.dictPos) {
                s_.dictPos = s_.dictFlushed = 0;
                return Stop::kGo;
            }
            return Stop::kFull;
        }
        const uint32_t n = static_cast<uint32_t>(
            std::min<uint64_t>({s_.chunkRaw, static_cast<uint64_t>(inEnd_ - in_), budget}));
        std::memcpy(dict_ + s_.dictPos, in_, n);
        in_ += n;
        s_.dictPos += n;
        s_.processed += n;
        s_.chunkRaw -= n;
        return Stop::kGo;
    }

    Stop Data() {
        if (s_.processed == s_.outSize) {
            s_.phase = kDone;
            return Stop::kEnd;
        }
        uint64_t budget = Budget();
        if (budget == 0) {
            if (s_.dictPos == s_.dictSize && s_.dictFlushed == s_.dictPos) {
                s_.dictPos = s_.dictFlushed = 0;
                return Stop::kGo;
            }
            return Stop::kFull;
        }
        // The rest of a match the output stopped.
        if (s_.remain != 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s_.remain, budget));
            Copy(s_.rep[0] + 1, n);
            s_.remain -= n;
            return Stop::kGo;
        }
        if (s_.pendingCount != 0) return PendingSymbol();
        const auto left = static_cast<uint32_t>(inEnd_ - in_);
        if (left < kSymbolBytes) {
            if (left == 0 && !final_) return Stop::kNeedInput;
            if (left != 0) std::memcpy(s_.pending, in_, left);
            s_.pendingCount = left;
            in_ += left;
            if (!final_) return Stop::kNeedInput;
            return PendingSymbol();
        }
        // Symbols straight from the input while a whole one is surely there.
        const uint8_t* p = in_;
        const Stop stop = Symbols(p, inEnd_ - kSymbolBytes, false, budget);
        in_ = p;
        return stop;
    }

    // One symbol from the bytes kept in the state, topped up from the input: the bytes it
    // does not use that came from this call's input are left untaken.
    Stop PendingSymbol() {
        const uint32_t held = s_.pendingCount;
        const uint32_t add = std::min<uint32_t>(kSymbolBytes, static_cast<uint32_t>(inEnd_ - in_));
        if (add != 0) std::memcpy(s_.pending + held, in_, add);
        const uint32_t have = held + add;
        if (have < kSymbolBytes && !final_) {
            s_.pendingCount = have;
            in_ += add;
            return Stop::kNeedInput;
        }
        std::memset(s_.pending + have, 0, sizeof s_.pending - have);
        const uint8_t* p = s_.pending;
        const uint32_t dictPos = s_.dictPos;
        const uint64_t processed = s_.processed;
        const Stop stop = Symbols(p, p, true, Budget());
        const auto used = static_cast<uint32_t>(p - s_.pending);
        if (used > have) {
            // The input ended inside the symbol: nothing of it is delivered.
            s_.dictPos = dictPos;
            s_.processed = processed;
            s_.remain = 0;
            return Fail();
        }
        if (used >= held) {
            in_ += used - held;
            s_.pendingCount = 0;
        } else {
            std::memmove(s_.pending, s_.pending + used, held - used);
            s_.pendingCount = held - used;
        }
        return stop;
    }

    // Copies `length` bytes from `distance` back to the dictionary's write position.
    void Copy(uint32_t distance, uint32_t length) {
        uint8_t* const dict = dict_;
        uint32_t pos = s_.dictPos;
        uint32_t src = pos >= distance ? pos - distance : pos + s_.dictSize - distance;
        if (src < pos && distance >= length) {
            std::memcpy(dict + pos, dict + src, length);
        } else if (src + length <= s_.dictSize) {
            // Byte by byte: a source just behind repeats what is being written, and one
            // ahead (from before the dictionary wrapped) is read before it is overwritten.
            for (uint32_t i = 0; i < length; ++i) dict[pos + i] = dict[src + i];
        } else {
            for (uint32_t i = 0; i < length; ++i) {
                dict[pos + i] = dict[src];
                if (++src == s_.dictSize) src = 0;
            }
        }
        s_.dictPos = pos + length;
        s_.processed += length;
    }

    // Decodes symbols from p, each once at least kSymbolBytes are there from where it starts
    // (while p <= limit; only one when `single`), with room for `budget` bytes (at least 1):
    // until the room is used, a match is cut by it (the rest waits in s_.remain), the data
    // ends or is damaged. The working state stays in locals for the whole run.
    Stop Symbols(const uint8_t*& p, const uint8_t* limit, bool single, uint64_t budget) {
        uint32_t range = s_.range, code = s_.code, state = s_.state;
        uint32_t rep0 = s_.rep[0], rep1 = s_.rep[1], rep2 = s_.rep[2], rep3 = s_.rep[3];
        uint64_t processed = s_.processed;
        uint32_t pos = s_.dictPos;
        uint32_t remain = 0;
        const uint64_t outSize = s_.outSize;
        const uint32_t dictSize = s_.dictSize;
        uint8_t* const dict = dict_;
        uint16_t* const probs = probs_;
        const uint32_t lc = s_.lc;
        const uint32_t lpMask = (1u << s_.lp) - 1;
        const uint32_t pbMask = (1u << s_.pb) - 1;
        const uint8_t* in = p;
        Stop stop = Stop::kGo;

        auto normalize = [&] {
            if (range < kTop) {
                range <<= 8;
                code = code << 8 | *in++;
            }
        };
        auto bit = [&](uint16_t& prob) -> uint32_t {
            normalize();
            const uint32_t bound = (range >> kProbBits) * prob;
            if (code < bound) {
                range = bound;
                prob = static_cast<uint16_t>(prob + (((1u << kProbBits) - prob) >> kMoveBits));
                return 0;
            }
            range -= bound;
            code -= bound;
            prob = static_cast<uint16_t>(prob - (prob >> kMoveBits));
            return 1;
        };
        auto tree = [&](uint16_t* base, uint32_t bits) {
            uint32_t m = 1;
            for (uint32_t i = 0; i < bits; ++i) m = (m << 1) | bit(base[m]);
            return m - (1u << bits);
        };
        auto reverseTree = [&](uint16_t* base, uint32_t bits) {
            uint32_t m = 1, symbol = 0;
            for (uint32_t i = 0; i < bits; ++i) {
                const uint32_t b = bit(base[m]);
                m = (m << 1) | b;
                symbol |= b << i;
            }
            return symbol;
        };
        auto length = [&](uint16_t* coder, uint32_t posState) {
            if (bit(coder[kLenChoice]) == 0) return tree(coder + kLenLow + posState * 8, 3);
            if (bit(coder[kLenChoice2]) == 0) return 8 + tree(coder + kLenMid + posState * 8, 3);
            return 16 + tree(coder + kLenHigh, 8);
        };
        auto byteBack = [&](uint32_t distance) {  // the byte `distance` back (at least 1)
            return dict[pos >= distance ? pos - distance : pos + dictSize - distance];
        };

        for (;;) {
            const uint32_t posState = static_cast<uint32_t>(processed) & pbMask;
            if (bit(probs[kIsMatch + state * 16 + posState]) == 0) {
                const uint32_t prev = processed != 0 ? byteBack(1) : 0;
                uint16_t* const lit = probs + kLiteral +
                                      0x300 * (((static_cast<uint32_t>(processed) & lpMask) << lc) +
                                               (prev >> (8 - lc)));
                uint32_t symbol = 1;
                if (state >= 7) {
                    // After a match: guided by the byte at the last distance while it agrees.
                    uint32_t match = byteBack(rep0 + 1);
                    do {
                        const uint32_t matchBit = (match >> 7) & 1;
                        match <<= 1;
                        const uint32_t b = bit(lit[((1 + matchBit) << 8) + symbol]);
                        symbol = (symbol << 1) | b;
                        if (matchBit != b) break;
                    } while (symbol < 0x100);
                }
                while (symbol < 0x100) symbol = (symbol << 1) | bit(lit[symbol]);
                dict[pos++] = static_cast<uint8_t>(symbol);
                ++processed;
                --budget;
                state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            } else {
                uint32_t len;
                if (bit(probs[kIsRep + state]) == 0) {
                    // A match with a new distance.
                    len = length(probs + kMatchLen, posState);
                    state = state < 7 ? 7 : 10;
                    const uint32_t slot =
                        tree(probs + kPosSlot + std::min<uint32_t>(len, 3) * 64, 6);
                    uint32_t distance;
                    if (slot < 4) {
                        distance = slot;
                    } else {
                        const uint32_t direct = (slot >> 1) - 1;
                        distance = (2 | (slot & 1)) << direct;
                        if (slot < kEndPosModel) {
                            distance += reverseTree(probs + kSpecPos + distance - slot, direct);
                        } else {
                            for (uint32_t i = direct - kAlignBits; i != 0; --i) {
                                normalize();
                                range >>= 1;
                                uint32_t b = 0;
                                if (code >= range) {
                                    code -= range;
                                    b = 1;
                                }
                                distance += b << (i - 1 + kAlignBits);
                            }
                            distance += reverseTree(probs + kAlign, kAlignBits);
                            if (distance == 0xFFFFFFFFu) {
                                // The end marker.
                                if (!s_.endMarker) {
                                    stop = Fail();
                                    break;
                                }
                                s_.phase = kDone;
                                stop = Stop::kEnd;
                                break;
                            }
                        }
                    }
                    rep3 = rep2;
                    rep2 = rep1;
                    rep1 = rep0;
                    rep0 = distance;
                } else {
                    if (processed == 0) {
                        stop = Fail();
                        break;
                    }
                    if (bit(probs[kIsRepG0 + state]) == 0) {
                        if (bit(probs[kIsRep0Long + state * 16 + posState]) == 0) {
                            // One byte at the last distance.
                            if (rep0 >= processed || rep0 >= dictSize) {
                                stop = Fail();
                                break;
                            }
                            dict[pos] = byteBack(rep0 + 1);
                            ++pos;
                            ++processed;
                            --budget;
                            state = state < 7 ? 9 : 11;
                            goto next;
                        }
                    } else {
                        uint32_t distance;
                        if (bit(probs[kIsRepG1 + state]) == 0) {
                            distance = rep1;
                        } else {
                            if (bit(probs[kIsRepG2 + state]) == 0) {
                                distance = rep2;
                            } else {
                                distance = rep3;
                                rep3 = rep2;
                            }
                            rep2 = rep1;
                        }
                        rep1 = rep0;
                        rep0 = distance;
                    }
                    len = length(probs + kRepLen, posState);
                    state = state < 7 ? 8 : 11;
                }
                const uint32_t total = len + kMatchMin;
                // A distance past what was decoded, or a match across the data's declared end
                // (nothing of it is delivered), is damage.
                if (rep0 >= processed || rep0 >= dictSize || total > outSize - processed) {
                    stop = Fail();
                    break;
                }
                const auto now = static_cast<uint32_t>(std::min<uint64_t>(total, budget));
                const uint32_t distance = rep0 + 1;
                uint32_t src = pos >= distance ? pos - distance : pos + dictSize - distance;
                if (src < pos && distance >= now) {
                    std::memcpy(dict + pos, dict + src, now);
                } else if (src + now <= dictSize) {
                    // Byte by byte: a source just behind repeats what is being written, and
                    // one ahead (from before the dictionary wrapped) is read before it is
                    // overwritten.
                    for (uint32_t i = 0; i < now; ++i) dict[pos + i] = dict[src + i];
                } else {
                    for (uint32_t i = 0; i < now; ++i) {
                        dict[pos + i] = dict[src];
                        if (++src == dictSize) src = 0;
                    }
                }
                pos += now;
                processed += now;
                budget -= now;
                remain = total - now;
            }
        next:
            if (single || in > limit || budget == 0 || remain != 0 || processed == outSize) break;
        }
        s_.range = range;
        s_.code = code;
        s_.state = state;
        s_.rep[0] = rep0;
        s_.rep[1] = rep1;
        s_.rep[2] = rep2;
        s_.rep[3] = rep3;
        s_.processed = processed;
        s_.dictPos = pos;
        s_.remain = remain;
        p = in;
        return stop;
    }

    // Hands out what the dictionary holds beyond the last delivery.
    void Deliver() {
        const uint32_t n =
            std::min<uint32_t>(s_.dictPos - s_.dictFlushed, static_cast<uint32_t>(outEnd_ - out_));
        if (n != 0) std::memcpy(out_, dict_ + s_.dictFlushed, n);
        out_ += n;
        s_.dictFlushed += n;
    }

    State& s_;
    uint16_t* const probs_;
    uint8_t* const dict_;
    const uint8_t* const inStart_;
    const uint8_t* in_;
    const uint8_t* inEnd_;
    uint8_t* const outStart_;
    uint8_t* out_;
    uint8_t* const outEnd_;
    bool final_;
};

bool Plausible(const State& s) {
    return s.magic == kMagic && s.phase < kPhaseCount && s.lc <= 8 && s.lp <= 4 && s.pb <= 4 &&
           (s.lzma2 ? s.probCount == ProbCount(4, 0) && s.lc + s.lp <= 4
                    : s.probCount == ProbCount(s.lc, s.lp)) &&
           s.chunkPhase < kChunkPhaseCount && s.headerNeed <= 5 && s.headerHave <= s.headerNeed &&
           s.dictSize != 0 && s.dictPos <= s.dictSize && s.dictFlushed <= s.dictPos &&
           s.pendingCount <= kSymbolBytes && s.state < kStates && s.processed <= s.outSize;
}

}  // namespace

bool ReadProperties(const uint8_t* bytes, Properties* props) {
    uint32_t d = bytes[0];
    if (d >= 9 * 5 * 5) return false;
    props->lc = static_cast<uint8_t>(d % 9);
    d /= 9;
    props->lp = static_cast<uint8_t>(d % 5);
    props->pb = static_cast<uint8_t>(d / 5);
    props->dictionarySize = static_cast<uint32_t>(bytes[1]) | bytes[2] << 8 | bytes[3] << 16 |
                            static_cast<uint32_t>(bytes[4]) << 24;
    return true;
}

uint64_t LzmaStateSize(const Properties& props, uint32_t dictionaryBytes) {
    return ProbOffset() + uint64_t{2} * ProbCount(props.lc, props.lp) + dictionaryBytes +
           alignof(State) - 1;
}

void LzmaInit(void* state, const Properties& props, uint32_t dictionaryBytes, uint64_t outSize,
              bool endMarker) {
    if (state == nullptr) return;
    State* s = StateIn(state);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->magic = kMagic;
    s->lc = props.lc;
    s->lp = props.lp;
    s->pb = props.pb;
    s->endMarker = endMarker ? 1 : 0;
    s->outSize = outSize;
    s->dictSize = dictionaryBytes != 0 ? dictionaryBytes : 1;
    s->probCount = ProbCount(props.lc, props.lp);
    s->phase = kRangeInit;
    uint16_t* probs = ProbsOf(*s);
    ResetProbs(probs, s->probCount);
}

uint64_t Lzma2StateSize(uint32_t dictionaryBytes) {
    return ProbOffset() + uint64_t{2} * ProbCount(4, 0) + dictionaryBytes + alignof(State) - 1;
}

void Lzma2Init(void* state, uint32_t dictionaryBytes) {
    if (state == nullptr) return;
    State* s = StateIn(state);
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->magic = kMagic;
    s->lzma2 = 1;
    s->needDictReset = 1;
    s->needProps = 1;
    s->dictSize = dictionaryBytes != 0 ? dictionaryBytes : 1;
    s->probCount = ProbCount(4, 0);  // the most lc + lp <= 4 can need
    s->phase = kDone;
    s->chunkPhase = kChunkControl;
}

int32_t LzmaDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, void* state,
                   uint32_t final) {
    CallArea a;
    if (!OpenCall(input, inputOffset, inputCount, output, outputOffset, outputCount, final, &a) ||
        state == nullptr)
        return -1;
    State& s = *StateIn(state);
    if (!Plausible(s) || s.phase == kFailed) return -1;
    Decoder decoder(s, a.in, a.inAvailable, a.out, a.outSpace, a.final);
    return decoder.Run(*inputCount, *outputCount);
}

}  // namespace qv::lzma
