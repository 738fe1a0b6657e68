// dns_client: the resolver checks of a measurement run. They test the operating
// system's resolver while the latency phase goes on: resolver reflection, then
// DNSSEC validation, cut short by the run's latency-phase signal. Whatever
// happens they end with one DnsResult; they never fail towards the caller.
// Everything runs as coroutines on the UI event loop; only the blocking
// lookups themselves run on worker threads (see resolver.h).
#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dns_client/dns_query.h"
#include "dns_client/dns_settings.h"
#include "dns_client/dnssec_query.h"
#include "dns_client/reflect_query.h"
#include "dns_client/resolver.h"
#include "tavri_common/async/latency_phase_signal.h"
#include "tavri_lmap_report/lmap_report.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri::dns {

// One controller serves one run; it must outlive the task of startMeasurement.
class DnsController {
  public:
    explicit DnsController(DnsSettings settings = DnsSettings::fromEnvironment(),
                           std::shared_ptr<Resolver> resolver = systemResolver(),
                           std::chrono::milliseconds lookupLimit = kLookupTimeLimit,
                           const Clock& clock = Clock::system());

    QCoro::Task<std::shared_ptr<DnsResult>> startMeasurement(LatencyPhaseSignal signal);

    std::shared_ptr<DnsResult> generateLmapResult();
    std::vector<DnsMeasurement> generateLmapValues();

    // What the checks have found so far; only their own steps change it.
    int64_t startTime() const { return startTime_; }  // epoch ms
    const std::optional<LmapError>& error() const { return error_; }
    const ReflectQuery& reflect() const { return reflect_; }
    const DnssecQuery& dnssec() const { return dnssec_; }

  private:
    int64_t startTime_ = 0;
    std::optional<LmapError> error_;
    ReflectQuery reflect_;
    DnssecQuery dnssec_;
    const Clock* clock_;
};

}  // namespace tavri::dns
