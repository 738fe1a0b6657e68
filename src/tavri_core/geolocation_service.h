// tavri_core/geolocation_service: the run's position, as its geolocation result: one fix,
// or the reason there is none.
#pragma once

#include <chrono>
#include <memory>

#include <QCoroTask>

#include "tavri_common/clock.h"
#include "tavri_core/location_service.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {

class GeolocationService {
  public:
    // The process's location service when none is given; it and the clock outlive the
    // service's tasks.
    explicit GeolocationService(
        LocationService* location = nullptr,
        std::chrono::milliseconds timeLimit = LocationService::defaultTimeLimit,
        const Clock& clock = Clock::system());
    // Over a location service of its own, which lives as long as the service.
    explicit GeolocationService(
        std::shared_ptr<const LocationService> location,
        std::chrono::milliseconds timeLimit = LocationService::defaultTimeLimit,
        const Clock& clock = Clock::system());

    // Fills `result` with the fix and status ok, or with status error and an LmapError
    // named "PermissionDenied", "TimeoutException" or "GenericException" (its message the
    // failure's type). A programming error (std::logic_error) is not caught.
    QCoro::Task<void> observeGeolocation(std::shared_ptr<GeolocationResult> result) const;

    // The result kind as the run appends it: its columns, no options, no role.
    static std::shared_ptr<GeolocationResult> makeResult();
    // "<agent environment name>-geolocator"
    static std::string sourceName();

  private:
    std::shared_ptr<const LocationService> owned_;
    const LocationService* location_;
    std::chrono::milliseconds timeLimit_;
    const Clock* clock_;
};

}  // namespace tavri
