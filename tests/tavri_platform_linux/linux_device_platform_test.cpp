/*
 * Tests the Linux device reader twice over: on files the test writes itself and on the machine
 * that runs it. The first test builds an os-release file, a DMI folder and a power supply tree in
 * a temporary folder, so each expected value can be traced to a line written there. The second
 * goes through FetchDeviceInformation with the real platform parts and can therefore check only
 * what holds on whatever machine runs it.
 */
#include "tavri_platform_linux/linux_device_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/device_summary.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

constexpr auto summary = test::deviceSummary;

// Creates missing parent folders first, since an ofstream does not. The stream is a temporary, so
// the text is on disk before the next statement reads it.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(LinuxDevice, OsReleaseDmiAndBatteries) {
    test::TempDir dir;
    // One line for each form of value: double quotes, single quotes, none, and a comment to skip.
    // The file holds book\"worm with its backslash, and the reader must give book"worm.
    write(dir / "os-release",
          "# comment\nNAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
          "(book\\\"worm)\"\nVERSION_ID='12'\nID=debian\n");
    write(dir / "dmi" / "product_name", "ThinkPad X1\n");
    const DeviceRecord record = readLinuxDeviceRecord(dir / "os-release", dir / "dmi");
    EXPECT_FALSE(record.isAndroid);
    EXPECT_EQ(record.data.at("prettyName"), "Debian GNU/Linux 12 (book\"worm)");
    EXPECT_EQ(record.data.at("osRelease"), "12");
    EXPECT_EQ(record.data.at("model"), "ThinkPad X1");
    EXPECT_EQ(FetchDeviceInformation::platformSummary(record),
              summary("Debian GNU/Linux 12 (book\"worm)", "12", "ThinkPad X1"));

    // A rolling release has no version: the kernel's release stands in.
    write(dir / "rolling", "NAME=Arch\nPRETTY_NAME=\"Arch Linux\"\n");
    // The DMI folder "none" does not exist, which leaves the model out of the record instead of
    // failing the read.
    const DeviceRecord rolling = readLinuxDeviceRecord(dir / "rolling", dir / "none");
    EXPECT_TRUE(rolling.data.contains("buildNumber"));
    EXPECT_FALSE(rolling.data.contains("model"));
    EXPECT_EQ(FetchDeviceInformation::platformSummary(rolling).at("operatingSystemVersion"),
              rolling.data.at("buildNumber"));

    const auto supplies = dir / "power_supply";
    // The folder does not exist yet, and that counts as having no battery.
    EXPECT_THROW(readBatteryLevel(supplies), BatteryQueryUnsupported);
    write(supplies / "AC" / "type", "Mains\n");
    write(supplies / "hidpp_battery_0" / "type", "Battery\n");
    // The scope "Device" marks the battery of a peripheral. Its 15 must not pass for the machine's
    // own level, so the next read still throws.
    write(supplies / "hidpp_battery_0" / "scope", "Device\n");
    write(supplies / "hidpp_battery_0" / "capacity", "15\n");
    EXPECT_THROW(readBatteryLevel(supplies), BatteryQueryUnsupported);
    write(supplies / "BAT0" / "type", "Battery\n");
    write(supplies / "BAT0" / "capacity", "64\n");
    // BAT0 has no scope file and counts as the system's battery: 64 is returned although the
    // peripheral's 15 is still there.
    EXPECT_EQ(readBatteryLevel(supplies), 64);
}

TEST(LinuxDevice, ThisMachineAnswersWithoutFailing) {
    const FetchDeviceInformation device(linuxDeviceInfoPlatform(), linuxBatteryPlatform());
    const auto os = test::runTask(device.getOperatingSystemInfo());
    EXPECT_FALSE(os.operatingSystemName.empty());
    EXPECT_EQ(test::runTask(device.getDeviceModelAndManufacturer()).deviceManufacturer, "-");
    // A machine without a system battery gives the clear "no value"; one with a
    // battery gives its level.
    std::optional<int64_t> level;
    // Only the "unsupported" answer is caught. Another exception would fail the test.
    try {
        level = readBatteryLevel();
    } catch (const BatteryQueryUnsupported&) {
    }
    const DeviceInfoBatteryInfo battery = test::runTask(device.getBatteryInfo());
    EXPECT_EQ(battery.batteryLevel.has_value(), level.has_value());
    if (battery.batteryLevel) {
        EXPECT_GE(*battery.batteryLevel, 0);
        EXPECT_LE(*battery.batteryLevel, 100);
    }
    EXPECT_FALSE(test::runTask(device.getChipsetInfo()));
    EXPECT_FALSE(test::runTask(device.getMemoryInfo()));
    EXPECT_FALSE(test::runTask(device.getProcessorUsageInfo()));
    EXPECT_FALSE(test::runTask(device.getWifiInfo()));
}

}  // namespace
}  // namespace tavri
