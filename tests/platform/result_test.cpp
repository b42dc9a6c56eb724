// The error idiom: which values become a Result, and how the helpers pass failures on.
#include "result.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// A named code converts by itself; a plain integer or a truth value must be converted on
// purpose, so a count or a success flag cannot pass for a result code.
static_assert(std::is_convertible_v<decltype(QV_E_FILE), qv::Result>);
static_assert(!std::is_convertible_v<int, qv::Result>);
static_assert(!std::is_convertible_v<bool, qv::Result>);
static_assert(!std::is_convertible_v<ResultCode, qv::Result>);
static_assert(std::is_constructible_v<qv::Result, int>);

qv::Result Checked(int value) {
    QV_CHECK(value >= 0, QV_E_DATA);
    QV_CHECK(value < 10, QV_E_TOO_LONG);
    return QV_OK;
}

qv::Result Forwarded(int value, int* reached) {
    QV_TRY(Checked(value));
    ++*reached;
    if (value == 7) QV_FAIL(QV_E_NOT_ARCHIVE);
    return QV_OK;
}

TEST(Result, ChecksFailWithTheirCodesAndTheFirstFailureIsPassedOn) {
    const struct {
        int value;
        ResultCode code;
        int reached;  // 1 when the code after QV_TRY ran
    } cases[] = {
        {3, QV_OK, 1}, {-1, QV_E_DATA, 0}, {12, QV_E_TOO_LONG, 0}, {7, QV_E_NOT_ARCHIVE, 1}};
    for (const auto& c : cases) {
        int reached = 0;
        const qv::Result r = Forwarded(c.value, &reached);
        EXPECT_EQ(r.code, c.code) << c.value;
        EXPECT_EQ(r.ok(), c.code == QV_OK) << c.value;
        EXPECT_EQ(reached, c.reached) << c.value;
    }
    EXPECT_EQ(qv::Guarded([] { return Checked(-5); }), QV_E_DATA);
}

}  // namespace
