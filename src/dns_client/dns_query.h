// One lookup of the resolver checks: repeated at once while the resolver
// reports a system error, bounded in time as a whole, and turned into
// DnsMeasurement records.
#pragma once

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dns_client/resolver.h"
#include "tavri_common/clock.h"
#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"

namespace tavri::dns {

// All attempts of one timed lookup together.
inline constexpr std::chrono::milliseconds kLookupTimeLimit{4000};
// Attempts of one lookup while the failure is a system error, with no pause between them.
inline constexpr int kSystemErrorAttempts = 4;

// The resolver answered with a failure; carries its error code when it gave one.
class DnsLookupError : public std::runtime_error {
  public:
    DnsLookupError(std::optional<int64_t> code, const std::string& message,
                   int64_t startedMicros = 0, int64_t finishedMicros = 0)
        : std::runtime_error(message),
          code_(code),
          startedMicros_(startedMicros),
          finishedMicros_(finishedMicros) {}
    const std::optional<int64_t>& code() const { return code_; }
    DnsErrorType errorType() const { return dnsErrorTypeFromCode(code_); }
    // When the first attempt began and the failing one ended, on the monotonic clock.
    int64_t startedMicros() const { return startedMicros_; }
    int64_t finishedMicros() const { return finishedMicros_; }

  private:
    std::optional<int64_t> code_;
    int64_t startedMicros_;
    int64_t finishedMicros_;
};

// The time limit of a lookup passed before the resolver answered.
class DnsTimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DnsRunOutcome {
    std::vector<DnsMeasurement> records;
    DnsErrorType errorType = DnsErrorType::noError;
};

// The time limit is a parameter so that tests of the limit need not wait 4 s.
// The attempts run back to back on the lookup's own thread, and the limit counts
// from the first one's start there. The clock measures the query times on that
// thread, from the start of the first attempt to the end of the last; a test can
// move a fake one from its resolver.
class DnsQuery {
  public:
    explicit DnsQuery(std::shared_ptr<Resolver> resolver,
                      std::chrono::milliseconds limit = kLookupTimeLimit,
                      const Clock& clock = Clock::system());

    // The answer addresses, or the last failure raised: DnsLookupError for the
    // resolver's own answer, DnsTimeoutError when the limit passed, std::runtime_error
    // for a lookup that broke.
    QCoro::Task<std::vector<ResolvedAddress>> query(std::string name, IpFamily family) const;

    // One record per answer address and (records, noError); a failure gives no
    // records and its type, the time limit or a broken lookup `unknown`. Never fails.
    QCoro::Task<DnsRunOutcome> run(std::string name, IpFamily family,
                                   DnsMeasurementType type) const;

    // IPv4 only, for the DNSSEC checks. With `ignoreNoData`, a name that does not
    // resolve (notFound, temporary, noData) is a result rather than a failure.
    // Raises what query raises otherwise.
    QCoro::Task<std::vector<DnsMeasurement>> runError(std::string name, DnsMeasurementType type,
                                                      bool ignoreNoData) const;

    std::chrono::milliseconds limit() const { return limit_; }

  private:
    struct TimedAnswer {
        std::vector<ResolvedAddress> addresses;
        int64_t startedMicros = 0;
        int64_t finishedMicros = 0;
    };
    QCoro::Task<TimedAnswer> timedQuery(std::string name, IpFamily family) const;

    std::shared_ptr<Resolver> resolver_;
    std::chrono::milliseconds limit_;
    const Clock* clock_;
};

// ip4 for "IPv4", ip6 for "IPv6", ip for any other address type.
IpFamilyDnsMeasurement addressFamilyOf(const ResolvedAddress& address);

}  // namespace tavri::dns
