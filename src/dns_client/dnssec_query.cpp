/*
 * Measures whether the resolver validates DNSSEC, by running cycles of concurrent lookup groups
 * after a priming round. Lookup exceptions become error types in _runErrorWrapper, runGroup adds
 * records to the two lists only when its three lookups gave no error, and query counts the failed
 * groups through countFailure. The outcome is left in stateMap and the lists, which the caller
 * reads after the task ends.
 */
#include "dns_client/dnssec_query.h"

#include "dns_client/domain_names.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri::dns {
namespace {

Logger& log() {
    return Logger::get("DnssecQuery");
}

}  // namespace

DnssecQuery::DnssecQuery(std::shared_ptr<const DnsQuery> query, const DnsSettings& settings)
    : dnsQuery_(std::move(query)),
      signedName_(settings.signedTestName),
      brokenName_(settings.brokenTestName),
      thirdName_(settings.thirdTestName) {}

QCoro::Task<void> DnssecQuery::priming() {
    // A test name of one label fails here, as an unexpected failure of this part.
    const std::string signedParent = getParentDomain(signedName_);
    const std::string brokenParent = getParentDomain(brokenName_);
    // A task starts running when it is created, so these lookups overlap; the loop at the end only
    // waits for them.
    std::vector<QCoro::Task<DnsRunOutcome>> lookups;
    for (int i = 0; i < kPrimingLookups; ++i) {
        lookups.push_back(dnsQuery_->run(signedParent, IpFamily::ipv4, DnsMeasurementType::other));
        lookups.push_back(dnsQuery_->run(brokenParent, IpFamily::ipv4, DnsMeasurementType::other));
    }
    // Only the resolver's cache is wanted from these; their records are not kept.
    for (auto& lookup : lookups)
        co_await lookup;
}

QCoro::Task<DnsQueryStatus> DnssecQuery::query(LatencyPhaseSignal signal) {
    stateMap.state = DnsQueryState::inProgress;
    validList.clear();
    invalidList.clear();

    co_await priming();
    for (int cycle = 0; cycle < kDnssecCycles; ++cycle) {
        // The signal is looked at between cycles only; a cycle that has begun runs to its end, and
        // its records are kept.
        if (signal.hasFired())
            co_return stopQuery();
        std::vector<QCoro::Task<DnsErrorType>> groups;
        for (int g = 0; g < kDnssecGroupsPerCycle; ++g)
            groups.push_back(runGroup());
        // Both groups are awaited before an error is counted, so an abort never returns while a
        // group is still using this object.
        std::vector<DnsErrorType> errors;
        for (auto& group : groups)
            errors.push_back(co_await group);
        // Failures add up over the cycles: two in the first and one in the second reach the limit
        // of 3 and end the part.
        for (const DnsErrorType error : errors) {
            if (error != DnsErrorType::noError && countFailure(error))
                co_return stateMap;
        }
    }
    if (signal.hasFired())
        co_return stopQuery();

    // Lookups can succeed without giving an address and so without a record, which is why the
    // lists are tested as well as the failures.
    stateMap.state =
        numFailures < kDnssecFailuresToAbort && !validList.empty() && !invalidList.empty()
            ? DnsQueryState::completed
            : DnsQueryState::failed;
    co_return stateMap;
}

QCoro::Task<DnsErrorType> DnssecQuery::runGroup() {
    auto valid = _runErrorWrapper(signedName_, DnsMeasurementType::dnssecValid);
    // Only the broken name tolerates a failure to resolve, since a validating resolver is expected
    // to refuse it; for the other two names that is an error.
    auto invalid = _runErrorWrapper(brokenName_, DnsMeasurementType::dnssecInvalid, true);
    auto third = _runErrorWrapper(thirdName_, DnsMeasurementType::other);
    const auto validOutcome = co_await valid;
    const auto invalidOutcome = co_await invalid;
    const auto thirdOutcome = co_await third;

    // The order decides which error is reported: if the valid and the third lookup both fail, the
    // valid one's type is returned. Returning here also drops the group's good records, so neither
    // list gets records from a partly failed group.
    for (const DnsErrorType error :
         {validOutcome.second, invalidOutcome.second, thirdOutcome.second}) {
        if (error != DnsErrorType::noError)
            co_return error;
    }
    validList.insert(validList.end(), validOutcome.first.begin(), validOutcome.first.end());
    invalidList.insert(invalidList.end(), invalidOutcome.first.begin(), invalidOutcome.first.end());
    co_return DnsErrorType::noError;
}

QCoro::Task<std::pair<std::vector<DnsMeasurement>, DnsErrorType>> DnssecQuery::_runErrorWrapper(
    std::string name, DnsMeasurementType type, bool ignoreNoData) {
    using Outcome = std::pair<std::vector<DnsMeasurement>, DnsErrorType>;
    try {
        co_return Outcome{co_await dnsQuery_->runError(name, type, ignoreNoData),
                          DnsErrorType::noError};
    } catch (const DnsLookupError& error) {
        co_return Outcome{{}, error.errorType()};
    } catch (const DnsTimeoutError&) {
        log().warning("Internal Timeout while querying domain: " + name);
        co_return Outcome{{}, DnsErrorType::unknown};
    } catch (...) {
        co_return Outcome{{}, DnsErrorType::unknown};
    }
}

bool DnssecQuery::countFailure(DnsErrorType error) {
    ++numFailures;
    stateMap.numFailures = numFailures;
    log().warning("A failure happened: " + std::string(description(error)));
    if (numFailures < kDnssecFailuresToAbort)
        return false;
    // Only the failure that reaches the limit leaves its type in the state; earlier ones are just
    // counted and logged.
    stateMap.errorType = error;
    stateMap.state = DnsQueryState::failed;
    log().warning("DNSSEC test aborted after " + number::integerText(numFailures) + " failures");
    return true;
}

DnsQueryStatus DnssecQuery::stopQuery() {
    stateMap.state = DnsQueryState::interrupted;
    log().warning("DNSSEC stopped by the TWAMP signal, saving partial results");
    return stateMap;
}

}  // namespace tavri::dns
