// tavri_core/platform_parts: what the run needs of the operating system, as the composition
// root chooses it, and the process-wide services made over it.
#pragma once

#include <memory>

#include "fetch_device_information/fetch_device_information.h"
#include "tavri_core/location_service.h"
#include "tavri_expert_mode/connectivity_provider.h"
#include "tavri_expert_mode/network_info_service.h"

namespace tavri {

struct PlatformParts {
    std::shared_ptr<LocationPlatform> location = nullptr;
    std::shared_ptr<ConnectivityProvider> connectivity = nullptr;
    std::shared_ptr<NetworkInfoService> networkInfo = nullptr;
    std::shared_ptr<DeviceInfoPlatform> deviceInfo = nullptr;
    std::shared_ptr<BatteryPlatform> battery = nullptr;

    // The device information over `deviceInfo` and `battery`.
    std::shared_ptr<FetchDeviceInformation> deviceInformation() const;
};

// Makes the process's services over the parts: LocationService::instance(), the
// connection-type service's provider, and the network and device information of the run's
// defaults.
// Once, before any of them is first used, on the UI thread; every part must be given. A
// second call, or one after the connection-type service was first used, fails with
// std::logic_error. The location service ends with the process's orderly shutdown, while the
// application object still exists: its platform may hold Qt objects that talk to the bus.
void installPlatform(PlatformParts parts);

// The parts installPlatform() was given; std::logic_error before it and after the shutdown.
PlatformParts installedPlatform();

}  // namespace tavri
