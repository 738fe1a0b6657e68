// tavri_expert_mode/linux_connectivity_provider: the active transports as Linux reports
// them, for the connection-type service.
#pragma once

#include <filesystem>
#include <string>

#include "tavri_expert_mode/connectivity_provider.h"

namespace tavri {

// The transports of the interfaces that are up under a /sys/class/net tree; loopback and
// virtual interfaces (bridges, veth) other than tunnels count for nothing. No interface
// up gives [none].
ConnectivityReport readSysfsConnectivity(const std::filesystem::path& root = "/sys/class/net");

// NetworkManager's name of an active connection's type as a transport; none for the
// types that carry no traffic of their own (loopback).
std::optional<ConnectivityTransport> networkManagerTransport(const std::string& type);

// ModemManager's access-technology bits as a generation (the highest one present).
MobileNetworkStatus mobileStatusFromAccessTechnologies(uint32_t technologies);

}  // namespace tavri
