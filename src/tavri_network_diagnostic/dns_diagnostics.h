// The diagnostic's name-resolution probes: the product's host name through the system's
// resolver, and, when that fails, a bare A query to a public resolver over UDP, which tells
// a broken local resolver from a broken path.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "dns_client/resolver.h"
#include "tavri_common/clock.h"

namespace tavri::diagnostic {

struct SystemDnsProbeOutcome {
    bool hasResolved = false;
    int64_t queryTime = 0;  // whole ms, 0 unless resolved

    bool operator==(const SystemDnsProbeOutcome&) const = default;
};

// The answer's header is not that of a successful answer.
class InvalidDnsHeader : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The answer's question or answer records are not what the query asked for.
class InvalidDnsAnswerSection : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class DnsDiagnostics {
  public:
    static constexpr uint16_t defaultResolverPort = 53;
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{6000};
    static constexpr std::chrono::milliseconds defaultLookupTimeout{10000};
    // Transaction ids are drawn from 0 to this.
    static constexpr uint16_t maxTransactionId = 65534;

    DnsDiagnostics(std::string hostName, std::string resolverAddress,
                   std::shared_ptr<dns::Resolver> resolver = dns::systemResolver(),
                   uint16_t resolverPort = defaultResolverPort,
                   std::chrono::milliseconds answerTimeout = defaultAnswerTimeout,
                   std::chrono::milliseconds lookupTimeout = defaultLookupTimeout,
                   const Clock& clock = Clock::system());

    const std::string& hostName() const { return hostName_; }
    const std::string& resolverAddress() const { return resolverAddress_; }

    // The host name through the system's resolver, for any address family. Resolved means
    // at least one address; a failure or the time limit counts as none. Never fails.
    QCoro::Task<SystemDnsProbeOutcome> performSystemDnsTest() const;

    // One A query for the host name to the resolver, from a socket bound to the any-address
    // of the resolver's family. Only a datagram from the resolver's address and port that
    // carries the query's id decides; anything else is ignored while the wait goes on.
    // False without a valid answer in time, or when the resolver's address is not an IP
    // address or no socket can be bound (then with a warning). Never fails.
    QCoro::Task<bool> performAlternativeDnsTest() const;

    // Header, the name's labels, type A, class IN; recursion desired.
    static std::vector<uint8_t> createDnsQuery(std::string_view hostName, uint16_t transactionId);
    // Each dot-separated label as a length byte and its bytes, then a 0 byte; a final dot is
    // dropped. Throws std::invalid_argument for an empty label or one over 63 bytes.
    static std::vector<uint8_t> createQnameField(std::string_view hostName);

    // True for a successful answer with at least one A record, each of them for the question's
    // name (written as a pointer to offset 12), class IN, 4 data bytes. False for anything
    // else, a datagram cut short included.
    static bool isValidDnsAnswer(std::span<const uint8_t> answer);
    // The answer count; throws InvalidDnsHeader unless the response bit is set, the response
    // code is 0 and there is a question and an answer.
    static uint16_t validateDnsAnswerHeaderAndGetAnswersCount(std::span<const uint8_t> answer);
    // Checks `count` answer records of 16 bytes each from `answersStart`; throws
    // InvalidDnsAnswerSection.
    static void validateAnswersSection(std::span<const uint8_t> answer, std::size_t answersStart,
                                       uint16_t count);

  private:
    std::string hostName_;
    std::string resolverAddress_;
    std::shared_ptr<dns::Resolver> resolver_;
    uint16_t resolverPort_;
    std::chrono::milliseconds answerTimeout_;
    std::chrono::milliseconds lookupTimeout_;
    const Clock* clock_;
};

}  // namespace tavri::diagnostic
