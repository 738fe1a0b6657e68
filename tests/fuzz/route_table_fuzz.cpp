// Arbitrary text as the kernel's routing table: the default route read from it names an
// interface of one word, and written back as a table of its own, in the kernel's form,
// reads back the same; the table read again with that line appended gives the same route,
// the first of equal metrics winning.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "tavri_platform_linux/linux_network_info_service.h"

namespace {

using tavri::detail::DefaultRoute;

constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::optional<DefaultRoute> read(const std::string& table) {
    std::istringstream in(table);
    return tavri::detail::lowestMetricDefaultRoute(in);
}

std::string lineOf(const DefaultRoute& route) {
    char fields[96];
    std::snprintf(fields, sizeof fields, "\t00000000\t%08X\t0003\t0\t0\t%ld\t00000000\t0\t0\t0\n",
                  static_cast<unsigned>(route.gateway), route.metric);
    return route.interface + fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string table(reinterpret_cast<const char*>(data), size);
    const std::optional<DefaultRoute> route = read(table);
    if (!route)
        return 0;
    if (route->interface.empty() ||
        route->interface.find_first_of(" \t\n\v\f\r") != std::string::npos)
        std::abort();
    if (read(kHeader + lineOf(*route)) != route)
        std::abort();
    const bool endsWithNewline = !table.empty() && table.back() == '\n';
    if (read(table + (endsWithNewline ? "" : "\n") + lineOf(*route)) != route)
        std::abort();
    return 0;
}
