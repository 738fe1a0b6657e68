/*
 * Checks the weighted median that DesktopTcpProcessor takes over bandwidth samples.
 * toWeightedValues turns a sample into a rate in bits per second, weighted by its interval in
 * milliseconds, and computeWeightedMedianValues skips the samples that do not count and rounds the
 * median to a whole number.
 */
#include "tavri_core/bandwidth_median.h"

#include "tavri_lmap_report/lmap_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavri {
namespace {

DesktopTcpBandwidthMeasure sample(int64_t bits, int64_t intervalMs) {
    return DesktopTcpBandwidthMeasure{0, bits, 4, intervalMs, Direction::download};
}

TEST(WeightedBandwidthMedian, SamplesBecomeRatesWeightedByTheirInterval) {
    const std::vector<WeightedValue> expected{WeightedValue{2'000'000, 2000}};
    EXPECT_EQ(DesktopTcpProcessor::toWeightedValues({sample(4'000'000, 2000)}), expected);
    // Every sample keeps its entry, even one of no duration.
    const auto values = DesktopTcpProcessor::toWeightedValues({sample(1, 0), sample(0, 0)});
    ASSERT_EQ(values.size(), 2u);
    // One bit over 0 ms divides to infinity and zero bits over 0 ms to NaN, so the median has to
    // drop such entries itself.
    EXPECT_TRUE(std::isinf(values[0].value));
    EXPECT_TRUE(std::isnan(values[1].value));
}

TEST(WeightedBandwidthMedian, MedianOfTheSamplesThatCount) {
    using Samples = std::vector<std::optional<DesktopTcpBandwidthMeasure>>;
    struct Case {
        const char* name;
        Samples samples;
        std::optional<double> median;
    };
    // For the longer sample, the rates are 1,000,000 with weight 1000 and 3,000,000 with weight
    // 3000; half the total weight is 2000, which only the second reaches. In the last row the
    // weights are equal, so the rates 1 and 2 are averaged to 1.5 and rounded to 2.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"only absent samples", {std::nullopt}, std::nullopt},
        {"one sample", {sample(4'000'000, 2000)}, 2'000'000},
        {"a sample of no duration is dropped",
         {sample(1'000, 0), std::nullopt, sample(4'000'000, 2000)},
         2'000'000},
        {"samples of no duration alone give none", {sample(1'000, 0), sample(0, 0)}, std::nullopt},
        {"the longer sample weighs more",
         {sample(1'000'000, 1000), sample(9'000'000, 3000)},
         3'000'000},
        {"halves away from zero", {sample(5, 2000)}, 3},
        {"halves of the average away from zero", {sample(1, 1000), sample(2, 1000)}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopTcpProcessor::computeWeightedMedianValues(c.samples), c.median) << c.name;
}

}  // namespace
}  // namespace tavri
