// tavri_platform_linux/linux_connectivity_provider: the active transports as Linux reports
// them, for the connection-type service.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tavri_expert_mode/connectivity_provider.h"

namespace tavri {

// The provider of this machine: NetworkManager over D-Bus when it runs, else the kernel's
// interfaces; changes come from rtnetlink; the mobile generation from ModemManager. A
// system bus that does not answer a query within 1.5 s makes the query fail.
std::shared_ptr<ConnectivityProvider> linuxConnectivityProvider();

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
