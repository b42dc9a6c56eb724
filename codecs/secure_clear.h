// secure_clear.h - wiping key material in a way the optimizer cannot remove.
//
// A memset of a buffer that is never read again is a dead store the compiler may drop; the
// bytes are cleared through a volatile pointer, so every store happens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

inline void SecureClear(void* data, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
    // The cleared memory is "used" here, so no store before this point is dead.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

template <class T>
void SecureClearObject(T& object) {
    SecureClear(&object, sizeof object);
}

}  // namespace qv
