/*
 * Times lookups of reflection names first with fresh random labels and then again with the same
 * names, so that uncached and cached answers can be compared. The order matters: priming comes
 * first, the uncached round leaves behind the names it used, and the cached passes repeat them.
 * Records go into three lists and the outcome into stateMap; stopQuery and failQuery set the state
 * for the early exits, and the lists keep what they hold by then.
 */
#include "dns_client/reflect_query.h"

#include "dns_client/domain_names.h"
#include "tavri_common/logging.h"
#include "tavri_common/word_case.h"

namespace tavri::dns {
namespace {

Logger& log() {
    return Logger::get("ReflectQuery");
}

void append(std::vector<DnsMeasurement>& list, const std::vector<DnsMeasurement>& records) {
    list.insert(list.end(), records.begin(), records.end());
}

// "reflectNocache" -> "reflect nocache"
std::string lowerCaseWords(DnsMeasurementType type) {
    // Letters are lowered by ASCII range, so the text does not depend on the locale.
    std::string text;
    const WordCase words(enumName(type));
    for (const auto& word : words.words()) {
        if (!text.empty())
            text += ' ';
        for (const char c : word)
            text += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

}  // namespace

ReflectQuery::ReflectQuery(std::shared_ptr<const DnsQuery> query, std::string reflectionZone)
    : dnsQuery_(std::move(query)), zone_(std::move(reflectionZone)) {}

QCoro::Task<void> ReflectQuery::priming() {
    const std::string name4 = getReflectDomain(IpFamily::ipv4, kReflectPrimingLabel);
    const std::string name6 = getReflectDomain(IpFamily::ipv6, kReflectPrimingLabel);
    // The lookups overlap because a task starts when it is created. Awaiting them in turn puts the
    // records in starting order, whichever finishes first. A failed lookup adds no records and
    // does not end the check.
    std::vector<QCoro::Task<DnsRunOutcome>> lookups;
    for (int i = 0; i < kPrimingLookups; ++i) {
        lookups.push_back(
            dnsQuery_->run(name4, IpFamily::ipv4, DnsMeasurementType::reflectPriming));
        lookups.push_back(
            dnsQuery_->run(name6, IpFamily::ipv6, DnsMeasurementType::reflectPriming));
    }
    primingList.clear();
    for (auto& lookup : lookups)
        append(primingList, (co_await lookup).records);
}

QCoro::Task<DnsQueryStatus> ReflectQuery::query(LatencyPhaseSignal signal) {
    stateMap.state = DnsQueryState::inProgress;
    primingList.clear();
    uncachedList.clear();
    cachedList.clear();

    co_await priming();
    if (signal.hasFired())
        co_return stopQuery();

    DnsErrorType e = DnsErrorType::noError;
    std::string name4;
    std::string name6;
    for (int attempt = 0; attempt < kFreshNameAttempts; ++attempt) {
        // Each attempt needs a new label, because the resolver may have cached something for the
        // name tried before.
        const std::string label = randomLabel();
        name4 = getReflectDomain(IpFamily::ipv4, label);
        name6 = getReflectDomain(IpFamily::ipv6, label);
        // The IPv4 lookup is finished before the IPv6 one starts, so the two do not compete while
        // they are timed.
        const DnsRunOutcome v4 =
            co_await dnsQuery_->run(name4, IpFamily::ipv4, DnsMeasurementType::reflectNocache);
        const DnsRunOutcome v6 =
            co_await dnsQuery_->run(name6, IpFamily::ipv6, DnsMeasurementType::reflectNocache);
        // The records are stored before the signal is tested, so a cut at this point still keeps
        // them.
        append(uncachedList, v4.records);
        append(uncachedList, v6.records);
        if (signal.hasFired())
            co_return stopQuery();
        e = v6.errorType;
        // One working family is enough: on a host with IPv4 only, the first attempt ends the loop
        // although IPv6 failed.
        if (v4.errorType == DnsErrorType::noError || v6.errorType == DnsErrorType::noError)
            break;
    }
    if (uncachedList.empty())
        co_return failQuery(e, DnsMeasurementType::reflectNocache);

    int passes = 0;
    int failures = 0;
    // A failed pass raises both counters, so the loop ends at whichever limit is reached first.
    while (passes < kCachedPasses && failures < kCachedPassFailures) {
        // These are the names of the last uncached attempt, which the resolver has just been asked
        // for and can now answer from its cache.
        const DnsRunOutcome v4 =
            co_await dnsQuery_->run(name4, IpFamily::ipv4, DnsMeasurementType::reflectCached);
        // A cut seen between the two lookups of a pass drops the pass.
        if (signal.hasFired())
            co_return stopQuery();
        const DnsRunOutcome v6 =
            co_await dnsQuery_->run(name6, IpFamily::ipv6, DnsMeasurementType::reflectCached);
        append(cachedList, v4.records);
        append(cachedList, v6.records);
        // Either family failing makes the pass a failed one, but the records of the other family
        // have already been kept.
        if (v4.errorType != DnsErrorType::noError || v6.errorType != DnsErrorType::noError) {
            ++failures;
            e = v6.errorType;
        }
        ++passes;
        if (signal.hasFired())
            co_return stopQuery();
    }
    // A single cached record is enough to complete the check, even if the loop ended on its
    // failure limit.
    if (cachedList.empty())
        co_return failQuery(e, DnsMeasurementType::reflectCached);
    stateMap.state = DnsQueryState::completed;
    co_return stateMap;
}

std::string ReflectQuery::getReflectDomain(IpFamily family, std::string_view label) const {
    return dns::getReflectDomain(family, label, zone_);
}

DnsQueryStatus ReflectQuery::stopQuery() {
    stateMap.state = DnsQueryState::interrupted;
    log().warning("Reflect stopped by the TWAMP signal, saving partial results");
    return stateMap;
}

// Nothing is thrown: the caller learns of the failure from the state, and the error type stays
// there for its log.
DnsQueryStatus ReflectQuery::failQuery(DnsErrorType error, DnsMeasurementType type) {
    stateMap.errorType = error;
    stateMap.state = DnsQueryState::failed;
    log().severe("DNS failed, " + lowerCaseWords(type) +
                 " no-cache queries returned no valid results after 3 attempts (" +
                 std::string(description(error)) + ")");
    return stateMap;
}

}  // namespace tavri::dns
