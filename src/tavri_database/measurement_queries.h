// tavri_database/measurement_queries: what the history queries and the save path of
// measurements share with the schema upgrades (the place key and the mid point of a place).
// The operations themselves are members of TavriMeasurementDao and
// TavriMeasurementGroupLabelDao.
#pragma once

#include "tavri_database/stored_records.h"

#include <string>
#include <vector>

namespace tavri {

// A measuring place is keyed by the first six characters of its measurements' geohash.
inline constexpr int kPlaceKeyLength = 6;

// The plain arithmetic mean of the latitudes and of the longitudes (no spherical
// correction); (0, 0) for no points.
LatLng getMidPoint(const std::vector<LatLng>& points);

// The first `length` characters (UTF-8 code points) of `text`, or all of it when shorter,
// as SQLite's substr counts them.
std::string textPrefix(const std::string& text, int length);

}  // namespace tavri
