// tavri_platform_linux/linux_device_platform: the device as a Linux desktop describes it
// (os-release, uname, DMI) and its battery (sysfs, power-profiles-daemon).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "fetch_device_information/fetch_device_information.h"

namespace tavri {

// This machine's record: /etc/os-release ("name", "prettyName", "versionId" as
// "osRelease", "id"), uname ("kernelRelease", "machine", and the release as "buildNumber"
// when the distribution has no version) and the DMI product name as "model".
DeviceRecord readLinuxDeviceRecord(const std::filesystem::path& osRelease = "/etc/os-release",
                                   const std::filesystem::path& dmiFolder = "/sys/class/dmi/id");

// The level of the first system battery under a power_supply folder; throws
// BatteryQueryUnsupported when there is none.
int64_t readBatteryLevel(const std::filesystem::path& powerSupply = "/sys/class/power_supply");

std::shared_ptr<DeviceInfoPlatform> linuxDeviceInfoPlatform();
// Battery from sysfs, energy saving from power-profiles-daemon when it runs.
std::shared_ptr<BatteryPlatform> linuxBatteryPlatform();

}  // namespace tavri
