#include "fetch_device_information/fetch_device_information.h"

#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include <QDBusConnection>

#include "tavri_common/number.h"
#include "tavri_dbus/system_bus.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// os-release values may be quoted, with backslash escapes inside the quotes.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

std::map<std::string, std::string> readOsRelease(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        values[line.substr(0, equals)] = unquote(line.substr(equals + 1));
    }
    return values;
}

// The text under `key` when the record has it; a value of another kind is a failure.
std::optional<std::string> textEntry(const Json& data, std::string_view key) {
    return JsonReader(data, "DeviceInfo").optionalString(key);
}

// A battery value, or none when the failure only means the platform cannot tell.
template <typename T>
QCoro::Task<std::optional<T>> guarded(QCoro::Task<T> query) {
    try {
        T value = co_await query;
        co_return value;
    } catch (const BatteryQueryUnsupported&) {
    } catch (const BatteryPlatformError&) {
    } catch (const std::system_error&) {
    }
    co_return std::nullopt;
}

class LinuxDeviceInfoPlatform final : public DeviceInfoPlatform {
  public:
    QCoro::Task<DeviceRecord> deviceInfo() override { co_return readLinuxDeviceRecord(); }
};

// power-profiles-daemon's active profile, under either of its bus names. A bus
// that does not answer in time is a platform error, as an error reply is.
QCoro::Task<std::string> activePowerProfile() {
    struct Name {
        const char* service;
        const char* path;
    };
    const dbus::Deadline deadline;
    try {
        const QDBusConnection bus = co_await dbus::systemBus(deadline);
        for (const Name name :
             {Name{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
              Name{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}}) {
            if (!bus.isConnected())
                break;
            if (!co_await dbus::nameHasOwner(bus, name.service, deadline))
                continue;
            const QVariant profile = co_await dbus::property(
                bus, name.service, name.path, name.service, "ActiveProfile", deadline);
            co_return profile.toString().toStdString();
        }
    } catch (const dbus::DbusError& error) {
        throw BatteryPlatformError(std::string("power profiles: ") + error.what());
    }
    throw BatteryQueryUnsupported("no power-profiles service runs");
}

class LinuxBatteryPlatform final : public BatteryPlatform {
  public:
    QCoro::Task<int64_t> batteryLevel() override { co_return readBatteryLevel(); }
    QCoro::Task<bool> isInBatterySaveMode() override {
        const std::string profile = co_await activePowerProfile();
        co_return profile == "power-saver";
    }
};

}  // namespace

FetchDeviceInformation::FetchDeviceInformation(std::shared_ptr<DeviceInfoPlatform> deviceInfo,
                                               std::shared_ptr<BatteryPlatform> battery)
    : deviceInfo_(deviceInfo ? std::move(deviceInfo) : linuxDeviceInfoPlatform()),
      battery_(battery ? std::move(battery) : linuxBatteryPlatform()) {}

std::map<std::string, std::string> FetchDeviceInformation::platformSummary(
    const DeviceRecord& record) {
    const Json& data = record.data;
    const JsonReader reader(data, "DeviceInfo");
    std::optional<std::string> version;
    std::optional<std::string> versionText;
    if (const Json* entry = reader.find("version"); entry && !entry->is_null()) {
        // A map of version numbers on some platforms, a plain text on others (Linux).
        if (entry->is_object()) {
            if (auto sdk = JsonReader(*entry, "DeviceInfo.version").optionalInt("sdkInt"))
                version = number::integerText(*sdk);
        } else if (entry->is_string()) {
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
        if (const Json* build = reader.find("buildNumber"); build && !build->is_null()) {
            version = build->is_string() ? build->get<std::string>() : writeJson(*build);
        }
    }
    std::optional<std::string> name =
        record.isAndroid ? std::optional<std::string>("Android") : textEntry(data, "systemName");
    if (!name)
        name = textEntry(data, "prettyName");
    std::optional<std::string> model = textEntry(data, "model");
    if (!model)
        model = textEntry(data, "brand");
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

DeviceRecord readLinuxDeviceRecord(const fs::path& osRelease, const fs::path& dmiFolder) {
    DeviceRecord record;
    Json& data = record.data;
    auto release = readOsRelease(osRelease);
    if (release.empty())
        release = readOsRelease("/usr/lib/os-release");
    auto put = [&](const char* key, const std::string& value) {
        if (!value.empty())
            data[key] = value;
    };
    put("name", release["NAME"]);
    put("prettyName", release["PRETTY_NAME"]);
    put("id", release["ID"]);
    put("osRelease", release["VERSION_ID"]);
    utsname uts{};
    if (::uname(&uts) == 0) {
        put("kernelRelease", uts.release);
        put("machine", uts.machine);
        if (release["VERSION_ID"].empty())
            put("buildNumber", release["BUILD_ID"].empty() ? uts.release : release["BUILD_ID"]);
    }
    put("model", firstLine(dmiFolder / "product_name"));
    return record;
}

int64_t readBatteryLevel(const fs::path& powerSupply) {
    std::error_code ec;
    std::vector<fs::path> supplies;
    for (const auto& entry : fs::directory_iterator(powerSupply, ec))
        supplies.push_back(entry.path());
    std::sort(supplies.begin(), supplies.end());
    for (const auto& supply : supplies) {
        // A mouse or a headset reports scope "Device"; only the system's own battery counts.
        if (firstLine(supply / "type") != "Battery" || firstLine(supply / "scope") == "Device")
            continue;
        if (auto level = number::parseInteger(firstLine(supply / "capacity")))
            return *level;
    }
    throw BatteryQueryUnsupported("no system battery");
}

std::shared_ptr<DeviceInfoPlatform> linuxDeviceInfoPlatform() {
    return std::make_shared<LinuxDeviceInfoPlatform>();
}
std::shared_ptr<BatteryPlatform> linuxBatteryPlatform() {
    return std::make_shared<LinuxBatteryPlatform>();
}

}  // namespace tavri
