/*
 * Turns the sample records into JSON objects and log text, and converts TWAMP samples into the
 * millisecond form of TestPacket. Key names for the larger flat records stand in generic field
 * lists, which hand each key and member to a visitor; the other records write their keys by hand.
 * The operator[] overloads build the full JSON form and look the key up in it, so a lookup agrees
 * with toJson but costs a whole object per call. No state is kept between calls.
 */
#include "tavri_common/measurement_records.h"

#include "tavri_common/number.h"
#include "tavri_common/record_json_fields.h"

#include <cmath>

namespace tavri {
namespace {

// The strings are the keys of the JSON form, so renaming one changes what a lookup by name finds.
// `self` is deduced, so the list accepts a const record as well as one being filled.
constexpr auto kTestPacketFields = [](auto& self, auto&& visit) {
    visit("peerSequenceNumber", self.peerSequenceNumber);
    visit("peerElapsedTimeMs", self.peerElapsedTimeMs);
    visit("peerReceiveElapsedTimeMs", self.peerReceiveElapsedTimeMs);
    visit("senderSequenceNumber", self.senderSequenceNumber);
    visit("senderElapsedTimeMs", self.senderElapsedTimeMs);
    visit("senderReceiveElapsedTimeMs", self.senderReceiveElapsedTimeMs);
    visit("roundTripTimeMs", self.roundTripTimeMs);
    visit("receiverSequenceNumber", self.receiverSequenceNumber);
};

constexpr auto kTwampFields = [](auto& self, auto&& visit) {
    visit("senderSeqNum", self.senderSeqNum);
    visit("reflectorSeqNum", self.reflectorSeqNum);
    visit("receiverSeqNum", self.receiverSeqNum);
    visit("senderTimeUs", self.senderTimeUs);
    visit("reflectorRecvTimeUs", self.reflectorRecvTimeUs);
    visit("reflectorSendTimeUs", self.reflectorSendTimeUs);
    visit("receiverTimeUs", self.receiverTimeUs);
    visit("rttUs", self.rttUs);
};

constexpr auto kEndpointFields = [](auto& self, auto&& visit) {
    visit("connectionId", self.connectionId);
    visit("observer", self.observer);
    visit("localAddressFamily", self.localAddressFamily);
    visit("localAddress", self.localAddress);
    visit("localPort", self.localPort);
    visit("remoteAddressFamily", self.remoteAddressFamily);
    visit("remoteAddress", self.remoteAddress);
    visit("remotePort", self.remotePort);
};

// Plain fields written as they are (the optional ones through jsonOrNull).
template <typename Record, typename Fields>
Json writePlainFields(const Record& record, Fields fields) {
    // Each value is assigned straight to the Json, so a listed member needs a type that Json
    // converts by itself, as the integers and strings of the two lists passed here do.
    Json json = Json::object();
    fields(record, [&](const char* key, const auto& value) { json[key] = value; });
    return json;
}

// The TWAMP sample and the received packet share field names and meanings.
template <typename Sample>
TestPacket testPacketOf(const Sample& s) {
    // Works on TwampMeasurement and ReflectedTwampPacket alike because it relies on member names
    // alone; renaming a member in one of them stops this from compiling. The reflector becomes the
    // "peer" of the packet. Each time is cast to double before the division, so 1500 us gives 1.5
    // ms where an integer division would give 1. The -1 of a field that was never filled is
    // converted like any other number, to -0.001 ms or sequence number -1, and does not become an
    // empty optional.
    TestPacket packet;
    packet.peerSequenceNumber = static_cast<double>(s.reflectorSeqNum);
    packet.peerElapsedTimeMs = static_cast<double>(s.reflectorSendTimeUs) / 1000.0;
    packet.peerReceiveElapsedTimeMs = static_cast<double>(s.reflectorRecvTimeUs) / 1000.0;
    packet.senderSequenceNumber = s.senderSeqNum;
    packet.senderElapsedTimeMs = static_cast<double>(s.senderTimeUs) / 1000.0;
    packet.senderReceiveElapsedTimeMs = static_cast<double>(s.receiverTimeUs) / 1000.0;
    packet.roundTripTimeMs = static_cast<double>(s.rttUs) / 1000.0;
    packet.receiverSequenceNumber = s.receiverSeqNum;
    return packet;
}

}  // namespace

Json TestPacket::toJson() const {
    return record_json::writeFields(*this, kTestPacketFields);
}

std::optional<Json> TestPacket::operator[](std::string_view key) const {
    return record_json::lookup(toJson(), key);
}

Json TwampMeasurement::toJson() const {
    return writePlainFields(*this, kTwampFields);
}

TestPacket TwampMeasurement::toTestPacket() const {
    return testPacketOf(*this);
}

TestPacket ReflectedTwampPacket::toTestPacket() const {
    return testPacketOf(*this);
}

// Reads the same five keys that toJson writes, with the direction in its wire form both ways, so a
// key changed here must change there too.
DesktopTcpBandwidthMeasure DesktopTcpBandwidthMeasure::fromJson(const Json& object) {
    JsonReader reader(object, "DesktopTcpBandwidthMeasure");
    DesktopTcpBandwidthMeasure measure;
    measure.sequence = reader.requireInt("sequence");
    measure.bits = reader.requireInt("bits");
    measure.streams = reader.requireInt("streams");
    measure.intervalMs = reader.requireInt("intervalMs");
    measure.direction = record_json::readWireEnum<Direction>(reader, "direction");
    return measure;
}

Json DesktopTcpBandwidthMeasure::toJson() const {
    Json json = Json::object();
    json["sequence"] = sequence;
    json["bits"] = bits;
    json["streams"] = streams;
    json["intervalMs"] = intervalMs;
    json["direction"] = record_json::wireJson(direction);
    return json;
}

std::optional<Json> DesktopTcpBandwidthMeasure::operator[](std::string_view key) const {
    return record_json::lookup(toJson(), key);
}

Json InstantBandwidthMeasure::toJson() const {
    Json json = Json::object();
    json["bandwidthBitsps"] = bandwidthBitsps;
    json["elapsedTimeMs"] = elapsedTimeMs;
    json["amountOfStreams"] = amountOfStreams;
    json["streamValues"] = jsonOrNull(streamValues);
    json["direction"] = record_json::wireJson(direction);
    return json;
}

std::optional<Json> InstantBandwidthMeasure::operator[](std::string_view key) const {
    return record_json::lookup(toJson(), key);
}

std::string InstantBandwidthMeasure::toString() const {
    using number::shortestReal;
    // A reading of 12500000 bits/s over 500 ms with 4 streams and no stream values gives
    // "12500000.0,12.5,500.0,4.0,null" and a line break. The sign is dropped in the Mbit/s column
    // alone. Stream values are written as one JSON array with commas of its own, so splitting the
    // line at commas gives no fixed number of columns. The direction is not part of the text.
    return shortestReal(bandwidthBitsps) + "," +
           shortestReal(std::fabs(bandwidthBitsps / 1000000.0)) + "," +
           shortestReal(elapsedTimeMs) + "," + shortestReal(amountOfStreams) + "," +
           writeJson(jsonOrNull(streamValues)) + "\n";
}

std::string WeightedValue::toString() const {
    return "[" + number::shortestReal(weight) + "] " + number::shortestReal(value);
}

Json ConnectionEndpoints::toJson() const {
    return writePlainFields(*this, kEndpointFields);
}

// Compares with the text "null", so an empty string counts as known: a default-built record, whose
// parts are all empty, gives false.
bool ConnectionEndpoints::isAllNull() const {
    // The list holds pointers so that the six strings are not copied for the comparison.
    for (const std::string* part : {&localAddressFamily, &localAddress, &localPort,
                                    &remoteAddressFamily, &remoteAddress, &remotePort})
        if (*part != "null")
            return false;
    return true;
}

Json DnsMeasurement::toJson() const {
    Json json = Json::object();
    // The three enums go out in their wire form here, while toString uses enumText. `result` is
    // nested as a JSON value, not as quoted text.
    json["measurementType"] = record_json::wireJson(measurementType);
    json["resolverIpAddress"] = resolverIpAddress;
    json["queryTimeMicroseconds"] = queryTimeMicroseconds;
    json["ipFamily"] = record_json::wireJson(ipFamily);
    json["result"] = result;
    json["errorType"] = record_json::wireJson(errorType);
    return json;
}

std::string DnsMeasurement::toString() const {
    // The two line breaks at the end leave a blank line between entries written one after another.
    return "measurementType: " + enumText(measurementType) + ", Resolver: " + resolverIpAddress +
           ", QueryTime: " + number::integerText(queryTimeMicroseconds) +
           ", AddrType: " + enumText(ipFamily) + ", ErrorType: " + enumText(errorType) +
           ", Result: " + writeJson(result) + "\n\n";
}

MetricValue MetricValue::zero(std::string unit, std::optional<std::string> value) {
    // Without a value the metric holds "-", which isEmpty recognises. With one, even "0", it
    // counts as filled. The unit is kept in both cases, so an empty metric in "ms" displays as "-
    // ms".
    return MetricValue{value.value_or("-"), std::move(unit)};
}

bool MetricValue::isEmpty() const {
    // An exact match on the whole value: "" and "0" are not empty, nor is a dash with a blank
    // beside it.
    return value == "-" || value == "\u2014";
}

}  // namespace tavri
