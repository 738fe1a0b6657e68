/*
 * Builds a test's context from a service record, takes the host back out of the control URL, and
 * shortens server text for messages.
 */
#include "tcpbw_client/tcpbw_context.h"

#include <stdexcept>

namespace tavri {

TcpbwContext TcpbwContext::forService(PeerService service, std::string agentId,
                                      std::string measurementToken, IpFamily family,
                                      int64_t testLength) {
    if (!service.hostname || service.hostname->empty()) {
        throw std::invalid_argument("The TCP bandwidth service has no host name");
    }
    TcpbwContext context;
    context.controlUrl = "https://" + *service.hostname;
    if (!service.basePath.empty()) {
        if (service.basePath.front() != '/')
            context.controlUrl += '/';
        context.controlUrl += service.basePath;
    }
    context.agentId = std::move(agentId);
    context.measurementToken = std::move(measurementToken);
    context.family = family;
    context.testLength = testLength;
    // Moved last, because the host name and base path are read from service above.
    context.service = std::move(service);
    return context;
}

std::string TcpbwContext::controlHost() const {
    std::string_view rest = controlUrl;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    // The path goes before the search for '@', so an '@' inside a path is not taken for the end of
    // user information: "h:8443/a@b" gives "h".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return std::string(
            rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

// With a limit of 2, "aéb" is cut at byte 3, where a third character would start, and gives "aé"
// whole although é takes two bytes.
std::string cutServerText(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 continuation byte belongs to the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters == limit)
            return std::string(text.substr(0, i));
        ++characters;
    }
    return std::string(text);
}

}  // namespace tavri
