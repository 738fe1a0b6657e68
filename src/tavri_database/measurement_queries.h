// tavri_database/measurement_queries: what the history queries and the save path of
// measurements share with the schema upgrades (the place key and the mid point of a place).
// The operations themselves are members of TavriMeasurementDao and
// TavriMeasurementGroupLabelDao.
#pragma once

#include "tavri_database/stored_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavri {

namespace sql {
class Connection;
}

// A measuring place is keyed by the first six characters of its measurements' geohash.
inline constexpr int kPlaceKeyLength = 6;

// The running sums behind a mid point. Points are added one by one, in order, from zero:
// a sum kept up to date point by point is, bit for bit, the sum of all its points.
struct PointSum {
    double latitude = 0;
    double longitude = 0;
    int64_t count = 0;

    void add(const LatLng& point) {
        latitude += point.latitude;
        longitude += point.longitude;
        ++count;
    }
    // The mean of the points; (0, 0) for none.
    LatLng mean() const;
};

// The plain arithmetic mean of the latitudes and of the longitudes (no spherical
// correction); (0, 0) for no points.
LatLng getMidPoint(const std::vector<LatLng>& points);

// The first `length` characters (UTF-8 code points) of `text`, or all of it when shorter,
// as SQLite's substr counts them.
std::string textPrefix(const std::string& text, int length);

// The index that serves the history queries: their order (the instant of `data_medicao`,
// newest first) and their date ranges, over the rows outside campaigns. Not part of the
// versioned schema: the opening creates it when the file lacks it, whatever version made the
// file, and the queries return the same rows without it, only slower.
inline constexpr std::string_view kHistoryIndexName = "measurement_history_idx";
void createHistoryIndex(sql::Connection& db);

// The statements of the history queries, for looking at their query plans and for reading
// the same rows with SQLite alone. Parameters: byDate (from, to); nearbyByDate (place key,
// from, to, end of the key's range); last (none); stats (from, to); index: the statement that
// creates the history index.
struct HistoryStatements {
    std::string_view byDate, nearbyByDate, last, stats, index;
};
const HistoryStatements& historyStatements();

}  // namespace tavri
