// tavri_database/geohash: the standard base-32 geohash of a position, which keys the
// measuring places of the store.
#pragma once

#include <string>

namespace tavri {

// Longitude and latitude bits interleaved, longitude first, five bits per character of
// the alphabet "0123456789bcdefghjkmnpqrstuvwxyz". A coordinate on a cell border belongs to
// the upper cell, so (0, 0) is "s" followed by zeros. Throws std::out_of_range naming the
// coordinate when a latitude is outside -90..90 or a longitude outside -180..180 (NaN
// included); `precision` is clamped to 1..12.
std::string encodeGeohash(double latitude, double longitude, int precision = 12);

}  // namespace tavri
