/*
 * Reads and writes DNS messages as plain byte vectors, for the answering side and the asking side.
 * A server gives a query to parseQuery, then passes the same bytes and the parsed question to
 * buildResponse, which copies the question section up to the offset found in parsing. An asker
 * pairs buildQuery with responseCode through the id. No state is kept between calls, and numbers
 * travel high byte first.
 */
#include "dns_lab/dns_wire.h"

#include <cctype>

namespace tavri::lab {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kFlagAuthoritative = 0x0400;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr std::uint16_t kOpcodeMask = 0x7800;

// Callers check beforehand that at + 1 lies inside the message.
std::uint16_t read16(const std::vector<std::uint8_t>& m, std::size_t at) {
    return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

void put16(std::vector<std::uint8_t>& m, std::uint16_t v) {
    m.push_back(static_cast<std::uint8_t>(v >> 8));
    m.push_back(static_cast<std::uint8_t>(v & 0xff));
}

void put32(std::vector<std::uint8_t>& m, std::uint32_t v) {
    put16(m, static_cast<std::uint16_t>(v >> 16));
    put16(m, static_cast<std::uint16_t>(v & 0xffff));
}

void putName(std::vector<std::uint8_t>& m, const std::string& name) {
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        m.push_back(static_cast<std::uint8_t>(dot - start));
        m.insert(m.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    m.push_back(0);
}

}  // namespace

std::optional<DnsQuestion> parseQuery(const std::vector<std::uint8_t>& message) {
    if (message.size() < kHeaderSize)
        return std::nullopt;
    DnsQuestion q;
    q.id = read16(message, 0);
    q.flags = read16(message, 2);
    // Opcode and class are not judged here; the caller finds them in flags and klass.
    if ((q.flags & kFlagResponse) != 0 || read16(message, 4) != 1)
        return std::nullopt;
    std::size_t at = kHeaderSize;
    while (true) {
        if (at >= message.size())
            return std::nullopt;
        const std::uint8_t length = message[at++];
        if (length == 0)
            break;
        // Compression pointers and the reserved label kinds never appear in a question we accept.
        if ((length & 0xc0) != 0 || at + length > message.size())
            return std::nullopt;
        if (!q.name.empty())
            q.name.push_back('.');
        for (std::size_t i = 0; i < length; ++i) {
            q.name.push_back(static_cast<char>(std::tolower(message[at + i])));
        }
        at += length;
        // 253 characters of text take 255 bytes on the wire, the limit for a DNS name: one length
        // byte more than there are dots, plus the final zero.
        if (q.name.size() > 253)
            return std::nullopt;
    }
    if (at + 4 > message.size())
        return std::nullopt;
    q.type = read16(message, at);
    q.klass = read16(message, at + 2);
    q.questionEnd = at + 4;
    return q;
}

std::vector<std::uint8_t> buildResponse(const std::vector<std::uint8_t>& query,
                                        const DnsQuestion& question, DnsRcode rcode,
                                        const std::vector<std::vector<std::uint8_t>>& addresses,
                                        std::uint32_t ttl) {
    std::vector<std::uint8_t> m;
    put16(m, question.id);
    // Opcode and recursion-desired bit are echoed from the query: flags of 0x0100 answered with
    // NxDomain give 0x8503.
    const auto flags =
        static_cast<std::uint16_t>(kFlagResponse | kFlagAuthoritative |
                                   (question.flags & (kOpcodeMask | kFlagRecursionDesired)) |
                                   static_cast<std::uint16_t>(rcode));
    put16(m, flags);
    put16(m, 1);
    put16(m, static_cast<std::uint16_t>(addresses.size()));
    put16(m, 0);
    put16(m, 0);
    // Copied from the query, not rebuilt from question.name, so the asker gets back its own
    // spelling instead of the lower-case one. Whatever followed the question is dropped, in line
    // with the zero counts above.
    m.insert(m.end(), query.begin() + kHeaderSize,
             query.begin() + static_cast<std::ptrdiff_t>(question.questionEnd));
    for (const auto& address : addresses) {
        // Gives 0xc00c, a pointer to offset 12, which holds only while the question directly
        // follows the header.
        put16(m, 0xc000 | kHeaderSize);  // the name of the question
        put16(m, address.size() == 4 ? static_cast<std::uint16_t>(DnsType::A)
                                     : static_cast<std::uint16_t>(DnsType::AAAA));
        put16(m, 1);
        put32(m, ttl);
        put16(m, static_cast<std::uint16_t>(address.size()));
        m.insert(m.end(), address.begin(), address.end());
    }
    return m;
}

std::vector<std::uint8_t> buildQuery(std::uint16_t id, const std::string& name, DnsType type) {
    std::vector<std::uint8_t> m;
    put16(m, id);
    put16(m, kFlagRecursionDesired);
    put16(m, 1);
    put16(m, 0);
    put16(m, 0);
    put16(m, 0);
    putName(m, name);
    put16(m, static_cast<std::uint16_t>(type));
    put16(m, 1);
    return m;
}

std::optional<DnsRcode> responseCode(const std::vector<std::uint8_t>& message, std::uint16_t id) {
    if (message.size() < kHeaderSize || read16(message, 0) != id)
        return std::nullopt;
    const std::uint16_t flags = read16(message, 2);
    if ((flags & kFlagResponse) == 0)
        return std::nullopt;
    return static_cast<DnsRcode>(flags & 0x000f);
}

}  // namespace tavri::lab
