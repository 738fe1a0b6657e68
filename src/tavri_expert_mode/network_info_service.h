// tavri_expert_mode/network_info_service: the current Wi-Fi network (name, BSSID) and its
// gateway, for the run's device samples and its end-of-run diagnostic. Each value is absent
// when the computer is not on Wi-Fi or the system cannot tell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

namespace tavri {

// Called on the UI thread; the calls never block it.
class NetworkInfoService {
  public:
    virtual ~NetworkInfoService() = default;

    virtual QCoro::Task<std::optional<std::string>> getWifiName() = 0;
    virtual QCoro::Task<std::optional<std::string>> getWifiBSSID() = 0;
    // The gateway's IPv4 address, when the default route goes through a wireless interface.
    virtual QCoro::Task<std::optional<std::string>> getWifiGatewayIP() = 0;

    // The one service of the process, over this machine: NetworkManager's active access
    // point for the name and BSSID, the kernel's routing table for the gateway.
    static std::shared_ptr<NetworkInfoService> instance();
};

// The gateway of the IPv4 default route (the one of lowest metric) in a table of the form of
// /proc/net/route, when its interface is wireless under a /sys/class/net tree; none
// otherwise, and when either cannot be read.
std::optional<std::string> wirelessDefaultGateway(
    const std::filesystem::path& routeTable = "/proc/net/route",
    const std::filesystem::path& sysClassNet = "/sys/class/net");

}  // namespace tavri
