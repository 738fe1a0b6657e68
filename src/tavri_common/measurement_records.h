// tavri_common/measurement_records: the samples the engines produce (packet-train and TWAMP
// samples, bandwidth samples and live readings, connection endpoints, DNS queries) and the
// small display value of a metric. The context records are in context_records.h.
//
// Each record with a JSON form writes every key, in field order, an absent value as null:
// the LMAP table writer looks report columns up in these forms by name.
#pragma once

#include "tavri_common/context_records.h"
#include "tavri_common/enums.h"
#include "tavri_common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavri {

// One packet-train sample in milliseconds: the form in which a TWAMP exchange is analysed
// and published live. Times are epoch-based, so only their differences matter.
struct TestPacket {
    std::optional<double> peerSequenceNumber;
    std::optional<double> peerElapsedTimeMs;         // reflector sent it back
    std::optional<double> peerReceiveElapsedTimeMs;  // reflector received it
    std::optional<int64_t> senderSequenceNumber;
    std::optional<double> senderElapsedTimeMs;
    std::optional<double> senderReceiveElapsedTimeMs;
    std::optional<double> roundTripTimeMs;
    // Reflected packets accepted before this one (0 for the first).
    std::optional<int64_t> receiverSequenceNumber;

    Json toJson() const;
    // The value under `key` in the JSON form; none when the form has no such key.
    std::optional<Json> operator[](std::string_view key) const;

    bool operator==(const TestPacket&) const = default;
};

// One TWAMP sample as it goes into the report, in epoch microseconds.
struct TwampMeasurement {
    int64_t senderSeqNum = 0;
    int64_t reflectorSeqNum = 0;
    int64_t receiverSeqNum = 0;
    int64_t senderTimeUs = 0;
    int64_t reflectorRecvTimeUs = 0;
    int64_t reflectorSendTimeUs = 0;
    int64_t receiverTimeUs = 0;
    int64_t rttUs = 0;

    Json toJson() const;
    TestPacket toTestPacket() const;

    bool operator==(const TwampMeasurement&) const = default;
};

// One reflected TWAMP test packet as received; the receiver fills it field by field, and a
// field it never reached stays -1.
struct ReflectedTwampPacket {
    int64_t senderSeqNum = -1;
    int64_t reflectorSeqNum = -1;
    int64_t receiverSeqNum = -1;
    int64_t senderTimeUs = -1;
    int64_t reflectorRecvTimeUs = -1;
    int64_t reflectorSendTimeUs = -1;
    int64_t receiverTimeUs = -1;
    int64_t rttUs = -1;

    TestPacket toTestPacket() const;

    bool operator==(const ReflectedTwampPacket&) const = default;
};

// One TCP bandwidth sample of the report table.
struct DesktopTcpBandwidthMeasure {
    int64_t sequence = 0;
    int64_t bits = 0;  // all streams together, over the interval
    int64_t streams = 0;
    int64_t intervalMs = 0;
    Direction direction = Direction::download;

    // Every key required; numbers truncated towards zero; "direction" must name a member.
    static DesktopTcpBandwidthMeasure fromJson(const Json& object);
    Json toJson() const;
    std::optional<Json> operator[](std::string_view key) const;

    bool operator==(const DesktopTcpBandwidthMeasure&) const = default;
};

// One live bandwidth reading for the dials.
struct InstantBandwidthMeasure {
    double bandwidthBitsps = 0.0;
    double elapsedTimeMs = 0.0;  // length of the interval the reading covers
    double amountOfStreams = 0.0;
    std::optional<std::vector<double>> streamValues;
    Direction direction = Direction::download;

    Json toJson() const;
    std::optional<Json> operator[](std::string_view key) const;
    // Log line: bits/s, |Mbit/s|, interval, streams and per-stream values, comma-separated.
    std::string toString() const;

    bool operator==(const InstantBandwidthMeasure&) const = default;
};

// An element of a weighted median, such as a bit rate weighted by its interval length.
struct WeightedValue {
    double value = 0.0;
    double weight = 0.0;

    std::string toString() const;  // "[weight] value"

    bool operator==(const WeightedValue&) const = default;
};

// The endpoints of one test connection; an unknown part is the text "null".
struct ConnectionEndpoints {
    std::string connectionId;
    std::string observer;
    std::string localAddressFamily;  // "ip4", "ip6" or "null"
    std::string localAddress;
    std::string localPort;
    std::string remoteAddressFamily;
    std::string remoteAddress;
    std::string remotePort;

    Json toJson() const;
    // True when nothing is known of either end (connectionId and observer do not count).
    bool isAllNull() const;

    bool operator==(const ConnectionEndpoints&) const = default;
};

// One DNS query of the resolver checks.
struct DnsMeasurement {
    DnsMeasurementType measurementType = DnsMeasurementType::other;
    std::string resolverIpAddress;  // empty when the query produced none
    int64_t queryTimeMicroseconds = 0;
    IpFamilyDnsMeasurement ipFamily = IpFamilyDnsMeasurement::none;
    Json result = Json::object();  // text -> any value
    DnsErrorType errorType = DnsErrorType::noError;

    Json toJson() const;
    std::string toString() const;

    bool operator==(const DnsMeasurement&) const = default;
};

// A value ready for display with its unit; "-" or an em dash marks an empty metric.
struct MetricValue {
    std::string value;
    std::string unit;

    static MetricValue zero(std::string unit, std::optional<std::string> value = std::nullopt);
    bool isEmpty() const;
    bool isNotEmpty() const { return !isEmpty(); }
    std::string displayValue() const { return value + " " + unit; }

    bool operator==(const MetricValue&) const = default;
};

}  // namespace tavri
