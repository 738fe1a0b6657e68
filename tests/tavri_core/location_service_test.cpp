/*
 * Checks how LocationService stands between its callers and the location platform. The fake
 * platform is given its answers first, the service is called once, and the returned value is
 * compared together with the fake's counts of checks, requests and opened settings. The counts
 * matter as much as the values, because they show which questions the user would have been asked.
 * Position requests, withdrawal and the default position are covered the same way or by direct
 * comparison.
 */
#include "tavri_core/location_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "context_fakes.h"
#include "support/run_task.h"

namespace tavri {
namespace {

using P = LocationPermission;
using test::FakeLocationPlatform;
using test::runTask;

// What the platform replies is kept apart from what the service must return, since the two differ
// when location is disabled or the request fails.
struct PermissionRequestCase {
    std::string name;
    bool enabled;
    P answer;
    bool failRequest;
    bool shouldOpenSettings;
    P expected;
    int expectedRequests;
    int expectedSettingsOpened;
};

void PrintTo(const PermissionRequestCase& row, std::ostream* out) {
    *out << row.name;
}

class PermissionRequest : public ::testing::TestWithParam<PermissionRequestCase> {};

TEST_P(PermissionRequest, AnswersAndOpensTheSettingsOnlyWhereAsked) {
    const PermissionRequestCase& row = GetParam();
    auto platform = std::make_shared<FakeLocationPlatform>();
    platform->enabled = row.enabled;
    platform->requestAnswer = row.answer;
    platform->failRequest = row.failRequest;
    const LocationService service(platform);

    EXPECT_EQ(
        runTask(service.requestLocationPermission({.shouldOpenSettings = row.shouldOpenSettings})),
        row.expected);
    EXPECT_EQ(platform->permissionRequests, row.expectedRequests);
    EXPECT_EQ(platform->settingsOpened, row.expectedSettingsOpened);
}

// The first and last rows both script the answer "always" yet expect a denial: with location
// disabled nothing is asked, while a failing request still counts as one. Neither opens the
// settings, although both ask for it. Where the request succeeds, the settings open for "always"
// and for a permanent denial, but not for use while the app is open.
INSTANTIATE_TEST_SUITE_P(
    Rows, PermissionRequest,
    ::testing::Values(PermissionRequestCase{"disabled_service_answers_denied_without_asking", false,
                                            P::always, false, true, P::denied, 0, 0},
                      PermissionRequestCase{"always_opens_the_settings", true, P::always, false,
                                            true, P::always, 1, 1},
                      PermissionRequestCase{"denied_for_ever_opens_the_settings", true,
                                            P::deniedForever, false, true, P::deniedForever, 1, 1},
                      PermissionRequestCase{"while_in_use_does_not", true, P::whileInUse, false,
                                            true, P::whileInUse, 1, 0},
                      PermissionRequestCase{"always_unasked_does_not", true, P::always, false,
                                            false, P::always, 1, 0},
                      PermissionRequestCase{"a_failing_request_answers_denied", true, P::always,
                                            true, true, P::denied, 1, 0}),
    [](const auto& info) { return info.param.name; });

TEST(LocationService, CheckPermissionCountsOnlyADenialAsRefused) {
    // An undetermined permission passes as granted, so a true answer here does not prove that the
    // user agreed.
    const std::vector<std::pair<P, bool>> rows{{P::denied, false},
                                               {P::deniedForever, false},
                                               {P::whileInUse, true},
                                               {P::always, true},
                                               {P::unableToDetermine, true}};
    // Each row gets its own platform, so no state carries over from one permission to the next.
    for (const auto& [permission, granted] : rows) {
        auto platform = std::make_shared<FakeLocationPlatform>();
        platform->permission = permission;
        EXPECT_EQ(runTask(LocationService(platform).checkPermission()), granted)
            << static_cast<int>(permission);
    }
}

TEST(LocationService, PositionAsksForADeniedPermissionOnceAndFailsAsThePlatformDoes) {
    test::ensureCoreApplication();
    // A denied permission is asked for once; the request goes on whatever the answer.
    auto platform = std::make_shared<FakeLocationPlatform>();
    platform->permission = P::denied;
    const Position fix = runTask(LocationService(platform).getCurrentPosition());
    // The service hands on the platform's position unchanged.
    EXPECT_EQ(fix, *platform->position);
    EXPECT_EQ(platform->permissionRequests, 1);
    // Called without a limit, the service must pass its default one to the platform instead of
    // leaving the request open-ended.
    EXPECT_EQ(platform->positionLimits,
              std::vector<std::chrono::milliseconds>{LocationService::defaultTimeLimit});

    // A disabled service: no permission question, and the platform's own failure.
    auto disabled = std::make_shared<FakeLocationPlatform>();
    disabled->enabled = false;
    // The exception is scripted on the platform, so the service has to go on to the position
    // request and let that failure through.
    disabled->positionFailure =
        std::make_exception_ptr(LocationServiceDisabledException("location is off"));
    EXPECT_THROW(runTask(LocationService(disabled).getCurrentPosition()),
                 LocationServiceDisabledException);
    // Whether location is enabled is settled before the permission is looked at, so even the check
    // that asks the user nothing is skipped.
    EXPECT_EQ(disabled->permissionChecks, 0);
    EXPECT_EQ(disabled->permissionRequests, 0);

    // A granted permission is not asked for again.
    auto granted = std::make_shared<FakeLocationPlatform>();
    // The permission is left as the fake starts out, so this case depends on that starting value
    // not being a denial.
    runTask(LocationService(granted).getCurrentPosition());
    EXPECT_EQ(granted->permissionRequests, 0);
}

TEST(LocationService, WithdrawingOpensTheSettingsAndTheDefaultPositionIsFixed) {
    auto platform = std::make_shared<FakeLocationPlatform>();
    // Withdrawal shows only as the settings being opened once; the call itself returns nothing
    // that is checked.
    runTask(LocationService(platform).denyLocationPermission());
    EXPECT_EQ(platform->settingsOpened, 1);

    const Position& position = LocationService::defaultPosition();
    EXPECT_EQ(position.latitude, -15.806798);
    EXPECT_EQ(position.longitude, -47.89287);
    EXPECT_EQ(position.accuracy, 10.0);
    // The time is only required to be set, while the coordinates and accuracy are compared exactly
    // and have to change here together with the service.
    EXPECT_GT(position.timestamp, 0);
    EXPECT_EQ(position.altitude, 0.0);
    EXPECT_EQ(position.speed, 0.0);
    EXPECT_FALSE(position.isMocked);
    // Comparing addresses shows that repeated calls return the same object, so a caller may hold
    // on to the reference.
    EXPECT_EQ(&LocationService::defaultPosition(), &position);
}

}  // namespace
}  // namespace tavri
