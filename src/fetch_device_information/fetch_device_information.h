// fetch_device_information: the one place that asks the platform about the device:
// operating system, maker and model, battery. Where the platform tells nothing the answer
// is "-" or no value; chipset, memory, processor usage and Wi-Fi are not answered here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoroTask>

#include "tavri_common/json.h"

namespace tavri {

struct DeviceInfoOperatingSystemInfo {
    std::string operatingSystemName;
    std::string operatingSystemVersion;
    bool operator==(const DeviceInfoOperatingSystemInfo&) const = default;
};

struct DeviceInfoModelInfo {
    std::string deviceManufacturer;
    std::string deviceModelName;
    bool operator==(const DeviceInfoModelInfo&) const = default;
};

struct DeviceInfoBatteryInfo {
    std::optional<int64_t> batteryLevel;
    std::optional<bool> energySavingEnabled;
    bool operator==(const DeviceInfoBatteryInfo&) const = default;
};

// Answers of queries this build never makes.
struct DeviceInfoMemoryInfo {
    std::optional<int64_t> totalSystemCapacity;
    std::optional<int64_t> freeSystemCapacity;
    std::optional<int64_t> usedAppCapacity;
};
struct DeviceInfoWifiInfo {
    std::optional<std::string> ssid;
    std::optional<std::string> bssid;
};

// The device's record as its platform gives it: the kind and the key-value form.
struct DeviceRecord {
    bool isAndroid = false;
    Json data = Json::object();
};

class DeviceInfoPlatform {
  public:
    virtual ~DeviceInfoPlatform() = default;
    virtual QCoro::Task<DeviceRecord> deviceInfo() = 0;
};

// The battery queries' failures that only mean "no value".
class BatteryQueryUnsupported : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class BatteryPlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BatteryPlatform {
  public:
    virtual ~BatteryPlatform() = default;
    virtual QCoro::Task<int64_t> batteryLevel() = 0;
    virtual QCoro::Task<bool> isInBatterySaveMode() = 0;
};

class FetchDeviceInformation {
  public:
    // Both are required: std::invalid_argument without one.
    FetchDeviceInformation(std::shared_ptr<DeviceInfoPlatform> deviceInfo,
                           std::shared_ptr<BatteryPlatform> battery);

    QCoro::Task<DeviceInfoOperatingSystemInfo> getOperatingSystemInfo() const;
    QCoro::Task<DeviceInfoModelInfo> getDeviceModelAndManufacturer() const;
    QCoro::Task<DeviceInfoBatteryInfo> getBatteryInfo() const;
    QCoro::Task<std::optional<std::string>> getChipsetInfo() const;
    QCoro::Task<std::optional<DeviceInfoMemoryInfo>> getMemoryInfo() const;
    QCoro::Task<std::optional<std::vector<std::optional<double>>>> getProcessorUsageInfo() const;
    QCoro::Task<std::optional<DeviceInfoWifiInfo>> getWifiInfo() const;

    // "deviceManufacturer", "deviceModelName", "operatingSystemName",
    // "operatingSystemVersion" of one record. Throws JsonConversionError on a record
    // whose entries are not of the expected kinds.
    static std::map<std::string, std::string> platformSummary(const DeviceRecord& record);

  private:
    std::shared_ptr<DeviceInfoPlatform> deviceInfo_;
    std::shared_ptr<BatteryPlatform> battery_;
};

}  // namespace tavri
