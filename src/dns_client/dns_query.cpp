/*
 * Performs one name lookup with a time limit and turns its outcome into records. The public
 * methods all go through timedQuery, which wraps the resolver in a RepeatingResolver, waits for
 * the outcome and raises an exception for a failure. On top of it, query passes the exception on,
 * run reduces it to an error type, and runError turns chosen failures into records. Start and
 * finish times travel with the answer, or with DnsLookupError, so that a failed lookup can have a
 * query time too.
 */
#include "dns_client/dns_query.h"

#include "tavri_common/number.h"

namespace tavri::dns {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Repeats a lookup at once while it fails with a system error, on the lookup's own thread, so
// that the attempts are timed and bounded there as one lookup. No attempt starts once the
// limit has passed: its outcome would be dropped.
class RepeatingResolver final : public Resolver {
  public:
    RepeatingResolver(std::shared_ptr<Resolver> inner, std::chrono::milliseconds limit)
        : inner_(std::move(inner)), limit_(limit) {}

    LookupOutcome lookup(const std::string& name, IpFamily family) override {
        // The deadline is taken once, before the first attempt, so the repeats share one limit
        // instead of getting a new one each.
        const auto until = SteadyClock::now() + limit_;
        for (int attempt = 1;; ++attempt) {
            LookupOutcome outcome = inner_->lookup(name, family);
            // Only a system error with attempts and time left is repeated. The fourth attempt
            // fails the test 4 < 4, so its outcome is returned whatever it is.
            const bool again =
                outcome.failure && outcome.failure->socketFailure &&
                dnsErrorTypeFromCode(outcome.failure->code) == DnsErrorType::systemError &&
                attempt < kSystemErrorAttempts && SteadyClock::now() < until;
            if (!again)
                return outcome;
        }
    }

  private:
    std::shared_ptr<Resolver> inner_;
    std::chrono::milliseconds limit_;
};

}  // namespace

IpFamilyDnsMeasurement addressFamilyOf(const ResolvedAddress& address) {
    return ipFamilyDnsMeasurementFromName(address.typeName);
}

DnsQuery::DnsQuery(std::shared_ptr<Resolver> resolver, std::chrono::milliseconds limit,
                   const Clock& clock)
    : resolver_(std::move(resolver)), limit_(limit), clock_(&clock) {}

QCoro::Task<std::vector<ResolvedAddress>> DnsQuery::query(std::string name, IpFamily family) const {
    co_return (co_await timedQuery(std::move(name), family)).addresses;
}

QCoro::Task<DnsQuery::TimedAnswer> DnsQuery::timedQuery(std::string name, IpFamily family) const {
    const auto repeating = std::make_shared<RepeatingResolver>(resolver_, limit_);
    std::optional<LookupOutcome> outcome =
        co_await lookupWithin(repeating, name, family, limit_, *clock_);
    // No outcome means that the limit passed first; there are no times to report, so this
    // exception carries none.
    if (!outcome) {
        throw DnsTimeoutError("lookup of " + name + " took longer than " +
                              number::integerText(limit_.count()) + " ms");
    }
    if (!outcome->failure) {
        co_return TimedAnswer{std::move(outcome->addresses), outcome->startedMicros,
                              outcome->finishedMicros};
    }
    const LookupFailure& failure = *outcome->failure;
    // A lookup that broke has no resolver code to classify. The plain runtime_error keeps it apart
    // from DnsLookupError, so run reports it as unknown and runError lets it through.
    if (!failure.socketFailure)
        throw std::runtime_error(failure.message);
    throw DnsLookupError(failure.code, failure.message, outcome->startedMicros,
                         outcome->finishedMicros);
}

QCoro::Task<DnsRunOutcome> DnsQuery::run(std::string name, IpFamily family,
                                         DnsMeasurementType type) const {
    TimedAnswer answer;
    try {
        answer = co_await timedQuery(name, family);
    } catch (const DnsLookupError& error) {
        co_return DnsRunOutcome{{}, error.errorType()};
    } catch (...) {
        co_return DnsRunOutcome{{}, DnsErrorType::unknown};
    }
    // The time belongs to the lookup, not to an address: a lookup from 1000000 to 1023500 with two
    // addresses gives two records of 23500 microseconds. An answer without addresses gives no
    // records and still noError, so callers must also look at the records.
    const int64_t queryTime = answer.finishedMicros - answer.startedMicros;
    DnsRunOutcome outcome;
    for (const auto& address : answer.addresses) {
        outcome.records.push_back(DnsMeasurement{type, address.address, queryTime,
                                                 addressFamilyOf(address), Json::object(),
                                                 DnsErrorType::noError});
    }
    co_return outcome;
}

QCoro::Task<std::vector<DnsMeasurement>> DnsQuery::runError(std::string name,
                                                            DnsMeasurementType type,
                                                            bool ignoreNoData) const {
    int64_t started = 0;
    int64_t finished = 0;
    DnsErrorType errorType = DnsErrorType::noError;
    // An absent entry stands for the answer of a lookup that failed.
    std::vector<std::optional<ResolvedAddress>> addresses;
    try {
        TimedAnswer answer = co_await timedQuery(name, IpFamily::ipv4);
        for (auto& address : answer.addresses)
            addresses.emplace_back(std::move(address));
        started = answer.startedMicros;
        finished = answer.finishedMicros;
    } catch (const DnsLookupError& error) {
        const DnsErrorType t = error.errorType();
        // With ignoreNoData, notFound goes on to become a record, while systemError and unknown
        // are raised again because they say nothing about the name. Without it every lookup error
        // is raised.
        if (t == DnsErrorType::systemError || t == DnsErrorType::unknown || !ignoreNoData)
            throw;
        errorType = t;
        started = error.startedMicros();
        finished = error.finishedMicros();
    }
    const int64_t queryTime = finished - started;
    // The single absent entry gets a tolerated failure past the empty test below; a successful
    // answer without addresses stops there and leaves no record.
    if (errorType != DnsErrorType::noError)
        addresses = {std::nullopt};

    std::vector<DnsMeasurement> records;
    if (addresses.empty())
        co_return records;
    // The DNSSEC types get one record per lookup however many addresses came back, so their list
    // sizes count lookups: an answer with three addresses adds one record, not three.
    if (type == DnsMeasurementType::dnssecValid || type == DnsMeasurementType::dnssecInvalid) {
        records.push_back(DnsMeasurement{type, "", queryTime, IpFamilyDnsMeasurement::none,
                                         Json{{"error", errorType != DnsErrorType::noError}},
                                         errorType});
        co_return records;
    }
    for (const auto& address : addresses) {
        records.push_back(DnsMeasurement{type, address ? address->address : "", queryTime,
                                         errorType != DnsErrorType::noError || !address
                                             ? IpFamilyDnsMeasurement::none
                                             : addressFamilyOf(*address),
                                         Json::object(), errorType});
    }
    co_return records;
}

}  // namespace tavri::dns
