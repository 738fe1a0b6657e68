#include "dns_client/dns_query.h"

#include "tavri_common/number.h"

namespace tavri::dns {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds remainingUntil(SteadyClock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
}

}  // namespace

IpFamilyDnsMeasurement addressFamilyOf(const ResolvedAddress& address) {
    return ipFamilyDnsMeasurementFromName(address.typeName);
}

DnsQuery::DnsQuery(std::shared_ptr<Resolver> resolver, std::chrono::milliseconds limit, const Clock& clock)
    : resolver_(std::move(resolver)), limit_(limit), clock_(&clock) {}

QCoro::Task<std::vector<ResolvedAddress>> DnsQuery::query(std::string name, IpFamily family) const {
    const auto deadline = SteadyClock::now() + limit_;
    for (int attempt = 1;; ++attempt) {
        const auto remaining = remainingUntil(deadline);
        std::optional<LookupOutcome> outcome;
        if (remaining.count() > 0) outcome = co_await lookupWithin(resolver_, name, family, remaining);
        if (!outcome) {
            throw DnsTimeoutError("lookup of " + name + " took longer than " +
                                  number::integerText(limit_.count()) + " ms");
        }
        if (!outcome->failure) co_return std::move(outcome->addresses);
        const LookupFailure& failure = *outcome->failure;
        if (!failure.socketFailure) throw std::runtime_error(failure.message);
        DnsLookupError error(failure.code, failure.message);
        if (error.errorType() != DnsErrorType::systemError || attempt >= kSystemErrorAttempts) throw error;
    }
}

QCoro::Task<DnsRunOutcome> DnsQuery::run(std::string name, IpFamily family, DnsMeasurementType type) const {
    Stopwatch stopwatch(*clock_);
    std::vector<ResolvedAddress> addresses;
    try {
        addresses = co_await query(name, family);
    } catch (const DnsLookupError& error) {
        co_return DnsRunOutcome{{}, error.errorType()};
    } catch (...) {
        co_return DnsRunOutcome{{}, DnsErrorType::unknown};
    }
    const int64_t queryTime = stopwatch.elapsedMicros();
    DnsRunOutcome outcome;
    for (const auto& address : addresses) {
        outcome.records.push_back(DnsMeasurement{type, address.address, queryTime, addressFamilyOf(address),
                                                 Json::object(), DnsErrorType::noError});
    }
    co_return outcome;
}

QCoro::Task<std::vector<DnsMeasurement>> DnsQuery::runError(std::string name, DnsMeasurementType type,
                                                            bool ignoreNoData) const {
    Stopwatch stopwatch(*clock_);
    DnsErrorType errorType = DnsErrorType::noError;
    // An absent entry stands for the answer of a lookup that failed.
    std::vector<std::optional<ResolvedAddress>> addresses;
    try {
        for (auto& address : co_await query(name, IpFamily::ipv4)) addresses.emplace_back(std::move(address));
    } catch (const DnsLookupError& error) {
        const DnsErrorType t = error.errorType();
        if (t == DnsErrorType::systemError || t == DnsErrorType::unknown || !ignoreNoData) throw;
        errorType = t;
    }
    const int64_t queryTime = stopwatch.elapsedMicros();
    if (errorType != DnsErrorType::noError) addresses = {std::nullopt};

    std::vector<DnsMeasurement> records;
    if (addresses.empty()) co_return records;
    if (type == DnsMeasurementType::dnssecValid || type == DnsMeasurementType::dnssecInvalid) {
        records.push_back(DnsMeasurement{type, "", queryTime, IpFamilyDnsMeasurement::none,
                                         Json{{"error", errorType != DnsErrorType::noError}}, errorType});
        co_return records;
    }
    for (const auto& address : addresses) {
        records.push_back(DnsMeasurement{
            type, address ? address->address : "", queryTime,
            errorType != DnsErrorType::noError || !address ? IpFamilyDnsMeasurement::none : addressFamilyOf(*address),
            Json::object(), errorType});
    }
    co_return records;
}

}  // namespace tavri::dns
