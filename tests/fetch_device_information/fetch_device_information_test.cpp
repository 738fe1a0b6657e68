/*
 * Checks how a device record is boiled down to a three-part summary, and how a battery reading
 * copes when one of its queries fails. The summary cases pass parsed JSON straight to a static
 * function, so they need no platform objects. The battery cases run a coroutine to its end against
 * fakes whose outcomes are set before each run. The last test covers construction with a null
 * platform.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include "fetch_device_information/fetch_device_information.h"
#include "support/device_summary.h"
#include "support/run_task.h"

namespace tavri {
namespace {

using Summary = std::map<std::string, std::string>;

constexpr auto summary = test::deviceSummary;

TEST(DeviceSummary, RecordsOfEachPlatform) {
    struct Case {
        bool android;
        std::string data;
        Summary expected;
    };
    // The rows fix which key wins. A text version, "12 (bookworm)", beats osRelease "12", while an
    // empty version object gives way to systemVersion "17.1". osRelease "23.1.0" beats buildNumber
    // "x", brand is used only without a model, and "-" marks a part with no source.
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
    // A key that is present with the wrong JSON type is an error, unlike an absent key, which
    // gives "-".
    for (const char* bad : {R"({"version":3})", R"({"systemVersion":12})", R"({"model":["a"]})",
                            R"({"prettyName":false})"}) {
        EXPECT_THROW(FetchDeviceInformation::platformSummary(DeviceRecord{false, parseJson(bad)}),
                     JsonConversionError)
            << bad;
    }
}

// A device that tells nothing, where only the battery matters.
class SilentDevice final : public DeviceInfoPlatform {
  public:
    QCoro::Task<DeviceRecord> deviceInfo() override { co_return DeviceRecord{}; }
};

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
    // Called from inside the coroutine bodies, so the exception is stored in the task and reaches
    // whoever awaits it.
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
    // A failed query empties its own field only: a platform error on the level still leaves
    // {nullopt, true}.
    const Case cases[] = {
        {O::value, O::value, {77, true}},
        {O::unsupported, O::unsupported, {}},
        {O::platformError, O::value, {std::nullopt, true}},
        {O::value, O::socketError, {77, std::nullopt}},
    };
    // The test keeps its own pointer so it can change the outcomes after the device has been
    // built.
    auto battery = std::make_shared<FakeBattery>();
    const FetchDeviceInformation device(std::make_shared<SilentDevice>(), battery);
    for (const auto& c : cases) {
        battery->level = c.level;
        battery->saving = c.saving;
        EXPECT_EQ(test::runTask(device.getBatteryInfo()), c.expected);
    }
    // Saving mode still holds socketError from the last row, which is tolerated, so the
    // logic_error can come only from the level query.
    battery->level = O::other;
    EXPECT_THROW(test::runTask(device.getBatteryInfo()), std::logic_error);
}

TEST(DeviceInformation, NeedsBothPlatforms) {
    EXPECT_THROW(FetchDeviceInformation(std::make_shared<SilentDevice>(), nullptr),
                 std::invalid_argument);
    EXPECT_THROW(FetchDeviceInformation(nullptr, std::make_shared<FakeBattery>()),
                 std::invalid_argument);
}

}  // namespace
}  // namespace tavri
