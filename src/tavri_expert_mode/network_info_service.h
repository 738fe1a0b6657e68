// tavri_expert_mode/network_info_service: the current Wi-Fi network (name, BSSID) and its
// gateway, for the run's device samples and its end-of-run diagnostic. Each value is absent
// when the computer is not on Wi-Fi or the system cannot tell.
#pragma once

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
};

}  // namespace tavri
