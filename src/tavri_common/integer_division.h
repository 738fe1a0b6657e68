// tavri_common/integer_division: division that rounds toward negative infinity.
//
// C++ division truncates toward zero, which puts instants before the epoch (and negative tile
// indices) one unit late: -1 µs is in the second before the epoch, not in its first second.
#pragma once

#include <cstdint>

namespace tavri {

// The largest integer not above value / divisor. The divisor is not zero, and the quotient
// fits (not INT64_MIN / -1).
constexpr int64_t floorDiv(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    const bool inexact = value % divisor != 0;
    return inexact && ((value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

}  // namespace tavri
