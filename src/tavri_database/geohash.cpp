/*
 * Turns a position into a geohash by halving the longitude and latitude intervals in turn, one bit
 * per step, and writing a character for every five bits. Both coordinates are checked before the
 * loop, so it starts with each one inside its interval.
 */
#include "tavri_database/geohash.h"

#include "tavri_common/number.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavri {
namespace {

constexpr char kAlphabet[] = "0123456789bcdefghjkmnpqrstuvwxyz";

void requireInRange(double value, double limit, const char* name) {
    // Written so that NaN fails too.
    if (!(value >= -limit && value <= limit)) {
        throw std::out_of_range(std::string("The ") + name + " " + number::shortestReal(value) +
                                " is outside -" + number::shortestReal(limit) + ".." +
                                number::shortestReal(limit));
    }
}

}  // namespace

std::string encodeGeohash(double latitude, double longitude, int precision) {
    requireInRange(latitude, 90, "latitude");
    requireInRange(longitude, 180, "longitude");
    precision = std::clamp(precision, 1, 12);

    // Halving the intervals is exact in binary floating point, so every bit is decided
    // by an exact comparison.
    double latLow = -90, latHigh = 90, lngLow = -180, lngHigh = 180;
    bool longitudeBit = true;
    std::string hash;
    hash.reserve(static_cast<size_t>(precision));
    int value = 0, bits = 0;
    while (static_cast<int>(hash.size()) < precision) {
        double& low = longitudeBit ? lngLow : latLow;
        double& high = longitudeBit ? lngHigh : latHigh;
        const double coordinate = longitudeBit ? longitude : latitude;
        const double mid = (low + high) / 2;
        value <<= 1;
        // A coordinate equal to the midpoint goes to the upper half. For (0, 0) the midpoints 0,
        // 0, 90, 45, 45 give the bits 11000, which is 24, the letter 's'.
        if (coordinate >= mid) {
            value |= 1;
            low = mid;
        } else {
            high = mid;
        }
        // The turn carries over between characters: the first holds three longitude bits and two
        // latitude bits, the second the reverse.
        longitudeBit = !longitudeBit;
        if (++bits == 5) {
            hash += kAlphabet[value];
            value = 0;
            bits = 0;
        }
    }
    return hash;
}

}  // namespace tavri
