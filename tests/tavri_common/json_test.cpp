/*
 * Pins down how JSON text is written, parsed and read into typed values. Writing goes from a Json
 * value through writeJson to exact text; reading goes from parseJson to a Json object, then
 * through a JsonReader that borrows a record name for its messages. Syntax errors, excess nesting
 * and wrong fields surface as the same JsonConversionError, carrying record, key and cause.
 */
#include "tavri_common/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavri {
namespace {

TEST(JsonWriter, WritesCompactOrderedText) {
    // Keys come out in the order they were added, "b" before "a", and 12.0 keeps its ".0" so that
    // it stays a real when read back.
    Json value = Json::object();
    value["b"] = 1;
    value["a"] = 12.0;
    value["list"] = Json::array({0.25, 1e-7, nullptr, true, "x"});
    value["nested"] = {{"z", -3}, {"y", false}};
    EXPECT_EQ(writeJson(value),
              R"({"b":1,"a":12.0,"list":[0.25,1e-7,null,true,"x"],"nested":{"z":-3,"y":false}})");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    // The accented letters and the slash pass through unchanged; the quote, the backslash and the
    // control characters are escaped, with the short forms \n and \t where JSON has them.
    EXPECT_EQ(writeJson(Json("aé/ü\"\\\n\t\x01")), "\"aé/ü\\\"\\\\\\n\\t\\u0001\"");
    EXPECT_EQ(writeJson(Json("São Paulo – 😀")), "\"São Paulo – 😀\"");
}

TEST(JsonWriter, ReplacesInvalidUtf8) {
    // The first text is split in two literals because a hex escape takes in following hex digits:
    // "\xffb" would be one escape, not a byte and a letter.
    const std::string broken[] = {
        "a\xff"
        "b",
        "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf5\x80\x80\x80"};
    for (const auto& text : broken) {
        std::string written = writeJson(Json(text));
        // These three bytes are U+FFFD, the replacement character, in UTF-8.
        EXPECT_NE(written.find("\xEF\xBF\xBD"), std::string::npos) << written;
        EXPECT_NO_THROW(Json::parse(written));
    }
}

TEST(JsonWriter, NonFiniteRealsBecomeNull) {
    // JSON has no form for NaN or infinity. Negative zero is finite, so it stays a number and
    // keeps its sign.
    Json value = Json::array(
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0});
    EXPECT_EQ(writeJson(value), "[null,null,-0.0]");
}

TEST(JsonReader, ReadsAndTruncatesIntegers) {
    Json object =
        parseJson(R"({"i":7,"r":-7.9,"big":9223372036854775807,"s":"t","n":null,"b":true})");
    JsonReader reader(object, "Sample");
    EXPECT_EQ(reader.requireInt("i"), 7);
    // -7.9 is cut towards zero; rounding down would give -8.
    EXPECT_EQ(reader.requireInt("r"), -7);
    EXPECT_EQ(reader.requireInt("big"), INT64_MAX);
    EXPECT_EQ(reader.requireDouble("i"), 7.0);
    EXPECT_EQ(reader.requireString("s"), "t");
    // The optional getters answer nullopt both for a null value and for a missing key.
    EXPECT_EQ(reader.optionalString("n"), std::nullopt);
    EXPECT_EQ(reader.optionalInt("missing"), std::nullopt);
    EXPECT_EQ(reader.requireBool("b"), true);
}

TEST(JsonReader, FailuresNameRecordKeyAndCause) {
    struct Case {
        const char* json;
        const char* key;
        const char* cause;
    };
    // The last two numbers pass the range by different routes: 18446744073709551615 is an integer
    // too large for int64_t, while 9223372036854775808.0 is a real equal to 2^63, one above
    // INT64_MAX, shown with the shortest digits that identify it.
    const Case cases[] = {
        {R"({})", "k", "required key is missing"},
        {R"({"k":null})", "k", "required value is null"},
        {R"({"k":"1"})", "k", "expected a number, got string"},
        {R"({"k":1e300})", "k", "number 1e300 is outside the 64-bit integer range"},
        {R"({"k":18446744073709551615})", "k", "number is outside the 64-bit integer range"},
        {R"({"k":9223372036854775808.0})", "k",
         "number 9223372036854776000.0 is outside the 64-bit integer range"},
    };
    for (const auto& c : cases) {
        Json object = parseJson(c.json);
        JsonReader reader(object, "Sample");
        try {
            reader.requireInt("k");
            ADD_FAILURE() << c.json;
        } catch (const JsonConversionError& error) {
            EXPECT_EQ(error.record(), "Sample");
            EXPECT_EQ(error.key(), c.key);
            EXPECT_EQ(error.cause(), c.cause) << c.json;
            EXPECT_EQ(std::string(error.what()),
                      std::string("Error converting JSON of Sample at key 'k': ") + c.cause);
        }
    }
    Json notObject = Json::array();
    // The constructor itself refuses anything but an object, before a key is asked for.
    EXPECT_THROW(JsonReader(notObject, "Sample"), JsonConversionError);
    EXPECT_THROW(parseJson("{", "Sample"), JsonConversionError);
    Json wrong = parseJson(R"({"s":1,"b":"true","o":[]})");
    JsonReader reader(wrong, "Sample");
    // Optional forgives absence and null, not a wrong type.
    EXPECT_THROW(reader.optionalString("s"), JsonConversionError);
    EXPECT_THROW(reader.requireBool("b"), JsonConversionError);
    EXPECT_THROW(reader.requireObject("o"), JsonConversionError);
}

// `levels` arrays in arrays, or objects under the key "k", around `inner`.
std::string nested(std::size_t levels, bool objects, const std::string& inner = "1") {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += objects ? R"({"k":)" : "[";
    text += inner;
    // The openers are all of one kind, so the closers are a single repeated character.
    text.append(levels, objects ? '}' : ']');
    return text;
}

TEST(JsonParse, NestingUpToTheLimitReadsAndBeyondIsRefused) {
    // The mixed cases need an even limit: with an odd one, limit / 2 + (limit / 2 + 1) would equal
    // the limit and be read.
    const std::size_t limit = jsonNestingLimit;
    const std::string beyond = "invalid JSON text: arrays and objects nested deeper than " +
                               std::to_string(limit) + " levels";
    const struct Case {
        std::string text;
        bool reads;
    } cases[] = {
        {nested(limit, false), true},
        {nested(limit, true), true},
        {nested(limit / 2, true, nested(limit / 2, false)), true},
        {nested(limit + 1, false), false},
        {nested(limit + 1, true), false},
        {nested(limit / 2, false, nested(limit / 2 + 1, true)), false},
        // Deep values side by side: each level closed counts no more.
        {"[" + nested(limit - 1, true) + "," + nested(limit - 1, false) + "," +
             nested(limit - 1, true) + "]",
         true},
        {R"([")" + std::string(10 * limit, '[') + R"("])", true},  // brackets in a text
    };
    for (const Case& c : cases) {
        if (c.reads) {
            EXPECT_NO_THROW(parseJson(c.text)) << c.text.size();
            continue;
        }
        try {
            parseJson(c.text, "ServiceListResponse");
            ADD_FAILURE() << "read " << c.text.size() << " bytes";
        } catch (const JsonConversionError& error) {
            EXPECT_EQ(error.record(), "ServiceListResponse");
            EXPECT_EQ(error.cause(), beyond);
        }
    }
}

}  // namespace
}  // namespace tavri
