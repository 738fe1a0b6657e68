// Just enough of the DNS message format for the lab: reading one question,
// building answers, and a probe query that tells when a server is up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavri::lab {

enum class DnsType : std::uint16_t { A = 1, NS = 2, SOA = 6, AAAA = 28 };

enum class DnsRcode : std::uint8_t {
    NoError = 0,
    FormErr = 1,
    ServFail = 2,
    NxDomain = 3,
    Refused = 5
};

struct DnsQuestion {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::string name;  // lower case, no final dot
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::size_t questionEnd = 0;  // offset just past the question section
};

// Reads the header and the first question of a query; nullopt for anything
// that is not a well-formed query with exactly one question.
std::optional<DnsQuestion> parseQuery(const std::vector<std::uint8_t>& message);

// A response to `query` carrying its question and the given address records
// (4 bytes each for A, 16 for AAAA), authoritative.
std::vector<std::uint8_t> buildResponse(const std::vector<std::uint8_t>& query,
                                        const DnsQuestion& question, DnsRcode rcode,
                                        const std::vector<std::vector<std::uint8_t>>& addresses,
                                        std::uint32_t ttl);

// A recursive query for `name`.
std::vector<std::uint8_t> buildQuery(std::uint16_t id, const std::string& name, DnsType type);

// Response code of a response to the query with `id`, nullopt when the message is no such response.
std::optional<DnsRcode> responseCode(const std::vector<std::uint8_t>& message, std::uint16_t id);

}  // namespace tavri::lab
