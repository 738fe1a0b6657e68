// tavri_platform_linux: the Linux adapters behind the run's, the connection type's and the
// device information's interfaces (location, connectivity, network information, device and
// battery) and the updater's package launcher (linux_package_launcher). The composition root
// chooses them here; nothing below it names one.
#pragma once

#include "tavri_core/platform_parts.h"

namespace tavri {

// This machine's parts: GeoClue or an NMEA replay for the position, NetworkManager and the
// kernel for the links and the Wi-Fi network, os-release, DMI and sysfs for the device. New
// objects at every call.
PlatformParts linuxPlatformParts();

}  // namespace tavri
