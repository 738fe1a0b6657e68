// A location platform that answers what the test says: a fix, a failure, or nothing ever
// (released at the end of the test, so that no request is left waiting).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tavri_common/async/replay_stream.h"
#include "tavri_core/location_service.h"

namespace tavri::test {

class FakeLocationPlatform final : public LocationPlatform {
  public:
    bool enabled = true;
    LocationPermission permission = LocationPermission::whileInUse;
    // What a permission request answers; `permission` when none.
    std::optional<LocationPermission> requestAnswer;
    bool failRequest = false;
    // The outcome of a position request: a fix, or this failure; none: no answer ever.
    std::optional<Position> position =
        Position{.latitude = -30.0, .longitude = -51.25, .accuracy = 12.5, .timestamp = 1'000};
    std::exception_ptr positionFailure;
    // Called as a position request starts (a test moves its clock there).
    std::function<void()> onPositionRequest;

    int enabledChecks = 0;
    int permissionChecks = 0;
    int permissionRequests = 0;
    int settingsOpened = 0;
    std::vector<std::chrono::milliseconds> positionLimits;

    QCoro::Task<bool> isLocationServiceEnabled() override {
        ++enabledChecks;
        co_return enabled;
    }
    QCoro::Task<LocationPermission> checkPermission() override {
        ++permissionChecks;
        co_return permission;
    }
    QCoro::Task<LocationPermission> requestPermission() override {
        ++permissionRequests;
        if (failRequest)
            throw std::runtime_error("the permission dialog failed");
        co_return requestAnswer.value_or(permission);
    }
    // Ends the requests that never answer, so that nothing is left waiting.
    void releaseUnanswered() {
        never_.fail(std::make_exception_ptr(std::runtime_error("released")));
    }

    QCoro::Task<bool> openAppSettings() override {
        ++settingsOpened;
        co_return true;
    }
    QCoro::Task<Position> getCurrentPosition(std::chrono::milliseconds timeLimit) override {
        positionLimits.push_back(timeLimit);
        if (onPositionRequest)
            onPositionRequest();
        if (positionFailure)
            std::rethrow_exception(positionFailure);
        if (!position)
            co_await never_;  // a source that never answers
        co_return *position;
    }

  private:
    AsyncResult<bool> never_;
};

}  // namespace tavri::test
