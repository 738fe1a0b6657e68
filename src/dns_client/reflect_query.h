// Resolver reflection: lookups under the reflection zone, whose name server
// answers with the address of the resolver that asked. Fixed priming names
// first, then fresh random names no resolver can have cached, then the same
// names again, now from the cache.
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns_client/dns_query.h"
#include "tavri_common/async/latency_phase_signal.h"
#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"

namespace tavri::dns {

// The progress of one part of the checks; the DNSSEC part also counts its failing groups.
struct DnsQueryStatus {
    DnsQueryState state = DnsQueryState::notStarted;
    DnsErrorType errorType = DnsErrorType::noError;
    std::optional<int> numFailures;

    bool operator==(const DnsQueryStatus&) const = default;
};

inline constexpr int kPrimingLookups = 5;  // of each of the two names, all ten at once
inline constexpr const char* kReflectPrimingLabel = "parent_priming";
inline constexpr int kFreshNameAttempts = 3;
inline constexpr int kCachedPasses = 10;
inline constexpr int kCachedPassFailures = 3;

class ReflectQuery {
  public:
    ReflectQuery(std::shared_ptr<const DnsQuery> query, std::string reflectionZone);

    std::vector<DnsMeasurement> primingList;
    std::vector<DnsMeasurement> uncachedList;
    std::vector<DnsMeasurement> cachedList;
    DnsQueryStatus stateMap;

    // Runs the whole part; the object must outlive the task. Never fails on a lookup.
    QCoro::Task<DnsQueryStatus> query(LatencyPhaseSignal signal);
    QCoro::Task<void> priming();
    DnsQueryStatus stopQuery();
    DnsQueryStatus failQuery(DnsErrorType error, DnsMeasurementType type);
    // The reflection name of `label` in the family's branch of this part's zone.
    std::string getReflectDomain(IpFamily family, std::string_view label) const;

  private:
    std::shared_ptr<const DnsQuery> dnsQuery_;
    std::string zone_;
};

}  // namespace tavri::dns
