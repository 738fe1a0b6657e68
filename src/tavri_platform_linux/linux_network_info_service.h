// tavri_platform_linux/linux_network_info_service: the Wi-Fi network and its gateway as a
// Linux desktop tells them, for the run's device samples and its end-of-run diagnostic.
#pragma once

#include <filesystem>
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

}  // namespace tavri
