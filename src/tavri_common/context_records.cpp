/*
 * Converts the device context records to JSON and reads the environment sample back from it. The
 * environment and static attribute records each list their keys and members once, in a generic
 * lambda that the record_json helpers walk; the location fix and the diagnostic build their
 * objects key by key. The Wi-Fi generation is computed on demand from the stored band and standard
 * and is not among the keys written.
 */
#include "tavri_common/context_records.h"

#include "tavri_common/ascii_case.h"
#include "tavri_common/record_json_fields.h"

namespace tavri {
namespace {

// The diagnostic writes its step outcomes as texts; "na" marks a step that did not run.
Json stepOutcome(const std::optional<bool>& outcome) {
    // Tests presence, not the value: an optional holding false passes this line and becomes the
    // text "false", so a failed step stays distinct from one that has no outcome.
    if (!outcome)
        return "na";
    return *outcome ? "true" : "false";
}

// One list serves both fromJson and toJson, so the two cannot disagree on a key. `self` is
// deduced, which lets it bind to a const record as well as a mutable one. A member left out here
// still compiles but is neither read nor written.
constexpr auto kEnvironmentFields = [](auto& self, auto&& visit) {
    visit("sequence", self.sequence);
    visit("sampleStartTime", self.sampleStartTime);
    visit("wifiReadingDuration", self.wifiReadingDuration);
    visit("cpuReadingDuration", self.cpuReadingDuration);
    visit("memoryReadingDuration", self.memoryReadingDuration);
    visit("wifiSsid", self.wifiSsid);
    visit("wifiBssid", self.wifiBssid);
    visit("wifiStandard", self.wifiStandard);
    visit("wifiChannelNumber", self.wifiChannelNumber);
    visit("wifiChannelWidth", self.wifiChannelWidth);
    visit("wifiChannelBand", self.wifiChannelBand);
    visit("wifiCurrentTxSpeed", self.wifiCurrentTxSpeed);
    visit("wifiCurrentRxSpeed", self.wifiCurrentRxSpeed);
    visit("wifiMaxlinkTxSpeed", self.wifiMaxlinkTxSpeed);
    visit("wifiMaxlinkRxSpeed", self.wifiMaxlinkRxSpeed);
    visit("wifiRssi", self.wifiRssi);
    visit("wifiNoise", self.wifiNoise);
    visit("wifiMcsIndex", self.wifiMcsIndex);
    visit("wifiNss", self.wifiNss);
    visit("wifiSecurityProtocol", self.wifiSecurityProtocol);
    visit("cpuLoad", self.cpuLoad);
    visit("memoryTotalSystemCapacity", self.memoryTotalSystemCapacity);
    visit("memoryFreeSystemCapacity", self.memoryFreeSystemCapacity);
    visit("memoryUsedAppCapacity", self.memoryUsedAppCapacity);
};

constexpr auto kStaticFields = [](auto& self, auto&& visit) {
    visit("deviceManufacturer", self.deviceManufacturer);
    visit("deviceModel", self.deviceModel);
    visit("deviceChipset", self.deviceChipset);
    visit("operatingSystemName", self.operatingSystemName);
    visit("operatingSystemVersion", self.operatingSystemVersion);
    visit("batteryLevel", self.batteryLevel);
    visit("energySavingEnabled", self.energySavingEnabled);
};

}  // namespace

Json GeolocationPosition::coords() const {
    // Each inner pair starts with a string, which makes the JSON library build an object here
    // rather than an array of arrays.
    return Json{{"latitude", latitude}, {"longitude", longitude}, {"accuracy", accuracy}};
}

Json GeolocationPosition::toJson() const {
    Json json = Json::object();
    json["timestamp"] = timestamp;
    json["latitude"] = latitude;
    json["longitude"] = longitude;
    json["accuracy"] = accuracy;
    json["source"] = source;
    json["sourceOther"] = jsonOrNull(sourceOther);
    // Repeats three of the values above in nested form; both forms come from the same members, so
    // a change to one should keep the other in step.
    json["coords"] = coords();
    return json;
}

// The times have no absent form: a step that did not run and kept its default shows 0 beside its
// "na", so the outcome must be read before the time.
Json NetworkDiagnosticValue::toJson() const {
    Json json = Json::object();
    json["internetHttpReachable"] = stepOutcome(internetHttpReachable);
    json["internetHttpResponseTime"] = internetHttpResponseTime;
    json["tcpConnectionSucceeded"] = stepOutcome(tcpConnectionSucceeded);
    json["tcpConnectionTime"] = tcpConnectionTime;
    json["gatewayPingSucceeded"] = stepOutcome(gatewayPingSucceeded);
    json["gatewayPingLatency"] = gatewayPingLatency;
    json["hostDnsResolved"] = stepOutcome(hostDnsResolved);
    json["hostDnsResolutionTime"] = hostDnsResolutionTime;
    json["altDnsResolved"] = stepOutcome(altDnsResolved);
    json["tcpPortsConnected"] = tcpPortsConnected;
    json["tcpPortsFailed"] = tcpPortsFailed;
    return json;
}

std::string mapWifiStandardToGeneration(const std::optional<std::string>& band,
                                        const std::optional<std::string>& standard) {
    if (!standard)
        return "";
    const std::string s = asciiLowercase(*standard);
    // Only this standard needs the band: "802.11ax" with "6 GHz" gives "6E", with "5 GHz" it gives
    // "6". Without a band it matches no later test and ends as "".
    if (s == "802.11ax" && band)
        return band->find('6') != std::string::npos ? "6E" : "6";
    // Whole texts are compared, so this bare form does not capture "802.11n" and the order of the
    // tests below does not matter.
    if (s == "802.11")
        return "0";
    if (s == "802.11b")
        return "1";
    if (s == "802.11a")
        return "2";
    if (s == "802.11g")
        return "3";
    if (s == "802.11n")
        return "4";
    if (s == "802.11ac")
        return "5";
    if (s == "802.11be")
        return "7";
    return "";
}

DeviceInfoEnvironmentAttributes DeviceInfoEnvironmentAttributes::fromJson(const Json& object) {
    return record_json::readFields<DeviceInfoEnvironmentAttributes>(
        object, "DeviceInfoEnvironmentAttributes", kEnvironmentFields);
}

Json DeviceInfoEnvironmentAttributes::toJson() const {
    return record_json::writeFields(*this, kEnvironmentFields);
}

// The presence test must come first, as the later ones dereference the optional. The marker is
// searched for anywhere in the text, so a quoted one counts too.
bool DeviceInfoEnvironmentAttributes::ssidIsEmpty() const {
    return !wifiSsid || wifiSsid->empty() || wifiSsid->find("<unknown ssid>") != std::string::npos;
}

std::string DeviceInfoEnvironmentAttributes::wifiGeneration() const {
    // Band first, then standard: both have the same type, so swapped arguments would still
    // compile.
    return mapWifiStandardToGeneration(wifiChannelBand, wifiStandard);
}

Json DeviceInfoStaticEnvironmentAttributes::toJson() const {
    return record_json::writeFields(*this, kStaticFields);
}

}  // namespace tavri
