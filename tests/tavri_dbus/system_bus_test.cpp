#include "tavri_dbus/system_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fetch_device_information/fetch_device_information.h"
#include "support/log_capture.h"
#include "support/loop_watch.h"
#include "support/private_bus.h"
#include "support/run_task.h"
#include "tavri_expert_mode/network_connection_type_service.h"
#include "tavri_platform_linux/linux_connectivity_provider.h"
#include "tavri_platform_linux/linux_device_platform.h"
#include "tavri_platform_linux/linux_location_platform.h"
#include "tavri_platform_linux/linux_network_info_service.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// However the bus misbehaves, the answer comes within this, and the event
// loop never waits longer than the gap. A call that blocked would hold the
// loop for its whole limit (1.5 s), or for the bus's own 25 s when unlimited.
// Both are measured on the loop thread's held time, which leaves out what a
// loaded machine makes it wait for a CPU.
constexpr auto kAnswerWithin = 3000ms;
constexpr auto kLongestGap = 500ms;

// One daemon serves the whole binary: the process's system bus connection is
// made once and kept.
class SystemBusTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::PrivateBus::available())
            return;
        bus = new test::PrivateBus;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
        test::ensureCoreApplication();
    }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override {
        if (!bus)
            GTEST_SKIP() << "no dbus-daemon on this machine";
    }

    // Starts the query and runs it on the event loop while watching the loop.
    template <typename MakeQuery>
    static auto answerWithoutBlocking(MakeQuery makeQuery) {
        const test::LoopWatch watch;
        const test::HeldStopwatch elapsed;
        auto answer = test::runTask(makeQuery(), 5s);
        EXPECT_LT(elapsed.elapsed(), kAnswerWithin);
        EXPECT_LT(watch.longestGap(), kLongestGap);
        return answer;
    }

    static QDBusConnection connectedSystemBus() {
        return test::runTask(dbus::systemBus(dbus::Deadline(5s)));
    }

    static inline test::PrivateBus* bus = nullptr;
};

TEST_F(SystemBusTest, AStoppedDaemonCostsTheConnectionKindItsAnswerNotTheLoopItsTurn) {
    ASSERT_TRUE(connectedSystemBus().isConnected());
    const NetworkConnectionTypeService service(linuxConnectivityProvider());
    test::LogCapture capture;
    bus->pause();
    const ConnectionType kind =
        answerWithoutBlocking([&service] { return service.getConnectionType(); });
    bus->resume();
    EXPECT_EQ(kind, ConnectionType::unknown);
    EXPECT_EQ(capture.recordsOf("NetworkConnectionTypeService").size(), 1u);

    // Answering again, the bus says no NetworkManager runs: the kernel tells.
    EXPECT_NE(test::runTask(service.getConnectionType()), ConnectionType::unknown);
}

TEST_F(SystemBusTest, ANetworkManagerThatNeverAnswersGivesUnknown) {
    ASSERT_TRUE(connectedSystemBus().isConnected());
    const test::PrivateBus::SilentOwner networkManager(bus->address(),
                                                       "org.freedesktop.NetworkManager");
    const NetworkConnectionTypeService service(linuxConnectivityProvider());
    test::LogCapture capture;
    EXPECT_EQ(answerWithoutBlocking([&service] { return service.getConnectionType(); }),
              ConnectionType::unknown);
    const auto records = capture.recordsOf("NetworkConnectionTypeService");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].error.has_value());
    EXPECT_NE(records[0].error->find("NetworkManager"), std::string::npos) << *records[0].error;
}

TEST_F(SystemBusTest, APowerProfilesServiceThatNeverAnswersLeavesEnergySavingOut) {
    ASSERT_TRUE(connectedSystemBus().isConnected());
    const test::PrivateBus::SilentOwner profiles(bus->address(),
                                                 "org.freedesktop.UPower.PowerProfiles");
    const FetchDeviceInformation device(linuxDeviceInfoPlatform(), linuxBatteryPlatform());
    const DeviceInfoBatteryInfo battery =
        answerWithoutBlocking([&device] { return device.getBatteryInfo(); });
    EXPECT_EQ(battery.energySavingEnabled, std::nullopt);
}

TEST_F(SystemBusTest, ANetworkManagerThatNeverAnswersLeavesTheWifiValuesAbsent) {
    ASSERT_TRUE(connectedSystemBus().isConnected());
    const std::shared_ptr<NetworkInfoService> info = linuxNetworkInfoService();
    {
        const test::PrivateBus::SilentOwner networkManager(bus->address(),
                                                           "org.freedesktop.NetworkManager");
        EXPECT_EQ(answerWithoutBlocking([&info] { return info->getWifiName(); }), std::nullopt);
    }
    bus->pause();
    EXPECT_EQ(answerWithoutBlocking([&info] { return info->getWifiBSSID(); }), std::nullopt);
    bus->resume();
}

TEST_F(SystemBusTest, GeoClueCountsOnlyWhenTheBusAnswersAndASilentOneTimesOut) {
    ASSERT_TRUE(connectedSystemBus().isConnected());
    LinuxLocationPlatform platform({.nmeaFile = "", .openSettings = nullptr});
    EXPECT_FALSE(
        answerWithoutBlocking([&platform] { return platform.isLocationServiceEnabled(); }));
    bus->pause();
    EXPECT_FALSE(
        answerWithoutBlocking([&platform] { return platform.isLocationServiceEnabled(); }));
    bus->resume();

    const test::PrivateBus::SilentOwner geoClue(bus->address(), "org.freedesktop.GeoClue2");
    EXPECT_TRUE(answerWithoutBlocking([&platform] { return platform.isLocationServiceEnabled(); }));
    const test::LoopWatch watch;
    EXPECT_THROW(test::runTask(platform.getCurrentPosition(500ms), 5s), PositionTimeoutException);
    EXPECT_LT(watch.longestGap(), kLongestGap);
}

TEST_F(SystemBusTest, AConnectionToAStoppedDaemonIsWaitedForOffTheLoop) {
    // Making a connection blocks until the daemon answers; the connector makes
    // it on a thread of its own and hands it over once made.
    const dbus::BusConnector connector([address = QString::fromStdString(bus->address())] {
        return QDBusConnection::connectToBus(address, "tavri_connector_test");
    });
    bus->pause();
    {
        const test::LoopWatch watch;
        const test::HeldStopwatch elapsed;
        EXPECT_THROW(test::runTask(connector.connection(dbus::Deadline(dbus::kCallLimit)), 5s),
                     dbus::DbusError);
        EXPECT_LT(elapsed.elapsed(), kAnswerWithin);
        EXPECT_LT(watch.longestGap(), kLongestGap);
    }
    bus->resume();
    const QDBusConnection made = test::runTask(connector.connection(dbus::Deadline(5s)), 10s);
    EXPECT_TRUE(made.isConnected());
    EXPECT_TRUE(test::runTask(dbus::nameHasOwner(made, "org.freedesktop.DBus", dbus::Deadline())));
}

}  // namespace
}  // namespace tavri
