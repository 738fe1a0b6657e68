/*
 * Fixes the JSON, text and lookup forms of the measurement records, which other code depends on by
 * exact key and spelling. A record goes out through toJson and writeJson, and the readable ones
 * come back through parseJson and fromJson, where fields are checked and converted. Tables of
 * cases carry a name or the input into the failure message. Further tests cover derived values:
 * conversion between packet types, emptiness of readings, the Wi-Fi generation and display text.
 */
#include "tavri_common/measurement_records.h"

#include "support/conversion_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavri {
namespace {

// The text a written form must have exactly: keys, their order, nulls and number forms.
TEST(MeasurementRecords, WrittenFormsCarryEveryKeyInFieldOrder) {
    // Two fields are set and the other six stay empty. Empty fields are written as null, not left
    // out, so the set of keys is the same for every packet.
    TestPacket partial;
    partial.senderSequenceNumber = 4;
    partial.roundTripTimeMs = 12.0;

    // The stream count is a real here and is written as 6.0, whereas DesktopTcpBandwidthMeasure
    // writes its count as the integer 6.
    InstantBandwidthMeasure reading{8.5e6, 500.0, 6.0, std::nullopt, Direction::upload};
    InstantBandwidthMeasure perStream = reading;
    perStream.streamValues = std::vector<double>{1.0, 2.5};

    // The JSON form has its own spelling for some enumerators: reflectPriming becomes
    // "reflect-priming", while notFound stays as it is.
    DnsMeasurement dns{DnsMeasurementType::reflectPriming,
                       "10.0.0.1",
                       1234,
                       IpFamilyDnsMeasurement::ip4,
                       Json{{"error", false}},
                       DnsErrorType::notFound};

    // The outcomes have three states, written as texts: "true", "false", or "na" for a step
    // without a result. Times of steps that didn't run are 0 and not null, so a reader has to look
    // at the outcome before trusting a 0.
    NetworkDiagnosticValue httpOnly;
    httpOnly.internetHttpReachable = true;
    httpOnly.internetHttpResponseTime = 87;
    httpOnly.hostDnsResolved = false;

    // A false flag is a value: it has to come out as false and not as the null of an unset field.
    DeviceInfoStaticEnvironmentAttributes device;
    device.deviceModel = "XPS 13";
    device.batteryLevel = 80;
    device.energySavingEnabled = false;

    struct Case {
        const char* name;
        Json json;
        const char* text;
    };
    // Adjacent raw literals join into one text without a break. GeolocationPosition writes its
    // coordinates twice, at the top level and again under "coords", and both copies must agree.
    const Case cases[] = {
        {"empty TestPacket", TestPacket{}.toJson(),
         R"({"peerSequenceNumber":null,"peerElapsedTimeMs":null,"peerReceiveElapsedTimeMs":null,)"
         R"("senderSequenceNumber":null,"senderElapsedTimeMs":null,"senderReceiveElapsedTimeMs":null,)"
         R"("roundTripTimeMs":null,"receiverSequenceNumber":null})"},
        {"partial TestPacket", partial.toJson(),
         R"({"peerSequenceNumber":null,"peerElapsedTimeMs":null,"peerReceiveElapsedTimeMs":null,)"
         R"("senderSequenceNumber":4,"senderElapsedTimeMs":null,"senderReceiveElapsedTimeMs":null,)"
         R"("roundTripTimeMs":12.0,"receiverSequenceNumber":null})"},
        {"TwampMeasurement", TwampMeasurement{1, 2, 3, 4, 5, 6, 7, 8}.toJson(),
         R"({"senderSeqNum":1,"reflectorSeqNum":2,"receiverSeqNum":3,"senderTimeUs":4,)"
         R"("reflectorRecvTimeUs":5,"reflectorSendTimeUs":6,"receiverTimeUs":7,"rttUs":8})"},
        {"DesktopTcpBandwidthMeasure",
         DesktopTcpBandwidthMeasure{3, 4900000, 6, 500, Direction::download}.toJson(),
         R"({"sequence":3,"bits":4900000,"streams":6,"intervalMs":500,"direction":"download"})"},
        {"InstantBandwidthMeasure", reading.toJson(),
         R"({"bandwidthBitsps":8500000.0,"elapsedTimeMs":500.0,"amountOfStreams":6.0,)"
         R"("streamValues":null,"direction":"upload"})"},
        {"InstantBandwidthMeasure with streams", perStream.toJson(),
         R"({"bandwidthBitsps":8500000.0,"elapsedTimeMs":500.0,"amountOfStreams":6.0,)"
         R"("streamValues":[1.0,2.5],"direction":"upload"})"},
        {"ConnectionEndpoints",
         ConnectionEndpoints{"0", "ma", "ip6", "null", "40000", "ip6", "::1", "862"}.toJson(),
         R"({"connectionId":"0","observer":"ma","localAddressFamily":"ip6","localAddress":"null",)"
         R"("localPort":"40000","remoteAddressFamily":"ip6","remoteAddress":"::1","remotePort":"862"})"},
        {"DnsMeasurement", dns.toJson(),
         R"({"measurementType":"reflect-priming","resolverIpAddress":"10.0.0.1",)"
         R"("queryTimeMicroseconds":1234,"ipFamily":"ip4","result":{"error":false},)"
         R"("errorType":"notFound"})"},
        {"GeolocationPosition",
         GeolocationPosition{1700000000123, -23.5, -46.625, 12, "linux-geolocator", ""}.toJson(),
         R"({"timestamp":1700000000123,"latitude":-23.5,"longitude":-46.625,"accuracy":12,)"
         R"("source":"linux-geolocator","sourceOther":"",)"
         R"("coords":{"latitude":-23.5,"longitude":-46.625,"accuracy":12}})"},
        {"GeolocationPosition without other source",
         GeolocationPosition{1, 0.0, 0.0, 0, "s", std::nullopt}.toJson(),
         R"({"timestamp":1,"latitude":0.0,"longitude":0.0,"accuracy":0,"source":"s",)"
         R"("sourceOther":null,"coords":{"latitude":0.0,"longitude":0.0,"accuracy":0}})"},
        {"NetworkDiagnosticValue where only some steps ran", httpOnly.toJson(),
         R"({"internetHttpReachable":"true","internetHttpResponseTime":87,)"
         R"("tcpConnectionSucceeded":"na","tcpConnectionTime":0,"gatewayPingSucceeded":"na",)"
         R"("gatewayPingLatency":0.0,"hostDnsResolved":"false","hostDnsResolutionTime":0,)"
         R"("altDnsResolved":"na","tcpPortsConnected":[],"tcpPortsFailed":[]})"},
        {"DeviceInfoStaticEnvironmentAttributes", device.toJson(),
         R"({"deviceManufacturer":null,"deviceModel":"XPS 13","deviceChipset":null,)"
         R"("operatingSystemName":null,"operatingSystemVersion":null,"batteryLevel":80,)"
         R"("energySavingEnabled":false})"},
    };
    // Comparing text and not Json values also fixes the order of the keys and the difference
    // between 12 and 12.0.
    for (const Case& c : cases)
        EXPECT_EQ(writeJson(c.json), c.text) << c.name;
}

TEST(MeasurementRecords, TwampSamplesConvertToTestPacketsWithoutRounding) {
    // The round trip leaves out the time spent at the reflector: 2001 - 500 = 1501 µs overall,
    // less 1250 - 1000 = 250 µs there, gives 1251.
    TwampMeasurement sample{
        7, 8, 6, 1700000000000500, 1700000000001000, 1700000000001250, 1700000000002001, 1251};
    TestPacket packet = sample.toTestPacket();
    EXPECT_EQ(packet.peerSequenceNumber, 8.0);
    // The peer's elapsed time comes from the reflector's send time (…1250 µs) and its receive time
    // from the reflector's receive time (…1000 µs). The two are easily swapped, and a quarter of a
    // millisecond apart here.
    EXPECT_EQ(packet.peerElapsedTimeMs, 1700000000001.25);
    EXPECT_EQ(packet.peerReceiveElapsedTimeMs, 1700000000001.0);
    EXPECT_EQ(packet.senderSequenceNumber, 7);
    // Microsecond counts of this size lie below 2^53, so a double holds them exactly, and one
    // division by 1000 yields the double nearest to the true value. That is why exact comparison
    // works, even for the .001 below.
    EXPECT_EQ(packet.senderElapsedTimeMs, 1700000000000.5);
    EXPECT_EQ(packet.senderReceiveElapsedTimeMs, 1700000000002.001);
    EXPECT_EQ(packet.roundTripTimeMs, 1.251);
    EXPECT_EQ(packet.receiverSequenceNumber, 6);

    // The same numbers, set field by field on the received packet type, must give an equal
    // TestPacket, so the two conversions can't drift apart.
    ReflectedTwampPacket received;
    received.senderSeqNum = 7;
    received.reflectorSeqNum = 8;
    received.receiverSeqNum = 6;
    received.senderTimeUs = sample.senderTimeUs;
    received.reflectorRecvTimeUs = sample.reflectorRecvTimeUs;
    received.reflectorSendTimeUs = sample.reflectorSendTimeUs;
    received.receiverTimeUs = sample.receiverTimeUs;
    received.rttUs = sample.rttUs;
    EXPECT_EQ(received.toTestPacket(), packet);

    // An unfilled packet holds -1 in its fields, and these are converted like real values: -1 µs
    // becomes -0.001 ms. The result is therefore not the same as a default TestPacket, whose
    // fields are null.
    TestPacket unfilled = ReflectedTwampPacket{}.toTestPacket();
    EXPECT_EQ(unfilled.senderSequenceNumber, -1);
    EXPECT_EQ(unfilled.receiverSequenceNumber, -1);
    EXPECT_EQ(unfilled.peerSequenceNumber, -1.0);
    for (const auto& time : {unfilled.peerElapsedTimeMs, unfilled.peerReceiveElapsedTimeMs,
                             unfilled.senderElapsedTimeMs, unfilled.senderReceiveElapsedTimeMs,
                             unfilled.roundTripTimeMs})
        EXPECT_EQ(time, -0.001);
}

TEST(DesktopTcpBandwidthMeasureReader, TruncatesNumbersAndRoundTrips) {
    // Integer fields accept reals: 4.9e6 is read as 4900000, and 500.7 loses its fraction and
    // becomes 500.
    auto measure = DesktopTcpBandwidthMeasure::fromJson(parseJson(
        R"({"sequence": 3, "bits": 4.9e6, "streams": 6, "intervalMs": 500.7, "direction": "upload"})"));
    EXPECT_EQ(measure, (DesktopTcpBandwidthMeasure{3, 4900000, 6, 500, Direction::upload}));
    // Writing the record and reading it again must give an equal one, although the first input
    // used other number forms.
    EXPECT_EQ(DesktopTcpBandwidthMeasure::fromJson(parseJson(writeJson(measure.toJson()))),
              measure);
    // Numbers below zero truncate towards zero, not down.
    EXPECT_EQ(
        DesktopTcpBandwidthMeasure::fromJson(
            parseJson(R"({"sequence":-2.9,"bits":0,"streams":1,"intervalMs":1,"direction":"end"})"))
            .sequence,
        -2);
}

TEST(DesktopTcpBandwidthMeasureReader, FailuresNameRecordKeyAndCause) {
    const std::string prefix = "Error converting JSON of DesktopTcpBandwidthMeasure at key ";
    // The list is part of the message, so adding, renaming or reordering a direction changes the
    // expected text.
    const std::string directions =
        "accepted values: download, upload, packetTrain, initial, end, udp";
    struct Case {
        const char* json;
        std::string message;
    };
    // Each input has a single fault, so the result doesn't depend on the order in which fields are
    // read. A missing direction has a message of its own, unlike a missing number, and names match
    // by exact case: "Upload" is refused. When the whole value isn't an object there is no key to
    // blame, and the key is empty.
    const Case cases[] = {
        {R"({"sequence":3,"bits":1,"streams":6,"intervalMs":500})",
         prefix + "'direction': A value must be provided for Direction; " + directions},
        {R"({"sequence":3,"bits":1,"streams":6,"intervalMs":500,"direction":"Upload"})",
         prefix + "'direction': \"Upload\" is not a valid Direction; " + directions},
        {R"({"sequence":3,"bits":1,"streams":6,"intervalMs":500,"direction":1})",
         prefix + "'direction': expected a string, got integer"},
        {R"({"bits":1,"streams":6,"intervalMs":500,"direction":"upload"})",
         prefix + "'sequence': required key is missing"},
        {R"({"sequence":3,"bits":"1","streams":6,"intervalMs":500,"direction":"upload"})",
         prefix + "'bits': expected a number, got string"},
        {R"({"sequence":3,"bits":1,"streams":null,"intervalMs":500,"direction":"upload"})",
         prefix + "'streams': required value is null"},
        {R"({"sequence":3,"bits":1e19,"streams":6,"intervalMs":500,"direction":"upload"})",
         prefix + "'bits': number 10000000000000000000.0 is outside the 64-bit integer range"},
        {R"([1,2])",
         "Error converting JSON of DesktopTcpBandwidthMeasure at key '': expected an "
         "object, got array"},
    };
    // The whole message is compared, so wording, quoting and key are fixed together.
    for (const Case& c : cases)
        EXPECT_EQ(test::conversionErrorOf(
                      [&] { DesktopTcpBandwidthMeasure::fromJson(parseJson(c.json)); }),
                  c.message)
            << c.json;
}

// Fills every field that toJson writes. One left out would be null on both sides of the round
// trip, and a key that is written but not read back would go unnoticed. A new field belongs here
// as well as in the list of keys below.
DeviceInfoEnvironmentAttributes fullSample() {
    DeviceInfoEnvironmentAttributes s;
    s.sequence = 12;
    s.sampleStartTime = "2026-12-16T08:00:00.100Z";
    s.wifiReadingDuration = 3;
    s.cpuReadingDuration = 1;
    s.memoryReadingDuration = 2;
    // Accented letters make the round trip cover text outside ASCII.
    s.wifiSsid = "Casa São João";
    s.wifiBssid = "aa:bb:cc:dd:ee:ff";
    s.wifiStandard = "802.11ax";
    s.wifiChannelNumber = 36;
    s.wifiChannelWidth = "80 MHz";
    s.wifiChannelBand = "5 GHz";
    s.wifiCurrentTxSpeed = 866.7;
    s.wifiCurrentRxSpeed = 780.0;
    // The two maximum speeds differ slightly, as do the current ones, so a swap of Tx and Rx shows
    // up.
    s.wifiMaxlinkTxSpeed = 1200.0;
    s.wifiMaxlinkRxSpeed = 1201.5;
    s.wifiRssi = -52.0;
    s.wifiNoise = -95.0;
    s.wifiMcsIndex = 9;
    s.wifiNss = 2;
    s.wifiSecurityProtocol = "WPA3";
    s.cpuLoad = std::vector<std::string>{"12.5", "3.0"};
    // 2^34 here and 2^33 below don't fit in 32 bits, so a narrower field would break the round
    // trip.
    s.memoryTotalSystemCapacity = 17179869184;
    s.memoryFreeSystemCapacity = 8589934592;
    s.memoryUsedAppCapacity = 104857600;
    return s;
}

TEST(DeviceInfoEnvironmentAttributesReader, RoundTripsFullAndEmptySamples) {
    const DeviceInfoEnvironmentAttributes full = fullSample();
    Json written = full.toJson();
    // The report's columns are looked up under exactly these keys.
    std::vector<std::string> keys;
    // The keys are taken in the order of the object, so the comparison catches a moved key as well
    // as a renamed one.
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"sequence",
                                              "sampleStartTime",
                                              "wifiReadingDuration",
                                              "cpuReadingDuration",
                                              "memoryReadingDuration",
                                              "wifiSsid",
                                              "wifiBssid",
                                              "wifiStandard",
                                              "wifiChannelNumber",
                                              "wifiChannelWidth",
                                              "wifiChannelBand",
                                              "wifiCurrentTxSpeed",
                                              "wifiCurrentRxSpeed",
                                              "wifiMaxlinkTxSpeed",
                                              "wifiMaxlinkRxSpeed",
                                              "wifiRssi",
                                              "wifiNoise",
                                              "wifiMcsIndex",
                                              "wifiNss",
                                              "wifiSecurityProtocol",
                                              "cpuLoad",
                                              "memoryTotalSystemCapacity",
                                              "memoryFreeSystemCapacity",
                                              "memoryUsedAppCapacity"}));
    // The sample goes through actual text, which tests the number and string forms along with the
    // field mapping.
    EXPECT_EQ(DeviceInfoEnvironmentAttributes::fromJson(parseJson(writeJson(written))), full);

    const DeviceInfoEnvironmentAttributes empty;
    // items() refers to the object it is called on, so the form gets a name that lasts through the
    // loop; a temporary could be gone before the first step.
    const Json emptyForm = empty.toJson();
    for (const auto& [key, value] : emptyForm.items())
        EXPECT_TRUE(value.is_null()) << key;
    // A missing key and a null value read the same, so "{}" and the form with a null under each
    // key both give the empty sample.
    EXPECT_EQ(DeviceInfoEnvironmentAttributes::fromJson(parseJson("{}")), empty);
    EXPECT_EQ(DeviceInfoEnvironmentAttributes::fromJson(empty.toJson()), empty);

    // Integer fields take any number and truncate it; real fields keep it.
    auto read = DeviceInfoEnvironmentAttributes::fromJson(
        parseJson(R"({"wifiChannelNumber": 36.9, "wifiRssi": -52, "sequence": null})"));
    // 36.9 is cut to 36, while the integer -52 is widened to the real -52.0. A null for "sequence"
    // leaves that field unset and isn't an error.
    EXPECT_EQ(read.wifiChannelNumber, 36);
    EXPECT_EQ(read.wifiRssi, -52.0);
    EXPECT_EQ(read.sequence, std::nullopt);
}

TEST(DeviceInfoEnvironmentAttributesReader, FailuresNameRecordKeyAndCause) {
    const std::string prefix = "Error converting JSON of DeviceInfoEnvironmentAttributes at key ";
    struct Case {
        const char* json;
        std::string message;
    };
    // These fields may be absent, but a value that is present must have the right type. Elements
    // of an array are counted from 0, so "element 1" is the second one, the number 2.
    const Case cases[] = {
        {R"({"wifiSsid": 5})", prefix + "'wifiSsid': expected a string, got integer"},
        {R"({"sequence": "1"})", prefix + "'sequence': expected a number, got string"},
        {R"({"wifiRssi": true})", prefix + "'wifiRssi': expected a number, got boolean"},
        {R"({"cpuLoad": "12"})", prefix + "'cpuLoad': expected an array, got string"},
        {R"({"cpuLoad": ["1", 2]})",
         prefix + "'cpuLoad': expected an array of strings, element 1 is integer"},
        {R"({"memoryTotalSystemCapacity": 1e300})",
         prefix + "'memoryTotalSystemCapacity': number 1e300 is outside the 64-bit integer range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::conversionErrorOf(
                      [&] { DeviceInfoEnvironmentAttributes::fromJson(parseJson(c.json)); }),
                  c.message)
            << c.json;
}

TEST(DeviceInfoEnvironmentAttributes, EmptinessOfReadings) {
    struct Case {
        const char* name;
        // A function sets the readings, so a case names just the fields it cares about and the
        // rest stay unset.
        std::function<void(DeviceInfoEnvironmentAttributes&)> set;
        bool rssiEmpty, noiseEmpty, ssidEmpty;
    };
    // Emptiness is wider than a missing value: a reading of exactly 0.0 counts as none, and so
    // does an SSID that is "" or the placeholder. The placeholder is matched here with the
    // quotation marks that are part of its text.
    const Case cases[] = {
        {"nothing read", [](auto&) {}, true, true, true},
        {"zero readings and empty SSID",
         [](auto& s) {
             s.wifiRssi = 0.0;
             s.wifiNoise = 0.0;
             s.wifiSsid = "";
         },
         true, true, true},
        {"platform placeholder SSID", [](auto& s) { s.wifiSsid = "\"<unknown ssid>\""; }, true,
         true, true},
        {"real readings",
         [](auto& s) {
             s.wifiRssi = -60.0;
             s.wifiNoise = -90.0;
             s.wifiSsid = "Casa";
         },
         false, false, false},
    };
    // Each pair of methods is checked against the same flag, so the two must stay exact opposites.
    for (const Case& c : cases) {
        DeviceInfoEnvironmentAttributes sample;
        c.set(sample);
        EXPECT_EQ(sample.wifiRssiIsEmpty(), c.rssiEmpty) << c.name;
        EXPECT_EQ(sample.wifiRssiIsNotEmpty(), !c.rssiEmpty) << c.name;
        EXPECT_EQ(sample.wifiNoiseIsEmpty(), c.noiseEmpty) << c.name;
        EXPECT_EQ(sample.wifiNoiseIsNotEmpty(), !c.noiseEmpty) << c.name;
        EXPECT_EQ(sample.ssidIsEmpty(), c.ssidEmpty) << c.name;
        EXPECT_EQ(sample.ssidIsNotEmpty(), !c.ssidEmpty) << c.name;
    }
}

TEST(DeviceInfoEnvironmentAttributes, WifiGenerationFromBandAndStandard) {
    struct Case {
        std::optional<std::string> band, standard;
        const char* generation;
    };
    // The band matters for 802.11ax alone: on 6 GHz it is "6E", on another band "6", and with no
    // band at all the answer is "". An empty band text isn't the same as none and gives "6".
    // Elsewhere the band is ignored, as 802.11be on 6 GHz is still "7". Letter case doesn't count,
    // and an unknown or missing standard gives "".
    const Case cases[] = {
        {std::nullopt, "802.11ax", ""}, {std::nullopt, "802.11AX", ""}, {"6", "802.11ax", "6E"},
        {"6 GHz", "802.11AX", "6E"},    {"5 GHz", "802.11ax", "6"},     {"", "802.11ax", "6"},
        {std::nullopt, "802.11", "0"},  {"2.4 GHz", "802.11b", "1"},    {"5 GHz", "802.11a", "2"},
        {"2.4 GHz", "802.11g", "3"},    {"6", "802.11N", "4"},          {"5 GHz", "802.11ac", "5"},
        {"6 GHz", "802.11be", "7"},     {"5 GHz", "802.11zz", ""},      {"5 GHz", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapWifiStandardToGeneration(c.band, c.standard), c.generation)
            << c.band.value_or("<none>") << " / " << c.standard.value_or("<none>");
        // The method must agree with the free function when the sample holds the same band and
        // standard.
        DeviceInfoEnvironmentAttributes sample;
        sample.wifiChannelBand = c.band;
        sample.wifiStandard = c.standard;
        EXPECT_EQ(sample.wifiGeneration(), c.generation);
    }
}

TEST(ConnectionEndpoints, AllNullIgnoresIdAndObserver) {
    // Unknown parts are the text "null", not absent values. The id and the observer are filled in
    // and still don't count.
    ConnectionEndpoints unknown{"7", "anyone", "null", "null", "null", "null", "null", "null"};
    EXPECT_TRUE(unknown.isAllNull());
    // Pointers to members let the loop make one part known at a time, starting from a fresh copy,
    // which shows that a single known part is enough. The test looks for text other than "null",
    // so "ip4" serves even for an address or a port.
    std::string ConnectionEndpoints::*parts[] = {
        &ConnectionEndpoints::localAddressFamily, &ConnectionEndpoints::localAddress,
        &ConnectionEndpoints::localPort,          &ConnectionEndpoints::remoteAddressFamily,
        &ConnectionEndpoints::remoteAddress,      &ConnectionEndpoints::remotePort};
    for (auto part : parts) {
        ConnectionEndpoints known = unknown;
        known.*part = "ip4";
        EXPECT_FALSE(known.isAllNull());
    }
}

TEST(MeasurementRecords, KeyLookupAnswersFromTheJsonForm) {
    TestPacket packet;
    packet.roundTripTimeMs = 14.5;
    // The lookup has two kinds of nothing: a Json null for a key whose field is unset, and nullopt
    // for a key the record's form doesn't have. "rttUs" is a key of TwampMeasurement, so a
    // TestPacket doesn't know it.
    EXPECT_EQ(packet["roundTripTimeMs"], Json(14.5));
    EXPECT_EQ(packet["senderSequenceNumber"], Json(nullptr));  // in the form, but absent
    EXPECT_EQ(packet["rttUs"], std::nullopt);

    DesktopTcpBandwidthMeasure measure{1, 2, 3, 4, Direction::packetTrain};
    EXPECT_EQ(measure["direction"], Json("packetTrain"));
    EXPECT_EQ(measure["bits"], Json(2));
    // Keys match by exact case.
    EXPECT_EQ(measure["Direction"], std::nullopt);

    InstantBandwidthMeasure reading{1.0, 2.0, 3.0, std::nullopt, Direction::download};
    EXPECT_EQ(reading["amountOfStreams"], Json(3.0));
    // The two bandwidth records name their figures differently: "bits" exists in
    // DesktopTcpBandwidthMeasure but not here, where the key is "bandwidthBitsps".
    EXPECT_EQ(reading["bits"], std::nullopt);
}

TEST(MeasurementRecords, TextForms) {
    // The text form prints the C++ type and enumerator names, not the spellings of the JSON form.
    // An empty resolver leaves nothing between its label and the comma.
    DnsMeasurement dns{DnsMeasurementType::dnssecInvalid,
                       "",
                       980,
                       IpFamilyDnsMeasurement::none,
                       Json{{"error", true}},
                       DnsErrorType::temporary};
    EXPECT_EQ(dns.toString(),
              "measurementType: DnsMeasurementType.dnssecInvalid, Resolver: , QueryTime: 980, "
              "AddrType: IpFamilyDnsMeasurement.none, ErrorType: DnsErrorType.temporary, "
              "Result: {\"error\":true}\n\n");

    // The second column is the size of the first in millions: -2500000.0 gives 2.5. The sign is
    // dropped there, so the first column alone tells a negative figure.
    InstantBandwidthMeasure reading{-2500000.0, 250.0, 4.0, std::nullopt, Direction::upload};
    EXPECT_EQ(reading.toString(), "-2500000.0,2.5,250.0,4.0,null\n");
    reading.streamValues = std::vector<double>{1.5, 2.0};
    // Stream values appear as a JSON array in the last column, which therefore may hold commas of
    // its own.
    EXPECT_EQ(reading.toString(), "-2500000.0,2.5,250.0,4.0,[1.5,2.0]\n");

    // The weight, given second, is printed first and in brackets.
    EXPECT_EQ((WeightedValue{9400000.0, 500.0}).toString(), "[500.0] 9400000.0");
}

TEST(MetricValue, EmptinessAndDisplay) {
    // A long dash and a plain hyphen both mean no value, while "0" is a real reading and must not
    // be hidden.
    EXPECT_TRUE((MetricValue{"\u2014", "ms"}).isEmpty());
    EXPECT_TRUE((MetricValue{"-", "ms"}).isEmpty());
    EXPECT_TRUE((MetricValue{"0", "ms"}).isNotEmpty());
    EXPECT_EQ((MetricValue{"12.3", "Mbps"}).displayValue(), "12.3 Mbps");
    // Without a second argument zero() yields the hyphen, so its result counts as empty by the
    // check above; a given text such as "00" is used as it stands.
    EXPECT_EQ(MetricValue::zero("ms"), (MetricValue{"-", "ms"}));
    EXPECT_EQ(MetricValue::zero("Mbps", "00"), (MetricValue{"00", "Mbps"}));
}

}  // namespace
}  // namespace tavri
