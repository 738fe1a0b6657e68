/*
 * Walks through the whole life of the installed platform in one child process: nothing before the
 * install, working services over it, and nothing again after the shutdown. The steps build on each
 * other and must keep their order. The child reports its expectations through its exit code, which
 * the death test checks.
 */
#include "tavri_core/platform_parts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "context_fakes.h"
#include "support/fake_connectivity.h"
#include "support/run_task.h"
#include "tavri_common/shutdown.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The process's services before the platform is installed, over it, and after the
// process's orderly shutdown. Ends the process: its platform is installed for good.
void installUseAndShutDown() {
    test::ensureCoreApplication();
    EXPECT_THROW(LocationService::instance(), std::logic_error);
    EXPECT_THROW(installedPlatform(), std::logic_error);

    auto location = std::make_shared<test::FakeLocationPlatform>();
    auto connectivity = std::make_shared<test::FakeConnectivityProvider>(
        ConnectivityReport{ConnectivityTransport::wifi});
    auto networkInfo = std::make_shared<test::FakeNetworkInfo>();
    auto deviceInfo = std::make_shared<test::FakeDeviceInfoPlatform>();
    auto battery = std::make_shared<test::FakeBatteryPlatform>();
    // A set with parts left out is refused and must leave nothing installed, or the complete
    // install below would throw as a second one.
    EXPECT_THROW(installPlatform({.location = location, .connectivity = connectivity}),
                 std::invalid_argument);
    // Builds a new set for each install. It captures the pointers by reference and so holds no
    // part alive itself, which the release check further down relies on.
    const auto complete = [&] {
        return PlatformParts{.location = location,
                             .connectivity = connectivity,
                             .networkInfo = networkInfo,
                             .deviceInfo = deviceInfo,
                             .battery = battery};
    };

    installPlatform(complete());
    EXPECT_EQ(runTask(LocationService::instance().getCurrentPosition(1s)), *location->position);
    EXPECT_EQ(runTask(NetworkConnectionTypeService::instance().getConnectionType()),
              ConnectionType::wifi);
    EXPECT_EQ(installedPlatform().networkInfo, networkInfo);
    EXPECT_EQ(runTask(installedPlatform().deviceInformation()->getDeviceModelAndManufacturer())
                  .deviceModelName,
              "Lab Machine");
    EXPECT_THROW(installPlatform(complete()), std::logic_error);

    // Once the local pointer is reset, only the installed services can still own the location
    // platform, so an expired pointer after the shutdown shows that they let go of it.
    const std::weak_ptr<LocationPlatform> released = location;
    location.reset();
    shutdownProcess(5s);
    EXPECT_TRUE(released.expired()) << "the location service ends with the shutdown";
    EXPECT_THROW(LocationService::instance(), std::logic_error);
    EXPECT_THROW(installedPlatform(), std::logic_error);
    // A failed expectation in the child does not reach the parent by itself; the exit code carries
    // it. Leaving by exit also keeps the child from returning into the test.
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(PlatformInstallDeathTest, MakesTheProcessServicesOnceAndEndsThemWithTheShutdown) {
    // A fresh process: the platform can be installed only once in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test binary anew for the child, and the statement runs only
    // there, so the install never touches the process that runs the other tests.
    EXPECT_EXIT(installUseAndShutDown(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavri
