// resumable_harness.h - drives a resumable decoder (bzip2, LZMA, XZ, PPMd, Zstandard) over
// pieces of input and areas of output of chosen sizes, holding it to the protocol they share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "test_support.h"

namespace extracttest {

// The shape every resumable decoder has: input + inputOffset (*inputCount available, then
// taken), output + outputOffset (*outputCount room, then written), its state, and whether the
// input is final. 0: call again; 1: the stream ended; -1: damaged.
using ResumableDecode = int32_t (*)(const uint8_t* input, uint32_t inputOffset,
                                    uint32_t* inputCount, uint8_t* output, uint32_t outputOffset,
                                    uint32_t* outputCount, void* state, uint32_t final);

struct Driven {
    qvtest::Bytes out;
    int32_t result = 0;  // the last call's
    size_t taken = 0;    // input taken, counted from `from`
};

// Decodes stream from byte `from`, offering at most inStep bytes of input and outStep bytes of
// output a call, until the decoder reports an end or damage. After every call: no more taken
// than offered, no more written than room, and a decoder that asks to be called again has
// taken all it was offered or filled its area, and never stops at the end of the input with
// room left.
inline Driven DriveDecoder(ResumableDecode decode, void* state, const qvtest::Bytes& stream,
                           size_t from, uint32_t inStep, uint32_t outStep) {
    Driven d;
    qvtest::Bytes area(outStep);
    size_t at = from;
    // A decoder that writes for ever is stopped too.
    for (int calls = 0; calls < 100000000; ++calls) {
        const auto offer = static_cast<uint32_t>(std::min<size_t>(inStep, stream.size() - at));
        const bool last = at + offer == stream.size();
        uint32_t taken = offer, written = outStep;
        d.result = decode(stream.data(), static_cast<uint32_t>(at), &taken, area.data(), 0,
                          &written, state, last ? 1 : 0);
        EXPECT_LE(taken, offer);
        EXPECT_LE(written, outStep);
        d.out.insert(d.out.end(), area.begin(), area.begin() + written);
        at += taken;
        if (d.result != 0) break;
        if (taken != offer && written != outStep) {
            ADD_FAILURE() << "suspended with input left and room in the area";
            break;
        }
        if (last && taken == offer && written < outStep) {
            ADD_FAILURE() << "suspended at the end of the input with room left";
            break;
        }
    }
    d.taken = at - from;
    return d;
}

}  // namespace extracttest
