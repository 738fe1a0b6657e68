#include "tavri_platform_linux/linux_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

#include "support/private_bus.h"
#include "support/run_task.h"
#include "tavri_common/shutdown.h"

namespace tavri {
namespace {

using test::runTask;

// The program's way out, in a process of its own with a system bus of its own where GeoClue
// owns its name and never answers: the position is asked for through the process's
// service, the orderly shutdown runs, the application object goes, and the process ends.
void usePositionThenExit() {
    {
        const test::PrivateBus bus;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        const test::PrivateBus::SilentOwner geoClue(bus.address(), "org.freedesktop.GeoClue2");
        int argc = 1;
        char name[] = "tavri-location-exit";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
        installPlatform(linuxPlatformParts());
        EXPECT_THROW(
            runTask(LocationService::instance().getCurrentPosition(std::chrono::milliseconds(500))),
            PositionTimeoutException);
        shutdownProcess(std::chrono::seconds(5));
    }
    std::fputs("the application is gone\n", stderr);
    std::exit(0);
}

TEST(LocationServiceDeathTest, AProcessThatUsedItLogsNothingOnceTheApplicationIsGone) {
    if (!test::PrivateBus::available())
        GTEST_SKIP() << "no dbus-daemon on this machine";
    // A fresh process: other tests leave threads and an application object behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(usePositionThenExit(), ::testing::ExitedWithCode(0),
                ::testing::EndsWith("the application is gone\n"));
}

}  // namespace
}  // namespace tavri
