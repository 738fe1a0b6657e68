/*
 * Checks how the gateway of a wireless default route is found from two inputs: a routing table in
 * the kernel's text form and a sysfs tree that tells which interfaces are wireless. The fixture
 * builds the tree once per test and writes a new table for each case, then asks for the gateway.
 */
#include "tavri_platform_linux/linux_network_info_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// A routing table in the kernel's form and a sysfs tree with one wireless interface (wlan0)
// and one wired one (eth0).
class WifiGateway : public ::testing::Test {
  protected:
    void SetUp() override {
        // The "wireless" subfolder is the only difference between the two interfaces, so it alone
        // makes wlan0 wireless.
        fs::create_directories(dir_.path() / "net" / "wlan0" / "wireless");
        fs::create_directories(dir_.path() / "net" / "eth0");
    }
    std::optional<std::string> gatewayOf(const std::string& rows) {
        // Opening the file truncates it, so no row of an earlier case remains. The temporary
        // stream closes at the end of the statement, before the table is read.
        std::ofstream(dir_.path() / "route") << kHeader << rows;
        return wirelessDefaultGateway(dir_.path() / "route", dir_.path() / "net");
    }

    test::TempDir dir_;
};

TEST_F(WifiGateway, IsTheDefaultRoutesGatewayOnlyThroughAWirelessInterface) {
    struct Row {
        std::string name;
        std::string table;
        std::optional<std::string> gateway;
    };
    // Addresses are hexadecimal in little-endian order: 0101A8C0 is the bytes C0 A8 01 01, or
    // 192.168.1.1. Destination 00000000 is the default route. Flag 1 means up and 2 means through
    // a gateway, so 0003 is usable and 0002 is down.
    const std::vector<Row> rows{
        {"wireless default route",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
         "192.168.1.1"},
        {"wired default route", "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         std::nullopt},
        {"no default route", "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
         std::nullopt},
        {"the wired route of lower metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         std::nullopt},
        {"the wireless route of lower metric wins",
         "eth0\t00000000\t0100000A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "192.168.1.1"},
        {"a route that is down is no route",
         "wlan0\t00000000\t0101A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(gatewayOf(row.table), row.gateway) << row.name;
}

TEST_F(WifiGateway, AMissingTableGivesNone) {
    EXPECT_EQ(wirelessDefaultGateway(dir_.path() / "absent", dir_.path() / "net"), std::nullopt);
}

}  // namespace
}  // namespace tavri
