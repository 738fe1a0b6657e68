// tavri_core/location_service: the location permission and the current position, over the
// platform's location service, for the home screen, the settings, the history map and the
// run's geolocation result.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <QCoroTask>

namespace tavri {

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

struct Position {
    double latitude = 0.0;
    double longitude = 0.0;
    double accuracy = 0.0;  // metres
    int64_t timestamp = 0;  // epoch ms
    double altitude = 0.0;
    double altitudeAccuracy = 0.0;
    double heading = 0.0;
    double headingAccuracy = 0.0;
    double speed = 0.0;
    double speedAccuracy = 0.0;
    bool isMocked = false;

    bool operator==(const Position&) const = default;
};

// The failures of a position request.
class PermissionDeniedException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class LocationServiceDisabledException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class PositionTimeoutException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// Any other refusal of the platform's source.
class PositionUpdateException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the location service needs of the platform. Called on the UI thread; no call blocks
// it, and every position request ends (with a fix or a failure) by its time limit.
class LocationPlatform {
  public:
    virtual ~LocationPlatform() = default;

    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    // Asks the user where the platform can; answers the permission that results.
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // Opens the system's settings page of the application; true once it opened.
    virtual QCoro::Task<bool> openAppSettings() = 0;
    // The best fix the platform offers, without distance filter.
    virtual QCoro::Task<Position> getCurrentPosition(std::chrono::milliseconds timeLimit) = 0;
};

struct LocationPermissionRequest {
    bool shouldOpenSettings = false;
};

class LocationService {
  public:
    static constexpr std::chrono::milliseconds defaultTimeLimit{10'000};

    // The one service of the process, which installPlatform() (platform_parts.h) makes;
    // std::logic_error before it and after the process's shutdown.
    static LocationService& instance();

    explicit LocationService(std::shared_ptr<LocationPlatform> platform);
    LocationService(const LocationService&) = delete;
    LocationService& operator=(const LocationService&) = delete;

    // Never fails: a failure answers denied.
    QCoro::Task<LocationPermission> requestLocationPermission(
        LocationPermissionRequest request = {}) const;
    // Fails with the platform's failure, or with PositionTimeoutException when no fix came
    // within the limit.
    QCoro::Task<Position> getCurrentPosition(
        std::chrono::milliseconds timeLimit = defaultTimeLimit) const;
    // False only for a denied permission; a permission the platform cannot tell counts as
    // granted.
    QCoro::Task<bool> checkPermission() const;
    // Opens the settings page where the user withdraws the permission; false when the
    // desktop has none to open.
    QCoro::Task<bool> denyLocationPermission() const;
    // Reads the permission while the location service is on, and asks once when it is
    // denied. It never stops the position request after it: a refusal shows there.
    QCoro::Task<void> handlePermission() const;

    // The centre of maps until a position is known; its time stamp is its first use.
    static const Position& defaultPosition();

  private:
    std::shared_ptr<LocationPlatform> platform_;
};

}  // namespace tavri
