// ppmd_decoder.cpp - the PPMd variant I (revision 1) model and its range decoder.
//
// The model keeps, for every context seen (the last 1 to `order` bytes), the symbols that
// followed it with their frequencies; a symbol is coded in the longest context that has it,
// after an escape out of each longer one (the symbols already ruled out are masked in the
// shorter contexts). Contexts with one symbol ("binary") code it by an adaptive probability
// chosen by a few bits of history; escapes from the others take their frequency from
// secondary escape estimation (SEE) cells. After each symbol the model adds it to the
// contexts that lacked it and creates the successor contexts along the way.
//
// Memory: one area of `memoryBytes`, its first eighth the text (the bytes seen, which
// successor links point into until a context is made for them), the rest allocated in 12-byte
// units: contexts take one unit, symbol lists (6 bytes a symbol) one or more, from 38 size
// classes with free lists. When the area fills, the model is restarted, or cut down to the
// contexts still in use (the restore method). Links inside the area are 32-bit offsets from
// its base, so the layout is the same on every host.
//
// Range decoder: 32-bit low, range and code; a total divides the range, the symbol's interval
// narrows it, and bytes shift in while the top byte is settled or the range is below 2^15
// (then cut to the next 2^15 boundary: the coder never carries).
//
// Decoding is done a symbol at a time on input that is known to hold the whole symbol: from
// the caller's buffer while at least kSymbolBytes are left, else through a small buffer in the
// state that gathers the tail of one call's input and the head of the next.
#include "ppmd_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "decoder_call.h"

#if defined(__GNUC__) || defined(__clang__)
#define QV_PPMD_ALIAS __attribute__((__may_alias__))
#else
#define QV_PPMD_ALIAS
#endif

namespace qv::ppmd {
namespace {

constexpr uint32_t kMagic = 0x504D7651;  // "QvMP"

// Input one symbol can need at most: an escape from each of up to 17 contexts and the last
// coding step, each shifting in at most 6 bytes; with room to spare.
constexpr uint32_t kSymbolBytes = 256;

constexpr uint32_t kMinOrder = 2;
constexpr uint32_t kMaxOrder = 16;
constexpr uint32_t kUnitSize = 12;
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kIntBits = 7;
constexpr uint32_t kPeriodBits = 7;
constexpr uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kEmptyNode = 0xFFFFFFFFu;
constexpr uint32_t kRestart = 0;

// Unit counts of the allocator's size classes: 1-4 by one, 6-12 by two, 15-24 by three, then
// by four up to 128.
constexpr uint32_t kClasses = 4 + 4 + 4 + (128 + 3 - 1 * 4 - 2 * 4 - 3 * 4) / 4;

struct Tables {
    uint8_t classUnits[kClasses];  // units of a class
    uint8_t unitsClass[128];       // the smallest class holding n + 1 units
    uint8_t binaryIndex[256];      // symbols in the suffix -> binary probability column
    uint8_t statsIndex[260];       // symbol count (or frequency) -> a coarser index

    constexpr Tables() : classUnits(), unitsClass(), binaryIndex(), statsIndex() {
        uint32_t k = 0;
        for (uint32_t i = 0; i < kClasses; ++i) {
            uint32_t step = i >= 12 ? 4 : (i >> 2) + 1;
            do unitsClass[k++] = static_cast<uint8_t>(i);
            while (--step != 0);
            classUnits[i] = static_cast<uint8_t>(k);
        }
        binaryIndex[0] = 0;
        binaryIndex[1] = 2;
        for (uint32_t i = 2; i < 11; ++i) binaryIndex[i] = 4;
        for (uint32_t i = 11; i < 256; ++i) binaryIndex[i] = 6;
        uint32_t i = 0;
        for (; i < 5; ++i) statsIndex[i] = static_cast<uint8_t>(i);
        for (uint32_t m = i, run = 1; i < 260; ++i) {
            statsIndex[i] = static_cast<uint8_t>(m);
            if (--run == 0) run = ++m - 4;
        }
    }
};
constexpr Tables kTables;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};

uint32_t ClassUnits(uint32_t index) {
    return kTables.classUnits[index];
}
uint32_t UnitsClass(uint32_t units) {
    return kTables.unitsClass[units - 1];
}
uint32_t UnitBytes(uint32_t units) {
    return units * kUnitSize;
}

// A symbol with its frequency and the context (or text position) that follows it: 6 bytes.
struct QV_PPMD_ALIAS Sym {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;
};
static_assert(sizeof(Sym) == 6);

// A context: one unit. A binary context (numStats 0) holds its one symbol in place of
// summFreq and stats.
struct QV_PPMD_ALIAS Ctx {
    uint8_t numStats;  // symbols - 1
    uint8_t flags;     // 0x04 rescaled, 0x08 a symbol >= 0x40, 0x10 the last symbol >= 0x40
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;
};
static_assert(sizeof(Ctx) == kUnitSize);

// A free block of units.
struct QV_PPMD_ALIAS FreeNode {
    uint32_t stamp;  // kEmptyNode while free
    uint32_t next;
    uint32_t units;
};
static_assert(sizeof(FreeNode) == kUnitSize);

// A SEE cell: an escape frequency kept scaled up by 2^shift.
struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
};

uint32_t Successor(const Sym* s) {
    return s->successorLow | static_cast<uint32_t>(s->successorHigh) << 16;
}
void SetSuccessor(Sym* s, uint32_t v) {
    s->successorLow = static_cast<uint16_t>(v);
    s->successorHigh = static_cast<uint16_t>(v >> 16);
}
Sym* OneState(Ctx* c) {
    return reinterpret_cast<Sym*>(reinterpret_cast<uint8_t*>(c) + 2);
}
void SwapSyms(Sym* a, Sym* b) {
    const Sym t = *a;
    *a = *b;
    *b = t;
}

enum Phase : uint8_t { kStart, kSymbols, kDone, kFailed };

struct Model {
    uint32_t magic;
    uint8_t phase;
    bool starved;  // a byte was wanted past the input (the symbol is void)
    bool broken;   // an impossible coder state: the data is damaged

    // Range decoder.
    uint32_t range, code, low;
    // Where bytes come from during a call: the carried bytes, then the caller's input.
    const uint8_t* cur;
    const uint8_t* curEnd;
    const uint8_t* nextStart;  // the caller's input once the carried bytes are used
    const uint8_t* nextEnd;

    // Memory.
    uint32_t size;
    uint8_t* base;   // offsets are from here; offset 0 is never an object
    uint8_t* heap;   // base + 4: the area's first byte
    uint8_t* loUnit;
    uint8_t* hiUnit;
    uint8_t* text;
    uint8_t* unitsStart;
    uint32_t glueCount;
    uint32_t freeList[kClasses];
    uint32_t stamps[kClasses];

    // Model.
    Ctx* minContext;
    Ctx* maxContext;
    Sym* foundState;
    uint32_t orderFall, initEsc, prevSuccess, maxOrder, restoreMethod;
    int32_t runLength, initRL;
    See dummySee;
    See see[24][32];
    uint16_t binSumm[25][64];

    uint64_t remaining;  // bytes still to decode
    uint32_t carried;
    uint8_t carry[kSymbolBytes];
    // Followed by the model's memory.

    // ---- Addresses ----
    uint8_t* Ptr(uint32_t ref) const { return base + ref; }
    uint32_t Ref(const void* p) const {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base);
    }
    Ctx* C(uint32_t ref) const { return reinterpret_cast<Ctx*>(base + ref); }
    Sym* Stats(const Ctx* c) const { return reinterpret_cast<Sym*>(base + c->stats); }
    Ctx* Suffix(const Ctx* c) const { return C(c->suffix); }
    FreeNode* Node(uint32_t ref) const { return reinterpret_cast<FreeNode*>(base + ref); }

    // ---- Range decoder ----
    uint32_t NextByte() {
        if (cur != curEnd) return *cur++;
        if (nextStart != nullptr) {
            cur = nextStart;
            curEnd = nextEnd;
            nextStart = nullptr;
            if (cur != curEnd) return *cur++;
        }
        starved = true;
        return 0;
    }
    uint32_t Threshold(uint32_t total) {
        if (range < total) {
            broken = true;
            range = total;  // keeps the arithmetic defined; the symbol is void
        }
        range /= total;
        return code / range;
    }
    void Decode(uint32_t start, uint32_t size) {
        start *= range;
        low += start;
        code -= start;
        range *= size;
        for (;;) {
            if ((low ^ (low + range)) >= kTop) {
                if (range >= kBot) break;
                range = (0 - low) & (kBot - 1);
            }
            if (range == 0) {  // no coder state leads here
                broken = true;
                break;
            }
            code = (code << 8) | NextByte();
            range <<= 8;
            low <<= 8;
        }
    }

    // ---- Allocator ----
    void InsertNode(void* p, uint32_t index) {
        auto* node = static_cast<FreeNode*>(p);
        node->stamp = kEmptyNode;
        node->next = freeList[index];
        node->units = ClassUnits(index);
        freeList[index] = Ref(node);
        ++stamps[index];
    }
    void* RemoveNode(uint32_t index) {
        FreeNode* node = Node(freeList[index]);
        freeList[index] = node->next;
        --stamps[index];
        return node;
    }
    // Frees the part of a block of class oldIndex past its first units of class newIndex.
    void SplitBlock(void* p, uint32_t oldIndex, uint32_t newIndex) {
        const uint32_t units = ClassUnits(oldIndex) - ClassUnits(newIndex);
        uint8_t* rest = static_cast<uint8_t*>(p) + UnitBytes(ClassUnits(newIndex));
        uint32_t i = UnitsClass(units);
        if (ClassUnits(i) != units) {
            const uint32_t k = ClassUnits(--i);
            InsertNode(rest + UnitBytes(k), units - k - 1);
        }
        InsertNode(rest, i);
    }
    // Joins adjacent free blocks and files them again by size.
    void GlueFreeBlocks() {
        uint32_t head = 0;
        uint32_t* prev = &head;
        glueCount = 1u << 13;
        std::memset(stamps, 0, sizeof stamps);
        // The root context sits in the top unit, so a walk up ends there; free blocks may
        // reach loUnit, which gets a stop mark.
        if (loUnit != hiUnit) reinterpret_cast<FreeNode*>(loUnit)->stamp = 0;
        for (uint32_t i = 0; i < kClasses; ++i) {
            uint32_t next = freeList[i];
            freeList[i] = 0;
            while (next != 0) {
                FreeNode* node = Node(next);
                if (node->units != 0) {
                    *prev = next;
                    prev = &node->next;
                    for (;;) {
                        FreeNode* after = node + node->units;
                        if (after->stamp != kEmptyNode) break;
                        node->units += after->units;
                        after->units = 0;
                    }
                }
                next = node->next;
            }
        }
        *prev = 0;
        while (head != 0) {
            FreeNode* node = Node(head);
            head = node->next;
            uint32_t units = node->units;
            if (units == 0) continue;
            for (; units > 128; units -= 128, node += 128) InsertNode(node, kClasses - 1);
            uint32_t i = UnitsClass(units);
            if (ClassUnits(i) != units) {
                const uint32_t k = ClassUnits(--i);
                InsertNode(node + k, units - k - 1);
            }
            InsertNode(node, i);
        }
    }
    void* AllocUnitsRare(uint32_t index) {
        if (glueCount == 0) {
            GlueFreeBlocks();
            if (freeList[index] != 0) return RemoveNode(index);
        }
        uint32_t i = index;
        do {
            if (++i == kClasses) {
                const uint32_t bytes = UnitBytes(ClassUnits(index));
                --glueCount;
                if (static_cast<uint32_t>(unitsStart - text) > bytes) {
                    unitsStart -= bytes;
                    return unitsStart;
                }
                return nullptr;
            }
        } while (freeList[i] == 0);
        void* block = RemoveNode(i);
        SplitBlock(block, i, index);
        return block;
    }
    void* AllocUnits(uint32_t index) {
        if (freeList[index] != 0) return RemoveNode(index);
        const uint32_t bytes = UnitBytes(ClassUnits(index));
        if (bytes <= static_cast<uint32_t>(hiUnit - loUnit)) {
            void* block = loUnit;
            loUnit += bytes;
            return block;
        }
        return AllocUnitsRare(index);
    }
    static void CopyUnits(void* to, const void* from, uint32_t units) {
        std::memmove(to, from, UnitBytes(units));
    }
    void* ShrinkUnits(void* old, uint32_t oldUnits, uint32_t newUnits) {
        const uint32_t i0 = UnitsClass(oldUnits);
        const uint32_t i1 = UnitsClass(newUnits);
        if (i0 == i1) return old;
        if (freeList[i1] != 0) {
            void* block = RemoveNode(i1);
            CopyUnits(block, old, newUnits);
            InsertNode(old, i0);
            return block;
        }
        SplitBlock(old, i0, i1);
        return old;
    }
    void FreeUnits(void* p, uint32_t units) { InsertNode(p, UnitsClass(units)); }
    void SpecialFreeUnit(void* p) {
        if (p != unitsStart)
            InsertNode(p, 0);
        else
            unitsStart += kUnitSize;
    }
    // Moves a block near the text's end to a free block higher up, so the text can grow.
    void* MoveUnitsUp(void* old, uint32_t units) {
        const uint32_t index = UnitsClass(units);
        if (static_cast<uint8_t*>(old) > unitsStart + 16 * 1024 || Ref(old) > freeList[index])
            return old;
        void* block = RemoveNode(index);
        CopyUnits(block, old, units);
        if (old != unitsStart)
            InsertNode(old, index);
        else
            unitsStart += UnitBytes(ClassUnits(index));
        return block;
    }
    // Gives the free blocks at the units' low end back to the text.
    void ExpandTextArea() {
        uint32_t count[kClasses] = {};
        if (loUnit != hiUnit) reinterpret_cast<FreeNode*>(loUnit)->stamp = 0;
        auto* node = reinterpret_cast<FreeNode*>(unitsStart);
        for (; node->stamp == kEmptyNode; node += node->units) {
            node->stamp = 0;
            ++count[UnitsClass(node->units)];
        }
        unitsStart = reinterpret_cast<uint8_t*>(node);
        for (uint32_t i = 0; i < kClasses; ++i) {
            uint32_t* next = &freeList[i];
            while (count[i] != 0) {
                FreeNode* n = Node(*next);
                while (n->stamp == 0) {
                    *next = n->next;
                    n = Node(*next);
                    --stamps[i];
                    if (--count[i] == 0) break;
                }
                next = &n->next;
            }
        }
    }
    uint32_t UsedMemory() const {
        uint32_t freeUnits = 0;
        for (uint32_t i = 0; i < kClasses; ++i) freeUnits += stamps[i] * ClassUnits(i);
        return size - static_cast<uint32_t>(hiUnit - loUnit) -
               static_cast<uint32_t>(unitsStart - text) - UnitBytes(freeUnits);
    }

    // ---- Model ----
    void RestartModel() {
        std::memset(freeList, 0, sizeof freeList);
        std::memset(stamps, 0, sizeof stamps);
        text = heap;
        hiUnit = text + size;
        loUnit = unitsStart = hiUnit - size / 8 / kUnitSize * 7 * kUnitSize;
        glueCount = 0;

        orderFall = maxOrder;
        runLength = initRL = -static_cast<int32_t>(std::min<uint32_t>(maxOrder, 12)) - 1;
        prevSuccess = 0;

        hiUnit -= kUnitSize;
        minContext = maxContext = reinterpret_cast<Ctx*>(hiUnit);
        minContext->suffix = 0;
        minContext->numStats = 255;
        minContext->flags = 0;
        minContext->summFreq = 256 + 1;
        foundState = reinterpret_cast<Sym*>(loUnit);
        loUnit += UnitBytes(256 / 2);
        minContext->stats = Ref(foundState);
        for (uint32_t i = 0; i < 256; ++i) {
            Sym* s = &foundState[i];
            s->symbol = static_cast<uint8_t>(i);
            s->freq = 1;
            SetSuccessor(s, 0);
        }

        for (uint32_t i = 0, m = 0; m < 25; ++m) {
            while (kTables.statsIndex[i] == m) ++i;
            for (uint32_t k = 0; k < 8; ++k) {
                const auto value = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
                for (uint32_t r = 0; r < 64; r += 8) binSumm[m][k + r] = value;
            }
        }
        for (uint32_t i = 0, m = 0; m < 24; ++m) {
            while (kTables.statsIndex[i + 3] == m + 3) ++i;
            for (uint32_t k = 0; k < 32; ++k) {
                See& cell = see[m][k];
                cell.shift = kPeriodBits - 4;
                cell.summ = static_cast<uint16_t>((2 * i + 5) << cell.shift);
                cell.count = 7;
            }
        }
    }

    // Halves (scale 1) or keeps the frequencies of a context that lost symbols, in a block
    // fitted to its count.
    void Refresh(Ctx* c, uint32_t oldUnits, uint32_t scale) {
        uint32_t i = c->numStats;
        auto* s = static_cast<Sym*>(ShrinkUnits(Stats(c), oldUnits, (i + 2) >> 1));
        c->stats = Ref(s);
        uint32_t flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
        uint32_t escFreq = c->summFreq - s->freq;
        s->freq = static_cast<uint8_t>((s->freq + scale) >> scale);
        uint32_t sumFreq = s->freq;
        do {
            ++s;
            escFreq -= s->freq;
            s->freq = static_cast<uint8_t>((s->freq + scale) >> scale);
            sumFreq += s->freq;
            flags |= 0x08 * (s->symbol >= 0x40);
        } while (--i != 0);
        c->summFreq = static_cast<uint16_t>(sumFreq + ((escFreq + scale) >> scale));
        c->flags = static_cast<uint8_t>(flags);
    }

    // Drops the contexts whose text has been taken back and those beyond the order; returns
    // the context's offset, or 0 when it went too.
    uint32_t CutOff(Ctx* c, uint32_t order) {
        if (c->numStats == 0) {
            Sym* s = OneState(c);
            if (Ptr(Successor(s)) >= unitsStart) {
                if (order < maxOrder)
                    SetSuccessor(s, CutOff(C(Successor(s)), order + 1));
                else
                    SetSuccessor(s, 0);
                if (Successor(s) != 0 || order <= 9) return Ref(c);
            }
            SpecialFreeUnit(c);
            return 0;
        }
        const uint32_t units = (c->numStats + 2u) >> 1;
        c->stats = Ref(MoveUnitsUp(Stats(c), units));
        Sym* const stats = Stats(c);
        int32_t last = c->numStats;
        for (int32_t j = c->numStats; j >= 0; --j) {
            Sym* s = stats + j;
            if (Ptr(Successor(s)) < unitsStart) {
                Sym* s2 = stats + last--;
                SetSuccessor(s, 0);
                SwapSyms(s, s2);
            } else if (order < maxOrder) {
                SetSuccessor(s, CutOff(C(Successor(s)), order + 1));
            } else {
                SetSuccessor(s, 0);
            }
        }
        if (last != c->numStats && order != 0) {
            c->numStats = static_cast<uint8_t>(last);
            Sym* s = stats;
            if (last < 0) {
                FreeUnits(s, units);
                SpecialFreeUnit(c);
                return 0;
            }
            if (last == 0) {
                c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
                *OneState(c) = *s;
                FreeUnits(s, units);
                OneState(c)->freq = static_cast<uint8_t>((OneState(c)->freq + 11u) >> 3);
            } else {
                Refresh(c, units, c->summFreq > 16u * static_cast<uint32_t>(last));
            }
        }
        return Ref(c);
    }

    // The memory ran out while updating: undo the symbol count increases from maxContext
    // down to c1, then restart or cut the model down.
    void RestoreModel(Ctx* c1) {
        text = heap;
        Ctx* c = maxContext;
        for (; c != c1; c = Suffix(c)) {
            if (--c->numStats == 0) {
                Sym* s = Stats(c);
                c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
                *OneState(c) = *s;
                SpecialFreeUnit(s);
                OneState(c)->freq = static_cast<uint8_t>((OneState(c)->freq + 11u) >> 3);
            } else {
                Refresh(c, (c->numStats + 3u) >> 1, 0);
            }
        }
        for (; c != minContext; c = Suffix(c)) {
            if (c->numStats == 0) {
                Sym* s = OneState(c);
                s->freq = static_cast<uint8_t>(s->freq - (s->freq >> 1));
            } else {
                c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
                if (c->summFreq > 128 + 4u * c->numStats) Refresh(c, (c->numStats + 2u) >> 1, 1);
            }
        }
        if (restoreMethod == kRestart || UsedMemory() < (size >> 1)) {
            RestartModel();
            return;
        }
        while (maxContext->suffix != 0) maxContext = Suffix(maxContext);
        do {
            CutOff(maxContext, 0);
            ExpandTextArea();
        } while (UsedMemory() > 3 * (size >> 2));
        glueCount = 0;
        orderFall = maxOrder;
    }

    Ctx* CreateSuccessors(bool skip, Sym* s1, Ctx* c) {
        const uint32_t upBranch = Successor(foundState);
        Sym* ps[kMaxOrder + 1];
        uint32_t numPs = 0;
        if (!skip) ps[numPs++] = foundState;
        while (c->suffix != 0) {
            c = Suffix(c);
            Sym* s;
            if (s1 != nullptr) {
                s = s1;
                s1 = nullptr;
            } else if (c->numStats != 0) {
                for (s = Stats(c); s->symbol != foundState->symbol; ++s) {
                }
                if (s->freq < kMaxFreq - 9) {
                    ++s->freq;
                    ++c->summFreq;
                }
            } else {
                s = OneState(c);
                s->freq = static_cast<uint8_t>(
                    s->freq + ((Suffix(c)->numStats == 0) & (s->freq < 24)));
            }
            const uint32_t successor = Successor(s);
            if (successor != upBranch) {
                c = C(successor);
                if (numPs == 0) return c;
                break;
            }
            ps[numPs++] = s;
        }

        Sym upState;
        upState.symbol = *Ptr(upBranch);
        SetSuccessor(&upState, upBranch + 1);
        const auto flags = static_cast<uint8_t>(0x10 * (foundState->symbol >= 0x40) +
                                                0x08 * (upState.symbol >= 0x40));
        if (c->numStats == 0) {
            upState.freq = OneState(c)->freq;
        } else {
            Sym* s;
            for (s = Stats(c); s->symbol != upState.symbol; ++s) {
            }
            const uint32_t cf = s->freq - 1u;
            const uint32_t s0 = c->summFreq - c->numStats - cf;
            upState.freq = static_cast<uint8_t>(
                1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / std::max(s0, 1u))));
        }

        while (numPs != 0) {
            Ctx* c1;
            if (hiUnit != loUnit) {
                hiUnit -= kUnitSize;
                c1 = reinterpret_cast<Ctx*>(hiUnit);
            } else if (freeList[0] != 0) {
                c1 = static_cast<Ctx*>(RemoveNode(0));
            } else {
                c1 = static_cast<Ctx*>(AllocUnitsRare(0));
                if (c1 == nullptr) return nullptr;
            }
            c1->numStats = 0;
            c1->flags = flags;
            *OneState(c1) = upState;
            c1->suffix = Ref(c);
            SetSuccessor(ps[--numPs], Ref(c1));
            c = c1;
        }
        return c;
    }

    Ctx* ReduceOrder(Sym* s1, Ctx* c) {
        Sym* s = nullptr;
        Ctx* const c1 = c;
        const uint32_t upBranch = Ref(text);
        SetSuccessor(foundState, upBranch);
        ++orderFall;
        for (;;) {
            if (s1 != nullptr) {
                c = Suffix(c);
                s = s1;
                s1 = nullptr;
            } else {
                if (c->suffix == 0) return c;
                c = Suffix(c);
                if (c->numStats != 0) {
                    s = Stats(c);
                    while (s->symbol != foundState->symbol) ++s;
                    if (s->freq < kMaxFreq - 9) {
                        s->freq = static_cast<uint8_t>(s->freq + 2);
                        c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
                    }
                } else {
                    s = OneState(c);
                    s->freq = static_cast<uint8_t>(s->freq + (s->freq < 32));
                }
            }
            if (Successor(s) != 0) break;
            SetSuccessor(s, upBranch);
            ++orderFall;
        }
        if (Successor(s) <= upBranch) {
            Sym* const saved = foundState;
            foundState = s;
            Ctx* successor = CreateSuccessors(false, nullptr, c);
            SetSuccessor(s, successor == nullptr ? 0 : Ref(successor));
            foundState = saved;
        }
        if (orderFall == 1 && c1 == maxContext) {
            SetSuccessor(foundState, Successor(s));
            --text;
        }
        if (Successor(s) == 0) return nullptr;
        return C(Successor(s));
    }

    void UpdateModel() {
        uint32_t fSuccessor = Successor(foundState);
        const uint32_t fFreq = foundState->freq;
        const uint8_t fSymbol = foundState->symbol;
        Sym* s = nullptr;

        if (foundState->freq < kMaxFreq / 4 && minContext->suffix != 0) {
            Ctx* c = Suffix(minContext);
            if (c->numStats == 0) {
                s = OneState(c);
                if (s->freq < 32) ++s->freq;
            } else {
                s = Stats(c);
                if (s->symbol != fSymbol) {
                    do ++s;
                    while (s->symbol != fSymbol);
                    if (s[0].freq >= s[-1].freq) {
                        SwapSyms(&s[0], &s[-1]);
                        --s;
                    }
                }
                if (s->freq < kMaxFreq - 9) {
                    s->freq = static_cast<uint8_t>(s->freq + 2);
                    c->summFreq = static_cast<uint16_t>(c->summFreq + 2);
                }
            }
        }

        Ctx* c = maxContext;
        if (orderFall == 0 && fSuccessor != 0) {
            Ctx* cs = CreateSuccessors(true, s, minContext);
            if (cs == nullptr) {
                SetSuccessor(foundState, 0);
                RestoreModel(c);
            } else {
                SetSuccessor(foundState, Ref(cs));
                maxContext = cs;
            }
            return;
        }

        *text++ = fSymbol;
        uint32_t successor = Ref(text);
        if (text >= unitsStart) {
            RestoreModel(c);
            return;
        }

        if (fSuccessor == 0) {
            Ctx* cs = ReduceOrder(s, minContext);
            if (cs == nullptr) {
                RestoreModel(c);
                return;
            }
            fSuccessor = Ref(cs);
        } else if (Ptr(fSuccessor) < unitsStart) {
            Ctx* cs = CreateSuccessors(false, s, minContext);
            if (cs == nullptr) {
                RestoreModel(c);
                return;
            }
            fSuccessor = Ref(cs);
        }

        if (--orderFall == 0) {
            successor = fSuccessor;
            text -= (maxContext != minContext);
        }

        const uint32_t ns = minContext->numStats;
        const uint32_t s0 = minContext->summFreq - ns - fFreq;
        const auto flag = static_cast<uint8_t>(0x08 * (fSymbol >= 0x40));

        for (; c != minContext; c = Suffix(c)) {
            const uint32_t ns1 = c->numStats;
            if (ns1 != 0) {
                if ((ns1 & 1) != 0) {
                    // The list grows by one unit when its count becomes even.
                    const uint32_t oldUnits = (ns1 + 1) >> 1;
                    const uint32_t i = UnitsClass(oldUnits);
                    if (i != UnitsClass(oldUnits + 1)) {
                        void* block = AllocUnits(i + 1);
                        if (block == nullptr) {
                            RestoreModel(c);
                            return;
                        }
                        void* old = Stats(c);
                        CopyUnits(block, old, oldUnits);
                        InsertNode(old, i);
                        c->stats = Ref(block);
                    }
                }
                c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
            } else {
                auto* s2 = static_cast<Sym*>(AllocUnits(0));
                if (s2 == nullptr) {
                    RestoreModel(c);
                    return;
                }
                *s2 = *OneState(c);
                c->stats = Ref(s2);
                if (s2->freq < kMaxFreq / 4 - 1)
                    s2->freq = static_cast<uint8_t>(s2->freq << 1);
                else
                    s2->freq = kMaxFreq - 4;
                c->summFreq = static_cast<uint16_t>(s2->freq + initEsc + (ns > 2));
            }
            uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
            const uint32_t sf = s0 + c->summFreq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
            } else {
                cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
                c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
            }
            Sym* s2 = Stats(c) + ns1 + 1;
            SetSuccessor(s2, successor);
            s2->symbol = fSymbol;
            s2->freq = static_cast<uint8_t>(cf);
            c->flags |= flag;
            c->numStats = static_cast<uint8_t>(ns1 + 1);
        }
        maxContext = minContext = C(fSuccessor);
    }

    // Halves the frequencies of minContext (the found symbol first), dropping those that
    // reach zero.
    void Rescale() {
        Sym* const stats = Stats(minContext);
        Sym* s = foundState;
        {
            const Sym found = *s;
            for (; s != stats; --s) s[0] = s[-1];
            *s = found;
        }
        uint32_t escFreq = minContext->summFreq - s->freq;
        s->freq = static_cast<uint8_t>(s->freq + 4);
        const uint32_t adder = orderFall != 0 ? 1 : 0;
        s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
        uint32_t sumFreq = s->freq;

        uint32_t i = minContext->numStats;
        do {
            ++s;
            escFreq -= s->freq;
            s->freq = static_cast<uint8_t>((s->freq + adder) >> 1);
            sumFreq += s->freq;
            if (s[0].freq > s[-1].freq) {
                Sym* s1 = s;
                const Sym moved = *s1;
                do s1[0] = s1[-1];
                while (--s1 != stats && moved.freq > s1[-1].freq);
                *s1 = moved;
            }
        } while (--i != 0);

        if (s->freq == 0) {
            const uint32_t numStats = minContext->numStats;
            do ++i;
            while ((--s)->freq == 0);
            escFreq += i;
            minContext->numStats = static_cast<uint8_t>(minContext->numStats - i);
            if (minContext->numStats == 0) {
                Sym first = *stats;
                first.freq = static_cast<uint8_t>(
                    std::min<uint32_t>((2 * first.freq + escFreq - 1) / std::max(escFreq, 1u),
                                       kMaxFreq / 3));
                InsertNode(stats, UnitsClass((numStats + 2) >> 1));
                minContext->flags = static_cast<uint8_t>((minContext->flags & 0x10) +
                                                         0x08 * (first.symbol >= 0x40));
                foundState = OneState(minContext);
                *foundState = first;
                return;
            }
            const uint32_t n0 = (numStats + 2) >> 1;
            const uint32_t n1 = (minContext->numStats + 2u) >> 1;
            if (n0 != n1) minContext->stats = Ref(ShrinkUnits(stats, n0, n1));
            minContext->flags &= ~0x08;
            s = Stats(minContext);
            minContext->flags |= 0x08 * (s->symbol >= 0x40);
            i = minContext->numStats;
            do minContext->flags |= 0x08 * ((++s)->symbol >= 0x40);
            while (--i != 0);
        }
        minContext->summFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
        minContext->flags |= 0x04;
        foundState = Stats(minContext);
    }

    See* MakeEscFreq(uint32_t numMasked, uint32_t* escFreq) {
        const uint32_t ns = minContext->numStats;
        if (ns == 0xFF) {
            *escFreq = 1;
            return &dummySee;
        }
        See* cell = see[kTables.statsIndex[ns + 2] - 3] + (minContext->summFreq > 11 * (ns + 1)) +
                    2 * (2 * ns < Suffix(minContext)->numStats + numMasked) + minContext->flags;
        const uint32_t r = cell->summ >> cell->shift;
        cell->summ = static_cast<uint16_t>(cell->summ - r);
        *escFreq = r + (r == 0);
        return cell;
    }

    static void UpdateSee(See* cell) {
        if (cell->shift < kPeriodBits && --cell->count == 0) {
            cell->summ = static_cast<uint16_t>(cell->summ << 1);
            cell->count = static_cast<uint8_t>(3 << cell->shift++);
        }
    }

    void NextContext() {
        Ctx* c = C(Successor(foundState));
        if (orderFall == 0 && reinterpret_cast<uint8_t*>(c) >= unitsStart) {
            minContext = maxContext = c;
        } else {
            UpdateModel();
            minContext = maxContext;
        }
    }
    // The symbol was found in minContext after its first.
    void Update1() {
        Sym* s = foundState;
        s->freq = static_cast<uint8_t>(s->freq + 4);
        minContext->summFreq = static_cast<uint16_t>(minContext->summFreq + 4);
        if (s[0].freq > s[-1].freq) {
            SwapSyms(&s[0], &s[-1]);
            foundState = --s;
            if (s->freq > kMaxFreq) Rescale();
        }
        NextContext();
    }
    // The symbol was minContext's first.
    void Update1First() {
        prevSuccess = 2u * foundState->freq >= minContext->summFreq;
        runLength += static_cast<int32_t>(prevSuccess);
        minContext->summFreq = static_cast<uint16_t>(minContext->summFreq + 4);
        foundState->freq = static_cast<uint8_t>(foundState->freq + 4);
        if (foundState->freq > kMaxFreq) Rescale();
        NextContext();
    }
    void UpdateBinary() {
        foundState->freq = static_cast<uint8_t>(foundState->freq + (foundState->freq < 196));
        prevSuccess = 1;
        ++runLength;
        NextContext();
    }
    // The symbol was found after escapes.
    void Update2() {
        minContext->summFreq = static_cast<uint16_t>(minContext->summFreq + 4);
        foundState->freq = static_cast<uint8_t>(foundState->freq + 4);
        if (foundState->freq > kMaxFreq) Rescale();
        runLength = initRL;
        UpdateModel();
        minContext = maxContext;
    }

    // One symbol: 0-255, -1 the end mark, -2 damaged data.
    int DecodeSymbol() {
        uint8_t masked[256];  // 0xFF: the symbol is still possible
        if (minContext->numStats != 0) {
            Sym* s = Stats(minContext);
            const uint32_t total = minContext->summFreq;
            const uint32_t count = Threshold(total);
            uint32_t hiCnt = s->freq;
            if (count < hiCnt) {
                Decode(0, s->freq);
                foundState = s;
                const uint8_t symbol = s->symbol;
                Update1First();
                return symbol;
            }
            prevSuccess = 0;
            uint32_t i = minContext->numStats;
            do {
                ++s;
                hiCnt += s->freq;
                if (hiCnt > count) {
                    Decode(hiCnt - s->freq, s->freq);
                    foundState = s;
                    const uint8_t symbol = s->symbol;
                    Update1();
                    return symbol;
                }
            } while (--i != 0);
            if (count >= total || broken) return -2;
            Decode(hiCnt, total - hiCnt);
            std::memset(masked, 0xFF, sizeof masked);
            masked[s->symbol] = 0;
            i = minContext->numStats;
            do masked[(--s)->symbol] = 0;
            while (--i != 0);
        } else {
            const Sym* one = OneState(minContext);
            uint16_t* prob =
                &binSumm[kTables.statsIndex[one->freq - 1]]
                        [kTables.binaryIndex[Suffix(minContext)->numStats] + prevSuccess +
                         minContext->flags + (runLength < 0 ? 0x20 : 0)];
            range >>= 14;
            if (code / range < *prob) {
                Decode(0, *prob);
                *prob = static_cast<uint16_t>(*prob + (1 << kIntBits) - Mean(*prob));
                foundState = OneState(minContext);
                const uint8_t symbol = foundState->symbol;
                UpdateBinary();
                return symbol;
            }
            Decode(*prob, kBinScale - *prob);
            *prob = static_cast<uint16_t>(*prob - Mean(*prob));
            initEsc = kExpEscape[*prob >> 10];
            std::memset(masked, 0xFF, sizeof masked);
            masked[one->symbol] = 0;
            prevSuccess = 0;
        }
        for (;;) {
            Sym* ps[256];
            const uint32_t numMasked = minContext->numStats;
            do {
                ++orderFall;
                if (minContext->suffix == 0) return broken ? -2 : -1;
                minContext = Suffix(minContext);
            } while (minContext->numStats == numMasked);
            uint32_t hiCnt = 0;
            Sym* s = Stats(minContext);
            const uint32_t num = minContext->numStats - numMasked;
            uint32_t i = 0;
            do {
                const uint32_t keep = masked[s->symbol];
                hiCnt += s->freq & keep;
                ps[i] = s++;
                i += keep & 1;
            } while (i != num);

            uint32_t freqSum;
            See* cell = MakeEscFreq(numMasked, &freqSum);
            freqSum += hiCnt;
            const uint32_t count = Threshold(freqSum);
            if (count < hiCnt) {
                Sym** pps = ps;
                hiCnt = 0;
                for (;;) {
                    hiCnt += (*pps)->freq;
                    if (hiCnt > count) break;
                    ++pps;
                }
                s = *pps;
                Decode(hiCnt - s->freq, s->freq);
                UpdateSee(cell);
                foundState = s;
                const uint8_t symbol = s->symbol;
                Update2();
                return symbol;
            }
            if (count >= freqSum || broken) return -2;
            Decode(hiCnt, freqSum - hiCnt);
            cell->summ = static_cast<uint16_t>(cell->summ + freqSum);
            do masked[ps[--i]->symbol] = 0;
            while (i != 0);
        }
    }

    static uint32_t Mean(uint32_t prob) {
        return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
    }

    uint32_t Available() const {
        return static_cast<uint32_t>((curEnd - cur) + (nextStart ? nextEnd - nextStart : 0));
    }
};

// The state block: the model, then its memory (4 spare bytes first: offset 0 stays unused).
constexpr size_t HeapOffset() {
    return (sizeof(Model) + 15) & ~size_t{15};
}

Model* ModelIn(void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    const uintptr_t aligned = (address + alignof(Model) - 1) & ~(alignof(Model) - 1);
    return reinterpret_cast<Model*>(aligned);
}

int32_t Run(Model& m, const uint8_t* in, uint32_t inCount, uint8_t* out, uint32_t outSpace,
            bool final, uint32_t* taken, uint32_t* written) {
    // Bytes come from the carried ones first, then from the caller's input.
    if (m.carried != 0) {
        m.cur = m.carry;
        m.curEnd = m.carry + m.carried;
        m.nextStart = in;
        m.nextEnd = in + inCount;
    } else {
        m.cur = in;
        m.curEnd = in + inCount;
        m.nextStart = nullptr;
        m.nextEnd = nullptr;
    }
    m.starved = false;
    uint8_t* const outStart = out;
    uint8_t* const outEnd = out + outSpace;
    int32_t result = 0;
    for (;;) {
        if (m.remaining == 0) {
            m.phase = kDone;
            result = 1;
            break;
        }
        if (!final && m.Available() < kSymbolBytes) break;
        if (m.phase == kStart) {
            m.low = 0;
            m.range = 0xFFFFFFFFu;
            m.code = 0;
            for (int i = 0; i < 4; ++i) m.code = (m.code << 8) | m.NextByte();
            if (m.code == 0xFFFFFFFFu || m.starved) {
                m.phase = kFailed;
                result = -1;
                break;
            }
            m.phase = kSymbols;
            continue;
        }
        if (out == outEnd) break;
        const int symbol = m.DecodeSymbol();
        if (m.starved || m.broken || symbol == -2) {
            m.phase = kFailed;
            result = -1;
            break;
        }
        if (symbol < 0) {  // the end mark
            m.phase = kDone;
            result = 1;
            break;
        }
        *out++ = static_cast<uint8_t>(symbol);
        --m.remaining;
    }
    // What is left of the input: taken up to the read position, and when the loop stopped for
    // want of input, the rest is carried to the next call.
    const bool inCarry = m.nextStart != nullptr;
    const uint8_t* inPos = inCarry ? in : m.cur;
    if (inCarry) {
        const auto left = static_cast<uint32_t>(m.curEnd - m.cur);
        std::memmove(m.carry, m.cur, left);
        m.carried = left;
    } else {
        m.carried = 0;
    }
    if (result == 0 && out != outEnd && !final) {
        const auto rest = static_cast<uint32_t>(in + inCount - inPos);
        std::memcpy(m.carry + m.carried, inPos, rest);  // fewer than kSymbolBytes in all
        m.carried += rest;
        inPos = in + inCount;
    }
    *taken = static_cast<uint32_t>(inPos - in);
    *written = static_cast<uint32_t>(out - outStart);
    return result;
}

}  // namespace

bool ReadZipHeader(const uint8_t header[2], Properties* props) {
    const uint32_t value = header[0] | static_cast<uint32_t>(header[1]) << 8;
    props->order = (value & 15) + 1;
    props->memoryBytes = (((value >> 4) & 0xFF) + 1) << 20;
    props->restoreMethod = value >> 12;
    return props->order >= kMinOrder && props->restoreMethod <= 1;
}

uint64_t PpmdStateSize(uint32_t memoryBytes) {
    return HeapOffset() + 4 + uint64_t{std::max<uint32_t>(memoryBytes, 2048)} + alignof(Model) - 1;
}

void PpmdInit(void* state, const Properties& props, uint64_t outSize) {
    if (state == nullptr) return;
    Model* m = ModelIn(state);
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->magic = kMagic;
    m->phase = kStart;
    m->remaining = outSize;
    m->maxOrder = std::clamp(props.order, kMinOrder, kMaxOrder);
    m->restoreMethod = props.restoreMethod == kRestart ? kRestart : 1;
    m->size = std::max<uint32_t>(props.memoryBytes, 2048);
    m->base = reinterpret_cast<uint8_t*>(m) + HeapOffset();
    m->heap = m->base + 4;
    m->RestartModel();
    m->dummySee.shift = kPeriodBits;
    m->dummySee.summ = 0;
    m->dummySee.count = 64;
}

int32_t PpmdDecode(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                   uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, void* state,
                   uint32_t final) {
    CallArea a;
    if (!OpenCall(input, inputOffset, inputCount, output, outputOffset, outputCount, final, &a) ||
        state == nullptr)
        return -1;
    Model& m = *ModelIn(state);
    if (m.magic != kMagic || m.base != reinterpret_cast<uint8_t*>(&m) + HeapOffset() ||
        m.carried > kSymbolBytes)
        return -1;
    if (m.phase == kDone) return 1;
    if (m.phase == kFailed) return -1;
    static const uint8_t kNothing = 0;
    return Run(m, a.in != nullptr ? a.in : &kNothing, a.inAvailable, a.out, a.outSpace, a.final,
               inputCount, outputCount);
}

}  // namespace qv::ppmd
