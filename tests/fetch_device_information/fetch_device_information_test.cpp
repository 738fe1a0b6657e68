#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "fetch_device_information/fetch_device_information.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

using Summary = std::map<std::string, std::string>;

Summary summary(const std::string& name, const std::string& version, const std::string& model) {
    return {{"deviceManufacturer", "-"},
            {"deviceModelName", model},
            {"operatingSystemName", name},
            {"operatingSystemVersion", version}};
}

TEST(DeviceSummary, RecordsOfEachPlatform) {
    struct Case {
        bool android;
        std::string data;
        Summary expected;
    };
    const Case cases[] = {
        {false, R"({"buildNumber":19045})", summary("-", "19045", "-")},
        {true, R"({"version":{"sdkInt":33,"release":"13"},"model":"Pixel 7","brand":"google"})",
         summary("Android", "33", "Pixel 7")},
        {false, R"({"version":{},"systemVersion":"17.1","systemName":"iOS","model":"iPhone"})",
         summary("iOS", "17.1", "iPhone")},
        {false,
         R"j({"version":"12 (bookworm)","osRelease":"12","prettyName":"Debian GNU/Linux 12"})j",
         summary("Debian GNU/Linux 12", "12 (bookworm)", "-")},
        {false, R"({"osRelease":"23.1.0","buildNumber":"x","brand":"Apple"})",
         summary("-", "23.1.0", "Apple")},
        {false, R"({})", summary("-", "-", "-")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            FetchDeviceInformation::platformSummary(DeviceRecord{c.android, parseJson(c.data)}),
            c.expected)
            << c.data;
    }
    for (const char* bad : {R"({"version":3})", R"({"systemVersion":12})", R"({"model":["a"]})",
                            R"({"prettyName":false})"}) {
        EXPECT_THROW(FetchDeviceInformation::platformSummary(DeviceRecord{false, parseJson(bad)}),
                     JsonConversionError)
            << bad;
    }
}

class FakeBattery final : public BatteryPlatform {
  public:
    enum class Outcome { value, unsupported, platformError, socketError, other };
    Outcome level = Outcome::value;
    Outcome saving = Outcome::value;

    QCoro::Task<int64_t> batteryLevel() override {
        fail(level);
        co_return 77;
    }
    QCoro::Task<bool> isInBatterySaveMode() override {
        fail(saving);
        co_return true;
    }

  private:
    static void fail(Outcome outcome) {
        switch (outcome) {
            case Outcome::value:
                return;
            case Outcome::unsupported:
                throw BatteryQueryUnsupported("not implemented");
            case Outcome::platformError:
                throw BatteryPlatformError("platform");
            case Outcome::socketError:
                throw std::system_error(std::make_error_code(std::errc::connection_refused));
            case Outcome::other:
                throw std::logic_error("a bug");
        }
    }
};

TEST(DeviceBattery, EachQueryIsGuardedByItself) {
    using O = FakeBattery::Outcome;
    struct Case {
        O level, saving;
        DeviceInfoBatteryInfo expected;
    };
    const Case cases[] = {
        {O::value, O::value, {77, true}},
        {O::unsupported, O::unsupported, {}},
        {O::platformError, O::value, {std::nullopt, true}},
        {O::value, O::socketError, {77, std::nullopt}},
    };
    auto battery = std::make_shared<FakeBattery>();
    const FetchDeviceInformation device(linuxDeviceInfoPlatform(), battery);
    for (const auto& c : cases) {
        battery->level = c.level;
        battery->saving = c.saving;
        EXPECT_EQ(test::runTask(device.getBatteryInfo()), c.expected);
    }
    battery->level = O::other;
    EXPECT_THROW(test::runTask(device.getBatteryInfo()), std::logic_error);
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(LinuxDevice, OsReleaseDmiAndBatteries) {
    test::TempDir dir;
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
    const DeviceRecord rolling = readLinuxDeviceRecord(dir / "rolling", dir / "none");
    EXPECT_TRUE(rolling.data.contains("buildNumber"));
    EXPECT_FALSE(rolling.data.contains("model"));
    EXPECT_EQ(FetchDeviceInformation::platformSummary(rolling).at("operatingSystemVersion"),
              rolling.data.at("buildNumber"));

    const auto supplies = dir / "power_supply";
    EXPECT_THROW(readBatteryLevel(supplies), BatteryQueryUnsupported);
    write(supplies / "AC" / "type", "Mains\n");
    write(supplies / "hidpp_battery_0" / "type", "Battery\n");
    write(supplies / "hidpp_battery_0" / "scope", "Device\n");
    write(supplies / "hidpp_battery_0" / "capacity", "15\n");
    EXPECT_THROW(readBatteryLevel(supplies), BatteryQueryUnsupported);
    write(supplies / "BAT0" / "type", "Battery\n");
    write(supplies / "BAT0" / "capacity", "64\n");
    EXPECT_EQ(readBatteryLevel(supplies), 64);
}

TEST(LinuxDevice, ThisMachineAnswersWithoutFailing) {
    const FetchDeviceInformation device;
    const auto os = test::runTask(device.getOperatingSystemInfo());
    EXPECT_FALSE(os.operatingSystemName.empty());
    EXPECT_EQ(test::runTask(device.getDeviceModelAndManufacturer()).deviceManufacturer, "-");
    // A machine without a system battery gives the clear "no value"; one with a
    // battery gives its level.
    std::optional<int64_t> level;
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
