// DNSSEC validation: in each cycle, lookups of a name in a correctly signed
// zone, of a name published with invalid signatures and of an unrelated name.
// A validating resolver answers the first and refuses the second.
#pragma once

#include <QCoroTask>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dns_client/dns_query.h"
#include "dns_client/dns_settings.h"
#include "dns_client/reflect_query.h"
#include "tavri_common/async/latency_phase_signal.h"

namespace tavri::dns {

inline constexpr int kDnssecCycles =
    5;  // each of 2 groups at once, each group of 3 lookups at once
inline constexpr int kDnssecGroupsPerCycle = 2;
inline constexpr int kDnssecFailuresToAbort = 3;

class DnssecQuery {
  public:
    DnssecQuery(std::shared_ptr<const DnsQuery> query, const DnsSettings& settings);

    std::vector<DnsMeasurement> validList;
    std::vector<DnsMeasurement> invalidList;
    int numFailures = 0;
    DnsQueryStatus stateMap{DnsQueryState::notStarted, DnsErrorType::noError, 0};

    // Runs the whole part; the object must outlive the task.
    QCoro::Task<DnsQueryStatus> query(LatencyPhaseSignal signal);
    QCoro::Task<void> priming();
    // The first error type of the group's three lookups that is not noError, or noError.
    QCoro::Task<DnsErrorType> runGroup();
    // True when this failure aborts the part.
    bool countFailure(DnsErrorType error);
    QCoro::Task<std::pair<std::vector<DnsMeasurement>, DnsErrorType>> _runErrorWrapper(
        std::string name, DnsMeasurementType type, bool ignoreNoData = false);
    DnsQueryStatus stopQuery();

  private:
    std::shared_ptr<const DnsQuery> dnsQuery_;
    std::string signedName_;
    std::string brokenName_;
    std::string thirdName_;
};

}  // namespace tavri::dns
