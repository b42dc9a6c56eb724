// decoder_call.h - the calling protocol every resumable decoder shares.
//
// A call offers *inputCount bytes at input + inputOffset and *outputCount bytes of room at
// output + outputOffset, and learns in the same two words how many were taken and written. A
// missing buffer offers nothing; bit 0 to 15 of `final` say that no input follows this call's.
#pragma once

#include <cstdint>

namespace qv {

// What one call offers, read off its arguments.
struct CallArea {
    const uint8_t* in;  // null when no input is offered
    uint32_t inAvailable;
    uint8_t* out;  // null when no room is offered
    uint32_t outSpace;
    bool final;
};

// Reads what the call offers into *area and clears both counts for the answer (nothing taken
// or written). False, with nothing touched, when a count is missing.
inline bool OpenCall(const uint8_t* input, uint32_t inputOffset, uint32_t* inputCount,
                     uint8_t* output, uint32_t outputOffset, uint32_t* outputCount, uint32_t final,
                     CallArea* area) {
    if (inputCount == nullptr || outputCount == nullptr) return false;
    area->inAvailable = input != nullptr ? *inputCount : 0;
    area->outSpace = output != nullptr ? *outputCount : 0;
    *inputCount = 0;
    *outputCount = 0;
    area->in = input != nullptr ? input + inputOffset : nullptr;
    area->out = output != nullptr ? output + outputOffset : nullptr;
    area->final = (final & 0xFFFF) != 0;
    return true;
}

}  // namespace qv
