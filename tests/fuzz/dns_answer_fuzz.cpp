// Arbitrary bytes as the answer to the diagnostic's own A query: the check says yes or no
// and its two steps fail only with their own exceptions. A yes holds every answer record
// within the datagram, and stays a yes with bytes after them. The same bytes as a host
// name either are refused or make a query whose name reads back as the host name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavri_network_diagnostic/dns_diagnostics.h"

namespace {

using tavri::diagnostic::DnsDiagnostics;

// Header, at least the name's 0 byte, type and class.
constexpr std::size_t kSmallestQuestionEnd = 12 + 1 + 4;
constexpr std::size_t kAnswerRecordSize = 16;

void checkAnswer(std::span<const uint8_t> answer) {
    const bool valid = DnsDiagnostics::isValidDnsAnswer(answer);
    uint16_t count = 0;
    try {
        count = DnsDiagnostics::validateDnsAnswerHeaderAndGetAnswersCount(answer);
    } catch (const tavri::diagnostic::InvalidDnsHeader&) {
        if (valid)
            std::abort();
        return;
    }
    try {
        DnsDiagnostics::validateAnswersSection(answer, kSmallestQuestionEnd, count);
    } catch (const tavri::diagnostic::InvalidDnsAnswerSection&) {
    }
    if (!valid)
        return;
    if (answer.size() < kSmallestQuestionEnd + count * kAnswerRecordSize)
        std::abort();
    std::vector<uint8_t> longer(answer.begin(), answer.end());
    longer.push_back(0);
    if (!DnsDiagnostics::isValidDnsAnswer(longer))
        std::abort();
}

// The labels of a query's name joined by dots.
std::string nameOfQuery(const std::vector<uint8_t>& query) {
    std::string name;
    std::size_t at = 12;
    while (query.at(at) != 0) {
        if (!name.empty())
            name += '.';
        const std::size_t length = query.at(at);
        name.append(reinterpret_cast<const char*>(&query.at(at + 1)), length);
        at += 1 + length;
    }
    if (at + 5 != query.size())  // the 0 byte, type and class end the query
        std::abort();
    return name;
}

void checkQuery(std::string_view hostName) {
    std::vector<uint8_t> query;
    try {
        query = DnsDiagnostics::createDnsQuery(hostName, 0x1234);
    } catch (const std::invalid_argument&) {
        return;
    }
    std::string_view expected = hostName;
    if (expected.ends_with('.'))
        expected.remove_suffix(1);
    if (nameOfQuery(query) != expected)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    checkAnswer(std::span<const uint8_t>(data, size));
    checkQuery(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
