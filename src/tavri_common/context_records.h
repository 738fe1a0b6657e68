// tavri_common/context_records: what the context services read from the device during a run
// (location fix, end-of-run diagnostic, periodic Wi-Fi/CPU/memory samples, fixed attributes).
//
// Each record writes every key of its JSON form, in field order, an absent value as null:
// the LMAP table writer looks report columns up in these forms by name.
#pragma once

#include "tavri_common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavri {

// One location fix.
struct GeolocationPosition {
    int64_t timestamp = 0;  // epoch ms at which the fix arrived
    double latitude = 0.0;
    double longitude = 0.0;
    int64_t accuracy = 0;  // metres, rounded half away from zero by the producer
    std::string source;
    std::optional<std::string> sourceOther;

    // {"latitude", "longitude", "accuracy"} of the same values.
    Json coords() const;
    Json toJson() const;

    bool operator==(const GeolocationPosition&) const = default;
};

// Outcome of the end-of-run network diagnostic, filled step by step; a step that did not
// run leaves its boolean absent, written as "na".
struct NetworkDiagnosticValue {
    std::optional<bool> internetHttpReachable;
    int64_t internetHttpResponseTime = 0;  // ms
    std::optional<bool> tcpConnectionSucceeded;
    int64_t tcpConnectionTime = 0;  // ms
    std::optional<bool> gatewayPingSucceeded;
    double gatewayPingLatency = 0.0;  // ms
    std::optional<bool> hostDnsResolved;
    int64_t hostDnsResolutionTime = 0;  // ms
    std::optional<bool> altDnsResolved;
    std::vector<int64_t> tcpPortsConnected;
    std::vector<int64_t> tcpPortsFailed;

    Json toJson() const;

    bool operator==(const NetworkDiagnosticValue&) const = default;
};

// Wi-Fi generation ("4", "5", "6", "6E", ...) from a channel band and a standard text such
// as "802.11ax"; "" when the standard is missing or unknown.
std::string mapWifiStandardToGeneration(const std::optional<std::string>& band,
                                        const std::optional<std::string>& standard);

// One periodic sample of the device's Wi-Fi, processor and memory readings.
struct DeviceInfoEnvironmentAttributes {
    std::optional<int64_t> sequence;
    std::optional<std::string> sampleStartTime;
    std::optional<int64_t> wifiReadingDuration;
    std::optional<int64_t> cpuReadingDuration;
    std::optional<int64_t> memoryReadingDuration;
    std::optional<std::string> wifiSsid;
    std::optional<std::string> wifiBssid;
    std::optional<std::string> wifiStandard;
    std::optional<int64_t> wifiChannelNumber;
    std::optional<std::string> wifiChannelWidth;
    std::optional<std::string> wifiChannelBand;
    std::optional<double> wifiCurrentTxSpeed;
    std::optional<double> wifiCurrentRxSpeed;
    std::optional<double> wifiMaxlinkTxSpeed;
    std::optional<double> wifiMaxlinkRxSpeed;
    std::optional<double> wifiRssi;
    std::optional<double> wifiNoise;
    std::optional<int64_t> wifiMcsIndex;
    std::optional<int64_t> wifiNss;
    std::optional<std::string> wifiSecurityProtocol;
    std::optional<std::vector<std::string>> cpuLoad;
    std::optional<int64_t> memoryTotalSystemCapacity;
    std::optional<int64_t> memoryFreeSystemCapacity;
    std::optional<int64_t> memoryUsedAppCapacity;

    // Every key may be missing or null; a value of the wrong kind fails the whole reading.
    static DeviceInfoEnvironmentAttributes fromJson(const Json& object);
    Json toJson() const;

    // A reading of 0 is what the platform reports when it has none.
    bool wifiRssiIsEmpty() const { return !wifiRssi || *wifiRssi == 0.0; }
    bool wifiRssiIsNotEmpty() const { return !wifiRssiIsEmpty(); }
    bool wifiNoiseIsEmpty() const { return !wifiNoise || *wifiNoise == 0.0; }
    bool wifiNoiseIsNotEmpty() const { return !wifiNoiseIsEmpty(); }
    // Some platforms report a hidden or unreadable network as "<unknown ssid>".
    bool ssidIsEmpty() const;
    bool ssidIsNotEmpty() const { return !ssidIsEmpty(); }
    std::string wifiGeneration() const;

    bool operator==(const DeviceInfoEnvironmentAttributes&) const = default;
};

// The device's fixed attributes, read once per run; absent where the device query gave nothing.
struct DeviceInfoStaticEnvironmentAttributes {
    std::optional<std::string> deviceManufacturer;
    std::optional<std::string> deviceModel;
    std::optional<std::string> deviceChipset;
    std::optional<std::string> operatingSystemName;
    std::optional<std::string> operatingSystemVersion;
    std::optional<int64_t> batteryLevel;
    std::optional<bool> energySavingEnabled;

    Json toJson() const;

    bool operator==(const DeviceInfoStaticEnvironmentAttributes&) const = default;
};

}  // namespace tavri
