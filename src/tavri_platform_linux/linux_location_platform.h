// tavri_platform_linux/linux_location_platform: the location platform of a Linux desktop, over Qt
// Positioning: GeoClue's source, or the positions of an NMEA file replayed when the setting
// TAVRI_POSITION_NMEA_FILE names one (the lab and the end-to-end tests have no GeoClue).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavri_core/location_service.h"

namespace tavri {

struct LinuxLocationPlatformOptions {
    // The NMEA file to replay; the setting's value when none is given, empty for GeoClue.
    std::optional<std::string> nmeaFile;
    // Opens the desktop's location settings, true when it started. By default GNOME's
    // settings where they are installed; elsewhere nothing is opened.
    std::function<bool()> openSettings;
};

// Qt 6.4 has no per-application permission: the permission reads "unable to determine",
// except "denied" from the moment GeoClue refuses access until a position request
// succeeds. Every D-Bus question goes through the bounded asynchronous calls.
class LinuxLocationPlatform final : public LocationPlatform {
  public:
    explicit LinuxLocationPlatform(LinuxLocationPlatformOptions options = {});
    ~LinuxLocationPlatform() override;
    LinuxLocationPlatform(const LinuxLocationPlatform&) = delete;
    LinuxLocationPlatform& operator=(const LinuxLocationPlatform&) = delete;

    // GeoClue can be reached on the system bus, or a replay file is set.
    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<bool> openAppSettings() override;
    // A replay file that cannot be opened is reported once, as a WARNING; the request then
    // fails with LocationServiceDisabledException, as without GeoClue.
    QCoro::Task<Position> getCurrentPosition(std::chrono::milliseconds timeLimit) override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavri
