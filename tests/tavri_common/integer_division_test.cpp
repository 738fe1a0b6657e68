/*
 * Checks a division that rounds towards negative infinity, over a table of sign combinations,
 * exact quotients and the ends of the 64-bit range.
 */
#include "tavri_common/integer_division.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tavri {
namespace {

TEST(FloorDiv, RoundsTowardNegativeInfinityForEverySign) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    // Truncation turns least / 1000 into -9223372036854775 with remainder -808, so the floor lies
    // one lower.
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    const struct Case {
        int64_t value;
        int64_t divisor;
        int64_t quotient;
    } cases[] = {
        {7, 2, 3},
        {-7, 2, -4},
        {7, -2, -4},
        {-7, -2, 3},
        {-6, 2, -3},  // exact: no step down
        {0, 5, 0},
        {-1, 1000, -1},
        {999, 1000, 0},
        {-1000, 1000, -1},
        {-1001, 1000, -2},
        {most, 1000, most / 1000},
        {least, 1000, least / 1000 - 1},
        {least, 1, least},
    };
    for (const Case& c : cases)
        EXPECT_EQ(floorDiv(c.value, c.divisor), c.quotient) << c.value << " / " << c.divisor;
    // A static_assert proves the function usable in constant expressions.
    static_assert(floorDiv(-1, 1'000'000) == -1);
}

}  // namespace
}  // namespace tavri
