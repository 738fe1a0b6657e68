/*
 * Puts permission handling and a time limit around the platform's location calls. A position
 * request first goes through handlePermission, then starts the platform's request as a task of its
 * own and waits on a Deadline for its answer or the limit, whichever comes first. The coroutines
 * copy the platform pointer into their own frame before they first suspend, so the platform lives
 * until they end even if the service does not.
 */
#include "tavri_core/location_service.h"

#include <exception>
#include <optional>
#include <utility>

#include "tavri_common/async/deadline.h"
#include "tavri_common/clock.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

// Runs the platform's request to its end, even when the caller stopped waiting for it.
QCoro::Task<void> settle(std::shared_ptr<LocationPlatform> platform,
                         std::chrono::milliseconds timeLimit, Deadline<Position> outcome) {
    // Nobody awaits this task, so an exception leaving it would reach no one; both outcomes go
    // through the Deadline. The parameters are taken by value because the task may outlive its
    // caller's frame.
    try {
        outcome.settle(co_await platform->getCurrentPosition(timeLimit));
    } catch (...) {
        outcome.fail(std::current_exception());
    }
}

}  // namespace

LocationService::LocationService(std::shared_ptr<LocationPlatform> platform)
    : platform_(std::move(platform)) {}

QCoro::Task<LocationPermission> LocationService::requestLocationPermission(
    LocationPermissionRequest request) const {
    const std::shared_ptr<LocationPlatform> platform = platform_;
    try {
        // With the location service off the user is not asked at all, and the answer is denied.
        if (!co_await platform->isLocationServiceEnabled())
            co_return LocationPermission::denied;
        const LocationPermission permission = co_await platform->requestPermission();
        // Only the settings page changes these answers.
        const bool final = permission == LocationPermission::always ||
                           permission == LocationPermission::deniedForever;
        // A permission of whileInUse skips the settings page, since the request itself can still
        // change it.
        if (final && request.shouldOpenSettings)
            co_await platform->openAppSettings();
        co_return permission;
    } catch (...) {
        // Takes in a failure to open the settings page too, which then also answers denied.
        co_return LocationPermission::denied;
    }
}

QCoro::Task<void> LocationService::handlePermission() const {
    const std::shared_ptr<LocationPlatform> platform = platform_;
    if (!co_await platform->isLocationServiceEnabled())
        co_return;
    // Only a plain denied is asked about; deniedForever passes through without a prompt. The
    // answer is dropped, as the position request that follows meets the same refusal.
    if (co_await platform->checkPermission() == LocationPermission::denied)
        co_await platform->requestPermission();
}

QCoro::Task<Position> LocationService::getCurrentPosition(
    std::chrono::milliseconds timeLimit) const {
    const std::shared_ptr<LocationPlatform> platform = platform_;
    co_await handlePermission();
    const Deadline<Position> outcome;
    // Deliberately not awaited: a QCoro task starts running at the call and goes on after its Task
    // object is dropped. Awaiting it would tie the caller to the platform's pace and not to the
    // limit.
    settle(platform, timeLimit, outcome);
    std::optional<Position> position = co_await outcome.wait(timeLimit);
    // Empty means that the limit passed first; a failure of the platform leaves wait() as an
    // exception and does not get here.
    if (!position) {
        throw PositionTimeoutException("no position within " +
                                       number::integerText(timeLimit.count()) + " ms");
    }
    co_return *position;
}

QCoro::Task<bool> LocationService::checkPermission() const {
    const std::shared_ptr<LocationPlatform> platform = platform_;
    const LocationPermission permission = co_await platform->checkPermission();
    co_return permission != LocationPermission::denied&& permission !=
        LocationPermission::deniedForever;
}

QCoro::Task<bool> LocationService::denyLocationPermission() const {
    const std::shared_ptr<LocationPlatform> platform = platform_;
    co_return co_await platform->openAppSettings();
}

const Position& LocationService::defaultPosition() {
    static const Position position{
        .latitude = -15.806798,
        .longitude = -47.89287,
        .accuracy = 10.0,
        .timestamp = Clock::system().epochMillis(),
    };
    return position;
}

}  // namespace tavri
