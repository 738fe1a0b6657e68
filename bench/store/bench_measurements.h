// A realistic stored measurement for the benchmarks: four places, values that vary, raw
// series and Wi-Fi samples as a run stores them, one every half hour.
#pragma once

#include "tavri_database/stored_records.h"

#include <cstdint>
#include <random>

namespace tavri::bench {

// One automatic measurement every half hour: 50,000 rows are close to three years.
inline constexpr int64_t kFirstMillis = 1714566600000;
inline constexpr int64_t kSpacingMillis = 30 * 60 * 1000;

// Measurement `index`, taken kSpacingMillis after the one before it.
TavriMeasurementEntity makeMeasurement(std::mt19937& random, int index);

}  // namespace tavri::bench
