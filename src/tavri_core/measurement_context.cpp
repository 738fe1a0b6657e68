/*
 * Derives the figures a screen shows from the run's result list, and keeps the set of connection
 * kinds seen. Latency, jitter and loss take the same path: displayedLatencyResult picks a train
 * and shownFiguresOf decides whether its figures may be shown. Bandwidth bypasses both and goes to
 * the metric processor with the whole list.
 */
#include "tavri_core/measurement_context.h"

#include "tavri_common/statistics.h"
#include "tavri_core/bandwidth_median.h"
#include "tavri_lmap_report/lmap_results.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tavri {
namespace {

const IPacketTrainMetric* packetTrainOf(const LmapResultPtr& result) {
    // Null for a null result as well as for one of another kind, so callers use it as the test for
    // a packet train.
    return dynamic_cast<const IPacketTrainMetric*>(result.get());
}

// The figures of the train shown; none for a train that ended in error, which measured nothing
// to show, whatever few packets came back before it failed.
const IPacketTrainMetric* shownFiguresOf(const LmapResultPtr& result) {
    // The pointer is tested before the status because displayedLatencyResult gives null while the
    // list holds no train.
    if (result && result->status == Status::error)
        return nullptr;
    return packetTrainOf(result);
}

}  // namespace

bool ConnectionTypeSet::add(ConnectionType type) {
    // Adding A, B and A again leaves A, B, and the third call answers false.
    if (contains(type))
        return false;
    values_.push_back(type);
    return true;
}

bool ConnectionTypeSet::contains(ConnectionType type) const {
    return std::find(values_.begin(), values_.end(), type) != values_.end();
}

// Inside the initializers a plain name means the parameter and not the member of the same name.
// The service is a reference member, so it is fixed here for the whole run.
MeasurementContext::MeasurementContext(bool peerManuallySelected,
                                       NetworkConnectionTypeService* connectionTypeService,
                                       const Clock& clock)
    : connectionTypeService(connectionTypeService ? *connectionTypeService
                                                  : NetworkConnectionTypeService::instance()),
      networkClient(configureHttpClient()),
      startTime(DateTime::utc(clock.epochMicros())),
      peerManuallySelected(peerManuallySelected) {}

LmapResultPtr MeasurementContext::displayedLatencyResult() const {
    LmapResultPtr first;
    // With ipFamily IPv4 and the trains IPv6 ok, IPv4 error, IPv4 ok, the third is returned.
    // Without the third, the IPv6 train is, being the first of all.
    for (const auto& result : *results) {
        if (!packetTrainOf(result))
            continue;
        if (result->ipFamily == ipFamily && result->status == Status::ok)
            return result;
        if (!first)
            first = result;
    }
    return first;
}

MetricValue MeasurementContext::latencyMetric() const {
    const auto* train = shownFiguresOf(displayedLatencyResult());
    // A missing train, a failed one and one without this figure all arrive here as an empty value
    // and read "-".
    return formatWholeNumber(train ? train->rttMedianMs : std::nullopt, "ms");
}

MetricValue MeasurementContext::jitterMetric() const {
    const auto* train = shownFiguresOf(displayedLatencyResult());
    return formatWholeNumber(train ? train->jitterMedianMs : std::nullopt, "ms");
}

MetricValue MeasurementContext::packetLossMetric() const {
    const auto* train = shownFiguresOf(displayedLatencyResult());
    return formatWholeNumber(train ? train->packetLossPercentage : std::nullopt, "%");
}

MetricValue MeasurementContext::downloadMetric() const {
    // ipFamily is not passed on, so it has no say in the bandwidth shown.
    return TavriMetricProcessor::getFormattedWeightedMedian(*results, Direction::download);
}

MetricValue MeasurementContext::uploadMetric() const {
    return TavriMetricProcessor::getFormattedWeightedMedian(*results, Direction::upload);
}

}  // namespace tavri
