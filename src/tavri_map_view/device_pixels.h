// The layers of the map draw pictures on whole device pixels, where they are
// copied rather than resampled.
#pragma once

#include <cmath>

namespace tavri::map {

// The logical coordinate nearest `value` that falls on a device pixel's edge.
inline double snapped(double value, double pixelRatio) {
    return std::round(value * pixelRatio) / pixelRatio;
}

}  // namespace tavri::map
