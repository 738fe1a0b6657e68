/*
 * Checks that observeGeolocation fills a result the caller made, both with a fix and with a
 * failure. Each row scripts the fake platform and compares status, error, times, values and the
 * text printed to standard output. Location failures and timeouts become an error result, while a
 * programming error passes through to the caller.
 */
#include "tavri_core/geolocation_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "context_fakes.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavri_common/environment_conf.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::FakeLocationPlatform;
using test::runTask;

constexpr int64_t kStartMs = 1'700'000'000'000;

struct GeolocationCase {
    std::string name;
    std::exception_ptr failure;  // none: a fix, unless `silent`
    bool silent;                 // the platform never answers
    Status status;
    std::optional<LmapError> error;
    std::string printed;
};

// GoogleTest finds this overload by its argument type and shows the row's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const GeolocationCase& row, std::ostream* out) {
    *out << row.name;
}

class Geolocation : public ::testing::TestWithParam<GeolocationCase> {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
};

TEST_P(Geolocation, FillsTheResultWithTheFixOrTheFailure) {
    const GeolocationCase& row = GetParam();
    // The constant is in milliseconds and the clock counts microseconds, hence the factor of 1000.
    FakeClock clock(kStartMs * 1000);
    auto platform = std::make_shared<FakeLocationPlatform>();
    platform->positionFailure = row.failure;
    if (row.silent)
        platform->position.reset();
    // The fix arrives 40 ms after the request started.
    platform->onPositionRequest = [&clock] { clock.advanceMillis(40); };
    LocationService location(platform);
    const GeolocationService service(&location, 50ms, clock);

    auto result = GeolocationService::makeResult();
    // Capture starts after the setup and ends right after the run, so only what observeGeolocation
    // prints is compared.
    testing::internal::CaptureStdout();
    runTask(service.observeGeolocation(result));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);

    EXPECT_EQ(result->status, row.status);
    EXPECT_EQ(result->error, row.error);
    EXPECT_EQ(result->eventMs, kStartMs);
    EXPECT_EQ(result->startMs, kStartMs);
    // The clock moves only in the request hook, so the 40 ms show that the end is read after the
    // platform was asked. Failing rows must record the same times.
    EXPECT_EQ(result->endMs, kStartMs + 40);
    EXPECT_EQ(result->column, GeolocationResult::runColumns());
    EXPECT_TRUE(result->options.empty());
    EXPECT_TRUE(result->role.empty());
    if (row.status == Status::ok) {
        ASSERT_EQ(result->values.size(), 1u);
        EXPECT_EQ(
            result->values[0],
            (GeolocationPosition{kStartMs + 40, -30.0, -51.25, 13,
                                 EnvironmentConf::agentEnvironmentName() + "-geolocator", ""}));
    } else {
        EXPECT_TRUE(result->values.empty());
    }
    // The service's own limit of 50 ms must reach the platform, in exactly one request.
    EXPECT_EQ(platform->positionLimits, std::vector<std::chrono::milliseconds>{50ms});
    // In the silent row a request is still waiting after the timeout. Answering it and settling
    // lets it finish before the platform and the service go out of scope.
    platform->releaseUnanswered();
    test::settle(20ms);
}

LmapError error(std::string name, std::string message) {
    return LmapError{.name = std::move(name), .message = std::move(message), .stack = std::nullopt};
}

// The printed text is exact: the timeout line ends in a blank before its newline, the refusal line
// does not, and another failure prints nothing. That last row also reports the exception's type
// name as its message, not the text "location is off". Row names use underscores because
// GoogleTest accepts only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(
    Rows, Geolocation,
    ::testing::Values(
        GeolocationCase{"fix", nullptr, false, Status::ok, std::nullopt, ""},
        GeolocationCase{"permission_denied",
                        std::make_exception_ptr(PermissionDeniedException("the user refused")),
                        false, Status::error, error("PermissionDenied", "the user refused"),
                        "[GEOLOCATION]: the user refused\n"},
        GeolocationCase{"no_fix_within_the_limit", nullptr, true, Status::error,
                        error("TimeoutException", "no position within 50 ms"),
                        "[GEOLOCATION]: no position within 50 ms \n"},
        GeolocationCase{
            "another_failure",
            std::make_exception_ptr(LocationServiceDisabledException("location is off")), false,
            Status::error, error("GenericException", "LocationServiceDisabledException"), ""}),
    [](const auto& info) { return info.param.name; });

TEST(GeolocationFailure, AProgrammingErrorIsNotCaught) {
    test::ensureCoreApplication();
    auto platform = std::make_shared<FakeLocationPlatform>();
    // A logic_error is not one of the failures turned into a result, so it has to come out of the
    // awaited task.
    platform->positionFailure = std::make_exception_ptr(std::logic_error("a bug"));
    LocationService location(platform);
    const GeolocationService service(&location, 50ms);
    EXPECT_THROW(runTask(service.observeGeolocation(GeolocationService::makeResult())),
                 std::logic_error);
}

}  // namespace
}  // namespace tavri
