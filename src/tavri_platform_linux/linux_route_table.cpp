// The kernel's IPv4 routing table as /proc/net/route prints it, and the wireless gateway
// read from it. Apart from the D-Bus service: the fuzz target compiles this file with
// coverage feedback, which the coroutine code there does not take.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "tavri_platform_linux/linux_network_info_service.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

// The route flags of <linux/route.h>.
constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

// Reads one hexadecimal field into 32 bits, or gives nothing when a character is no hex digit.
// Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
std::optional<uint32_t> hexWord(const std::string& text) {
    // Eight digits fill 32 bits exactly; a ninth would push the first one out.
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

}  // namespace

namespace detail {

std::optional<DefaultRoute> lowestMetricDefaultRoute(std::istream& table) {
    std::string line;
    // A table that could not be opened ends here too, since reading from a failed stream fails.
    if (!std::getline(table, line))  // the header
        return std::nullopt;
    std::optional<DefaultRoute> best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, refCount, use, metric, mask;
        // All eight columns up to the mask must be present; a shorter line is skipped and the
        // search goes on.
        if (!(fields >> interface >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        const auto destinationWord = hexWord(destination);
        const auto maskWord = hexWord(mask);
        const auto gatewayWord = hexWord(gateway);
        const auto flagsWord = hexWord(flags);
        if (!destinationWord || !maskWord || !gatewayWord || !flagsWord)
            continue;
        // A default route matches every address, so both its destination and its mask are zero.
        if (*destinationWord != 0 || *maskWord != 0)
            continue;
        // Both bits are needed: flags "0003" pass, while "0001" is a route that is up but has no
        // gateway.
        if ((*flagsWord & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        long metricValue = 0;
        const auto [end, error] =
            std::from_chars(metric.data(), metric.data() + metric.size(), metricValue);
        // The whole field must be a number: "600" passes, "600x" stops before the end and is
        // skipped.
        if (error != std::errc() || end != metric.data() + metric.size())
            continue;
        // Strictly less, so of two routes with equal metrics the one listed first stays.
        if (metricValue < bestMetric) {
            bestMetric = metricValue;
            best = DefaultRoute{interface, *gatewayWord, metricValue};
        }
    }
    return best;
}

}  // namespace detail

std::optional<std::string> wirelessDefaultGateway(const fs::path& routeTable,
                                                  const fs::path& sysClassNet) {
    std::ifstream in(routeTable);
    const std::optional<detail::DefaultRoute> route = detail::lowestMetricDefaultRoute(in);
    // The name becomes one folder below sysClassNet, and a slash in it would lead elsewhere.
    if (!route || route->interface.find('/') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    if (!fs::exists(sysClassNet / route->interface / "wireless", ec))
        return std::nullopt;
    // The table prints the address as the host reads the bytes of the network-order word.
    in_addr address{};
    // Copying the bytes unchanged restores network order: on a little-endian host "0101A8C0" lies
    // in memory as C0 A8 01 01, which is 192.168.1.1.
    std::memcpy(&address.s_addr, &route->gateway, sizeof route->gateway);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return std::nullopt;
    return std::string(text);
}

}  // namespace tavri
