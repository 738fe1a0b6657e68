/*
 * Turns the platform's loose device record and battery queries into small typed answers. Operating
 * system and model requests each fetch a new record and pass it through platformSummary, which
 * tries several keys in order and puts "-" where nothing is found. Battery values go through
 * guarded, which turns the expected platform failures into no value. Nothing is cached between
 * calls.
 */
#include "fetch_device_information/fetch_device_information.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "tavri_common/number.h"

namespace tavri {
namespace {

// The text under `key` when the record has it; a value of another kind is a failure.
std::optional<std::string> textEntry(const Json& data, std::string_view key) {
    return JsonReader(data, "DeviceInfo").optionalString(key);
}

// A battery value, or none when the failure only means the platform cannot tell.
template <typename T>
QCoro::Task<std::optional<T>> guarded(QCoro::Task<T> query) {
    // The three caught kinds are dropped and end in the nullopt below; other exceptions pass on to
    // whoever awaits the battery info.
    try {
        T value = co_await query;
        co_return value;
    } catch (const BatteryQueryUnsupported&) {
    } catch (const BatteryPlatformError&) {
    } catch (const std::system_error&) {
    }
    co_return std::nullopt;
}

}  // namespace

FetchDeviceInformation::FetchDeviceInformation(std::shared_ptr<DeviceInfoPlatform> deviceInfo,
                                               std::shared_ptr<BatteryPlatform> battery)
    : deviceInfo_(std::move(deviceInfo)), battery_(std::move(battery)) {
    // Checked once here, so the queries below dereference both pointers without a test.
    if (!deviceInfo_ || !battery_)
        throw std::invalid_argument("the device information needs both of its platforms");
}

std::map<std::string, std::string> FetchDeviceInformation::platformSummary(
    const DeviceRecord& record) {
    const Json& data = record.data;
    const JsonReader reader(data, "DeviceInfo");
    std::optional<std::string> version;
    std::optional<std::string> versionText;
    if (const Json* entry = reader.find("version"); entry && !entry->is_null()) {
        // A map of version numbers on some platforms, a plain text on others (Linux).
        if (entry->is_object()) {
            // A map {"sdkInt": 34} gives "34". A map without sdkInt leaves version empty, and the
            // later keys are tried.
            if (auto sdk = JsonReader(*entry, "DeviceInfo.version").optionalInt("sdkInt"))
                version = number::integerText(*sdk);
        } else if (entry->is_string()) {
            // Held apart rather than used at once, because "systemVersion" takes precedence over a
            // plain text version.
            versionText = entry->get<std::string>();
        } else {
            reader.fail("version", "expected a map or a text, got " + jsonKindName(*entry));
        }
    }
    if (!version)
        version = textEntry(data, "systemVersion");
    if (!version)
        version = versionText;
    if (!version)
        version = textEntry(data, "osRelease");
    if (!version) {
        // Last resort for the version. A text is taken as it stands, since writing it as JSON
        // would put quotes around it; another kind, such as the number 22631, becomes its JSON
        // text.
        if (const Json* build = reader.find("buildNumber"); build && !build->is_null()) {
            version = build->is_string() ? build->get<std::string>() : writeJson(*build);
        }
    }
    // An Android record gets a fixed name and its "systemName" is not read; other records try
    // "systemName", then "prettyName".
    std::optional<std::string> name =
        record.isAndroid ? std::optional<std::string>("Android") : textEntry(data, "systemName");
    if (!name)
        name = textEntry(data, "prettyName");
    std::optional<std::string> model = textEntry(data, "model");
    if (!model)
        model = textEntry(data, "brand");
    // All four keys are filled for every record, which is what lets the callers use at() without a
    // check. No manufacturer is read from the record, so it stays "-".
    return {{"deviceManufacturer", "-"},
            {"deviceModelName", model.value_or("-")},
            {"operatingSystemName", name.value_or("-")},
            {"operatingSystemVersion", version.value_or("-")}};
}

QCoro::Task<DeviceInfoOperatingSystemInfo> FetchDeviceInformation::getOperatingSystemInfo() const {
    const DeviceRecord record = co_await deviceInfo_->deviceInfo();
    auto summary = platformSummary(record);
    co_return DeviceInfoOperatingSystemInfo{summary.at("operatingSystemName"),
                                            summary.at("operatingSystemVersion")};
}

QCoro::Task<DeviceInfoModelInfo> FetchDeviceInformation::getDeviceModelAndManufacturer() const {
    const DeviceRecord record = co_await deviceInfo_->deviceInfo();
    auto summary = platformSummary(record);
    co_return DeviceInfoModelInfo{summary.at("deviceManufacturer"), summary.at("deviceModelName")};
}

QCoro::Task<DeviceInfoBatteryInfo> FetchDeviceInformation::getBatteryInfo() const {
    DeviceInfoBatteryInfo info;
    // Each query is guarded on its own, so a missing level still leaves the power-saving answer.
    // The second starts after the first has ended and reads battery_ again, so this object must
    // outlive the task.
    info.batteryLevel = co_await guarded(battery_->batteryLevel());
    info.energySavingEnabled = co_await guarded(battery_->isInBatterySaveMode());
    co_return info;
}

QCoro::Task<std::optional<std::string>> FetchDeviceInformation::getChipsetInfo() const {
    co_return std::nullopt;
}
QCoro::Task<std::optional<DeviceInfoMemoryInfo>> FetchDeviceInformation::getMemoryInfo() const {
    co_return std::nullopt;
}
QCoro::Task<std::optional<std::vector<std::optional<double>>>>
FetchDeviceInformation::getProcessorUsageInfo() const {
    co_return std::nullopt;
}
QCoro::Task<std::optional<DeviceInfoWifiInfo>> FetchDeviceInformation::getWifiInfo() const {
    co_return std::nullopt;
}

}  // namespace tavri
