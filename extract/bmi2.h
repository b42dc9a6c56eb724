// bmi2.h - hot decoding loops built twice: for any processor, and for x86-64 processors with
// BMI1 and BMI2, whose shifts by a register and bit-field extraction shorten the dependency
// chains of bit readers. The loop's body is an always-inlined function; QV_BMI2 marks the copy
// built for those processors, and HaveBmi2() says at run time which copy to call.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_BMI2 [[gnu::target("bmi,bmi2")]]
#define QV_HAVE_BMI2_BUILD 1
#else
#define QV_BMI2
#define QV_HAVE_BMI2_BUILD 0
#endif

namespace qv {

inline bool HaveBmi2() {
#if QV_HAVE_BMI2_BUILD
    static const bool have = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return have;
#else
    return false;
#endif
}

}  // namespace qv
