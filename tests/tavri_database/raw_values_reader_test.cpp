/*
 * Compares readPlainRawValues, which may decline a text by returning nothing, with the general
 * path through parseJson and TavriMeasurementRawValues::fromJson. The checks meet in
 * expectSameReading, which first tests whether the plain reader took the text and, if it did,
 * compares the two results. The inputs are a table of handwritten texts, random reals written in
 * two ways, and the text that rawValuesToColumn produces for a filled value.
 */
#include "tavri_database/raw_values_reader.h"
#include "tavri_common/json.h"
#include "tavri_common/number.h"
#include "tavri_database/tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace tavri::test {
namespace {

// What the general reader makes of a text, or its error.
std::variant<TavriMeasurementRawValues, std::string> generalReading(std::string_view text) {
    // Failures of either stage, parsing or conversion, end up in the one handler below, so the
    // caller gets a message to print instead of an exception.
    try {
        Json object = parseJson(text, "TavriMeasurementRawValues");
        // A text such as [] parses well but has no members, so it becomes an error here, before
        // fromJson is called.
        if (!object.is_object())
            return std::string("not an object");
        return TavriMeasurementRawValues::fromJson(object);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

// The plain reader either gives up or reads exactly what the general reader reads.
void expectSameReading(std::string_view text, bool plain) {
    const auto quick = readPlainRawValues(text);
    // This check does not end the function: a text taken against the case's flag is still compared
    // below, which shows whether it was at least read correctly.
    EXPECT_EQ(quick.has_value(), plain) << text;
    if (!quick)
        return;
    const auto general = generalReading(text);
    // This check must be fatal, since std::get below would throw if the error string were held.
    // The message after it is built only on failure, when the string is the alternative present.
    ASSERT_TRUE(std::holds_alternative<TavriMeasurementRawValues>(general))
        << text << ": " << std::get<std::string>(general);
    EXPECT_EQ(*quick, std::get<TavriMeasurementRawValues>(general)) << text;
}

TEST(PlainRawValues, ReadsWhatTheGeneralReaderReadsOrGivesUp) {
    struct Case {
        std::string text;
        bool plain;
    };
    // The integer limit is by digits, not by range: 123456789012345678 with 18 digits is taken,
    // while 1234567890123456789 with 19 is declined although it fits an int64_t. A repeated key
    // declines the text both at the top level and inside a sample.
    const std::vector<Case> cases = {
        {"{}", true},
        {" {\n\t\"downloadRawValues\" : [ 1 , -2, 3.5, null, 0, -0, 1e3, 2E-2 ] } \r\n", true},
        {R"({"latencyRawValues":[1,2.25,null,-0.0,123456789012345678],"jitterRawValues":null})",
         true},
        {R"({"environmentAttributes":[{},{"sequence":3,"wifiSsid":"Casa 1","wifiRssi":-61,)"
         R"("wifiNoise":-90.5,"cpuLoad":["12.5","7"],"wifiBssid":null}]})",
         true},
        // Left to the general reader: it may read them, or it gives the error.
        {R"({"downloadRawValues":[1234567890123456789]})", false},
        {R"({"downloadRawValues":[1e400]})", false},
        {R"({"downloadRawValues":[01]})", false},
        {R"({"downloadRawValues":[1.]})", false},
        {R"({"downloadRawValues":["1"]})", false},
        {R"({"downloadRawValues":[1],"downloadRawValues":[2]})", false},
        {R"({"somethingNew":[1]})", false},
        {R"({"environmentAttributes":[{"wifiSsid":"Caf\u00e9"}]})", false},
        {"{\"environmentAttributes\":[{\"wifiSsid\":\"Caf\xc3\xa9\"}]}", false},
        {R"({"environmentAttributes":[{"sequence":1.5}]})", false},
        {R"({"environmentAttributes":[{"sequence":1,"sequence":2}]})", false},
        {R"({"environmentAttributes":[{"cpuLoad":[null]}]})", false},
        {R"({"latencyRawValues":[1,]})", false},
        {R"({"latencyRawValues":[1]} x)", false},
        {R"({"latencyRawValues":[1])", false},
        {R"([])", false},
        {R"({"latencyRawValues":nul})", false},
        {"", false},
    };
    for (const auto& c : cases)
        expectSameReading(c.text, c.plain);
}

TEST(PlainRawValues, ReadsEveryRealToTheSameBits) {
    // The fixed seed repeats the same engine output on every run, so a failing value can be met
    // again.
    std::mt19937_64 random(26);
    std::uniform_real_distribution<double> moderate(-1000, 1000);
    for (int i = 0; i < 2000; ++i) {
        // Every bit pattern half of the time, values of everyday size the other half.
        double value = i % 2 ? moderate(random) : std::bit_cast<double>(random());
        // NaN and infinity have no JSON number form, so those bit patterns are swapped for an
        // everyday value. Magnitudes below 1e-300, zero and subnormals among them, are swapped as
        // well.
        if (!std::isfinite(value) || std::abs(value) < 1e-300)
            value = moderate(random);
        for (const std::string& written :
             {number::shortestReal(value), number::fixedText(value, 17)}) {
            expectSameReading("{\"latencyRawValues\":[" + written + "]}", true);
        }
    }
}

TEST(PlainRawValues, ReadsWhatTheStoreWrites) {
    TavriMeasurementRawValues raw;
    raw.downloadRawValues = {RawNumber{int64_t{950000000}}, RawNumber{12.75}, std::nullopt};
    raw.latencyV6RawValues = {0.1, 0.2, std::nullopt};
    DeviceInfoEnvironmentAttributes sample;
    sample.sequence = 1;
    sample.sampleStartTime = "2024-05-01T12:30:00.000Z";
    sample.wifiReadingDuration = 3;
    sample.cpuReadingDuration = 4;
    sample.memoryReadingDuration = 5;
    sample.wifiSsid = "Casa";
    sample.wifiBssid = "aa:bb:cc:dd:ee:ff";
    sample.wifiStandard = "802.11ax";
    sample.wifiChannelNumber = 36;
    sample.wifiChannelWidth = "80 MHz";
    sample.wifiChannelBand = "5 GHz";
    sample.wifiCurrentTxSpeed = 866.7;
    sample.wifiCurrentRxSpeed = 780;
    sample.wifiMaxlinkTxSpeed = 1200.5;
    sample.wifiMaxlinkRxSpeed = 1201.5;
    sample.wifiRssi = -55;
    sample.wifiNoise = -92.25;
    sample.wifiMcsIndex = 9;
    sample.wifiNss = 2;
    sample.wifiSecurityProtocol = "WPA3";
    sample.cpuLoad = std::vector<std::string>{"10.5", "3"};
    sample.memoryTotalSystemCapacity = 16000000000;
    sample.memoryFreeSystemCapacity = 8000000000;
    sample.memoryUsedAppCapacity = 200000000;
    raw.environmentAttributes = {sample, DeviceInfoEnvironmentAttributes{}};
    const std::string text = rawValuesToColumn(raw);
    const auto quick = readPlainRawValues(text);
    ASSERT_TRUE(quick.has_value()) << text;
    // Comparing with raw itself closes the round trip. If the writer dropped a field, both readers
    // would still agree with each other, and only this line would show the loss.
    EXPECT_EQ(*quick, raw);
    expectSameReading(text, true);
}

}  // namespace
}  // namespace tavri::test
