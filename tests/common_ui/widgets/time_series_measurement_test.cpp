// The series of a stored measurement by family: which list each metric takes, absent lists
// and elements, the key order and the sample directions.
#include "common_ui/widgets/time_series_measurement.h"

#include <gtest/gtest.h>

#include <string>

namespace tavri {
namespace {

// The series of one metric as text: "none", or the values and the direction's initial.
std::string seriesText(const MetricTimeSeries& map, Metrics metric) {
    const auto* entry = map.find(metric);
    // Absence has two levels: a null entry means the metric has no key in the map, an empty
    // optional means the key is there without a series.
    if (entry == nullptr)
        return "missing";
    if (!*entry)
        return "none";
    std::string text;
    for (const TimeSeriesMeasurement& sample : **entry) {
        if (!text.empty())
            text += ' ';
        // The cast drops any fraction, which loses nothing here because the samples are whole
        // numbers.
        text += std::to_string(static_cast<int>(sample.value));
    }
    // The direction is read from the first sample only. An empty series has none and gives "",
    // which stays distinct from "none".
    if (!(*entry)->empty())
        text += std::string(" ") + enumName((*entry)->front().direction).data();
    return text;
}

TavriMeasurementRawValues rawValues() {
    // The lists differ in which family is stored: download has IPv4 only, latency IPv6 only,
    // upload both, and jitter has an IPv6 list that is present but empty.
    TavriMeasurementRawValues r;
    r.downloadRawValues = {{RawNumber(int64_t{10}), std::nullopt, RawNumber(30.0)}};
    r.downloadV6RawValues = std::nullopt;
    r.uploadRawValues = {{RawNumber(int64_t{4})}};
    r.uploadV6RawValues = {{RawNumber(int64_t{6})}};
    r.latencyRawValues = std::nullopt;
    r.latencyV6RawValues = {{12.0, std::nullopt}};
    r.jitterRawValues = {{1.0}};
    // The type is written out because a bare {} would leave the optional without a list, and this
    // case needs an empty list.
    r.jitterV6RawValues = std::vector<std::optional<double>>{};
    // Lists the screen does not chart.
    r.latencyUploadRawValues = {{99.0}};
    return r;
}

TEST(ConvertTavriMeasurementRawValuesToMetric, PicksEachMetricsListByFamily) {
    const TavriMeasurementRawValues r = rawValues();
    struct Case {
        const char* name;
        const TavriMeasurementRawValues* values;
        std::optional<IpFamily> family;
        std::string download, upload, rtt, jitter;
    };
    // Without a family, presence decides and not content: the empty IPv6 jitter list wins over the
    // IPv4 sample and gives "", while download falls back to IPv4 because its IPv6 list is absent.
    const Case cases[] = {
        {"IPv4, an absent element counts 0", &r, IpFamily::ipv4, "10 0 30 download", "4 upload",
         "none", "1 packetTrain"},
        {"IPv6", &r, IpFamily::ipv6, "none", "6 upload", "12 0 packetTrain", ""},
        {"no family: IPv6 where stored, else IPv4", &r, std::nullopt, "10 0 30 download",
         "6 upload", "12 0 packetTrain", ""},
        {"no raw values", nullptr, IpFamily::ipv4, "none", "none", "none", "none"},
        {"no raw values, no family", nullptr, std::nullopt, "none", "none", "none", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MetricTimeSeries map = convertTavriMeasurementRawValuesToMetric(c.values, c.family);
        // The four keys are there in this order even when there are no raw values at all.
        ASSERT_EQ(map.size(), 4u);
        EXPECT_EQ(map.entries()[0].first, Metrics::download);
        EXPECT_EQ(map.entries()[1].first, Metrics::upload);
        EXPECT_EQ(map.entries()[2].first, Metrics::rtt);
        EXPECT_EQ(map.entries()[3].first, Metrics::jitter);
        EXPECT_EQ(seriesText(map, Metrics::download), c.download);
        EXPECT_EQ(seriesText(map, Metrics::upload), c.upload);
        EXPECT_EQ(seriesText(map, Metrics::rtt), c.rtt);
        EXPECT_EQ(seriesText(map, Metrics::jitter), c.jitter);
        // A metric that is not charted has no key, rather than a key without a series.
        EXPECT_EQ(map.find(Metrics::loss), nullptr);
    }
}

TEST(TimeSeriesMeasurement, ZeroIsTheSampleZeroOfTheDirection) {
    const TimeSeriesMeasurement zero = TimeSeriesMeasurement::zero(Direction::upload);
    EXPECT_EQ(zero.value, 0);
    EXPECT_EQ(zero.direction, Direction::upload);
}

}  // namespace
}  // namespace tavri
