// tavri_expert_mode/network_info_service: the current Wi-Fi network (name, BSSID) and its
// gateway, for the run's device samples and its end-of-run diagnostic. Each value is absent
// when the computer is not on Wi-Fi or the system cannot tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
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
