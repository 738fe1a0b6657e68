// tavri_platform_linux/linux_network_info_service: the Wi-Fi network and its gateway as a
// Linux desktop tells them, for the run's device samples and its end-of-run diagnostic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "tavri_expert_mode/network_info_service.h"

namespace tavri {

// NetworkManager's active access point for the name and BSSID, the kernel's routing table
// for the gateway.
std::shared_ptr<NetworkInfoService> linuxNetworkInfoService();

// The gateway of the IPv4 default route (the one of lowest metric) in a table of the form of
// /proc/net/route, when its interface is wireless under a /sys/class/net tree; none
// otherwise, and when either cannot be read.
std::optional<std::string> wirelessDefaultGateway(
    const std::filesystem::path& routeTable = "/proc/net/route",
    const std::filesystem::path& sysClassNet = "/sys/class/net");

namespace detail {

struct DefaultRoute {
    std::string interface;
    uint32_t gateway = 0;  // the word as the table prints it, in network byte order
    long metric = 0;

    bool operator==(const DefaultRoute&) const = default;
};

// The IPv4 default route (destination and mask 0, up, through a gateway) of lowest metric
// in a table of the form of /proc/net/route: a header line, then one route a line; the
// first of equal metrics. Lines of another form are skipped.
std::optional<DefaultRoute> lowestMetricDefaultRoute(std::istream& table);

}  // namespace detail

}  // namespace tavri
