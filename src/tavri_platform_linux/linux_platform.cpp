/*
 * Gathers the Linux implementations of location, connectivity, network information, device
 * information and battery into one PlatformParts value, creating the location part here and taking
 * the other four from their own factory functions.
 */
#include "tavri_platform_linux/linux_platform.h"

#include <memory>

#include "tavri_platform_linux/linux_connectivity_provider.h"
#include "tavri_platform_linux/linux_device_platform.h"
#include "tavri_platform_linux/linux_location_platform.h"
#include "tavri_platform_linux/linux_network_info_service.h"

namespace tavri {

PlatformParts linuxPlatformParts() {
    return PlatformParts{
        .location = std::make_shared<LinuxLocationPlatform>(),
        .connectivity = linuxConnectivityProvider(),
        .networkInfo = linuxNetworkInfoService(),
        .deviceInfo = linuxDeviceInfoPlatform(),
        .battery = linuxBatteryPlatform(),
    };
}

}  // namespace tavri
