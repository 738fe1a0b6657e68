/*
 * Runs the reflection check, then the DNSSEC check, and turns what they left behind into one
 * result. Both checks keep their records and state in their own objects; startMeasurement reads
 * the state of the first to decide whether the second runs, and leaves through generateLmapResult,
 * which collects the records with generateLmapValues. Only a failure of reflection sets the error;
 * a failure of DNSSEC costs just the DNSSEC records.
 */
#include "dns_client/dns_controller.h"

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri::dns {
namespace {

Logger& log() {
    return Logger::get("DnsController");
}

// An interrupted check counts as well, so that samples gathered before the signal fired are still
// reported.
bool keepsRecords(DnsQueryState state) {
    return state == DnsQueryState::completed || state == DnsQueryState::interrupted;
}

}  // namespace

DnsController::DnsController(DnsSettings settings, std::shared_ptr<Resolver> resolver,
                             std::chrono::milliseconds lookupLimit, const Clock& clock)
    : reflect_(std::make_shared<const DnsQuery>(resolver, lookupLimit, clock),
               settings.reflectionZone),
      dnssec_(std::make_shared<const DnsQuery>(resolver, lookupLimit, clock), settings),
      clock_(&clock) {}

QCoro::Task<std::shared_ptr<DnsResult>> DnsController::startMeasurement(LatencyPhaseSignal signal) {
    startTime_ = clock_->epochMillis();
    const Stopwatch sinceStart(*clock_);
    try {
        co_await reflect_.query(signal);
        log().info("Reflect took " + number::integerText(sinceStart.elapsedMillis()) + " ms");
        // The query reports an ordinary failure through its state, not by an exception, so the
        // state has to be tested here.
        if (reflect_.stateMap.state == DnsQueryState::failed) {
            error_ = LmapError{"DnsError", "DNS Reflect measurement failed", std::nullopt};
            log().severe("Reflect measurement failed.", enumText(reflect_.stateMap.errorType));
            co_return generateLmapResult();
        }
        // A reflection check cut short by the signal also leaves here, without an error and with
        // its partial records.
        if (signal.hasFired()) {
            log().warning("Skipping DNSSEC test since TWAMP has already completed");
            co_return generateLmapResult();
        }
    } catch (const std::exception& failure) {
        log().severe("DNS (Reflect) measurement failed", failure);
        error_ = LmapError{"DnsError", failure.what(), std::nullopt};
        co_return generateLmapResult();
    } catch (...) {
        log().severe("DNS (Reflect) measurement failed", std::current_exception());
        error_ = LmapError{"DnsError", describeException(std::current_exception()), std::nullopt};
        co_return generateLmapResult();
    }

    try {
        co_await dnssec_.query(signal);
        log().info("DNSSEC test took " + number::integerText(sinceStart.elapsedMillis()) + " ms");
    } catch (...) {
        log().warning("DNSSEC measurement failed", std::current_exception());
        // An exception can leave the state at inProgress. It is set to failed here, while error_
        // stays empty, so the reflection samples still go out with status ok.
        dnssec_.stateMap.state = DnsQueryState::failed;
        dnssec_.stateMap.errorType = DnsErrorType::unknown;
    }
    co_return generateLmapResult();
}

std::vector<DnsMeasurement> DnsController::generateLmapValues() {
    std::vector<DnsMeasurement> values;
    // Both lists must hold something: a cut right after priming leaves them empty, and then the
    // priming records are dropped too.
    const bool reflectionKept = keepsRecords(reflect_.stateMap.state) &&
                                !reflect_.cachedList.empty() && !reflect_.uncachedList.empty();
    if (!reflectionKept)
        return values;
    for (const auto* list : {&reflect_.primingList, &reflect_.cachedList, &reflect_.uncachedList}) {
        values.insert(values.end(), list->begin(), list->end());
    }
    log().info("Saving " + number::integerText(static_cast<int64_t>(values.size())) +
               " DNS Reflect samples");

    // Without records on both sides the DNSSEC part is left out, and the reflection records
    // collected above are returned alone.
    if (!keepsRecords(dnssec_.stateMap.state) || dnssec_.validList.empty() ||
        dnssec_.invalidList.empty())
        return values;
    values.insert(values.end(), dnssec_.validList.begin(), dnssec_.validList.end());
    values.insert(values.end(), dnssec_.invalidList.begin(), dnssec_.invalidList.end());
    const auto dnssecCount =
        static_cast<int64_t>(dnssec_.validList.size() + dnssec_.invalidList.size());
    // Two records make one sample: 10 valid and 10 invalid records are logged as 10.
    log().info("Saving " + number::integerText(dnssecCount / 2) + " DNSSEC test samples");
    return values;
}

std::shared_ptr<DnsResult> DnsController::generateLmapResult() {
    auto result = std::make_shared<DnsResult>();
    for (auto& value : generateLmapValues())
        result->values.emplace_back(std::move(value));
    result->error = error_;
    result->status = error_ ? Status::error : Status::ok;
    result->eventMs = startTime_;
    result->startMs = startTime_;
    result->endMs = clock_->epochMillis();
    return result;
}

}  // namespace tavri::dns
