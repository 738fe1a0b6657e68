// tavri_platform_linux: the Linux adapters behind the run's and the connection type's
// interfaces (location, connectivity, network information). The composition root chooses
// them here; nothing below it names one.
#pragma once

#include "tavri_core/platform_parts.h"

namespace tavri {

// This machine's parts: GeoClue or an NMEA replay for the position, NetworkManager and the
// kernel for the links and the Wi-Fi network. New objects at every call.
PlatformParts linuxPlatformParts();

}  // namespace tavri
