/*
 * Parses JSON text with a bound on its depth and reads typed fields from the result, turning bad
 * input into errors that name the record and key. parseJson builds the tree through
 * BoundedTreeBuilder; a JsonReader is then laid over one object of it. The typed getters go
 * through require, which goes through find, and the optional ones first ask has. A reader holds a
 * reference to its object, so the parsed tree must outlive the reader and whatever pointers and
 * references it hands out.
 */
#include "tavri_common/json.h"

#include "tavri_common/number.h"

#include <cmath>

namespace tavri {
namespace {

// An empty key still appears as '' in the text, which is how errors about a whole value or text
// read.
std::string errorText(const std::string& record, const std::string& key, const std::string& cause) {
    return "Error converting JSON of " + record + " at key '" + key + "': " + cause;
}

}  // namespace

// The base is initialised before the members, so errorText reads the three strings before they are
// moved from. Moving them any earlier would leave the message blank.
JsonConversionError::JsonConversionError(std::string record, std::string key, std::string cause)
    : std::runtime_error(errorText(record, key, cause)),
      record_(std::move(record)),
      key_(std::move(key)),
      cause_(std::move(cause)) {}

JsonNestingError::JsonNestingError(std::string record)
    : JsonConversionError(std::move(record), "",
                          "invalid JSON text: arrays and objects nested deeper than " +
                              number::integerText(static_cast<int64_t>(jsonNestingLimit)) +
                              " levels") {}

// Signed and unsigned integers share one name, since the parser's choice between them says only
// whether the literal had a minus sign.
std::string jsonKindName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::object:
            return "object";
        case Json::value_t::array:
            return "array";
        case Json::value_t::string:
            return "string";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "real";
        case Json::value_t::binary:
            return "binary";
        case Json::value_t::discarded:
            return "discarded";
    }
    return "unknown";
}

// Takes the three number kinds in turn: signed as is, unsigned when it fits, real after
// truncation. A boolean is not a number here and fails at the end.
int64_t jsonToInt(const Json& value, std::string_view record, std::string_view key) {
    auto fail = [&](std::string cause) -> int64_t {
        throw JsonConversionError(std::string(record), std::string(key), std::move(cause));
    };
    // is_number_integer is also true for unsigned values, so these are excluded here and get their
    // own range check below. The parser stores a plain 5 as unsigned and -5 as signed.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX))
            return fail("number is outside the 64-bit integer range");
        return static_cast<int64_t>(u);
    }
    // Integer literals too large for 64 bits arrive here too, because the parser stores them as
    // reals.
    if (value.is_number_float()) {
        double d = value.get<double>();
        // This has to come before the range test: comparisons with NaN are false, so NaN would
        // pass it and reach a cast whose result is undefined.
        if (!std::isfinite(d))
            return fail("number is not finite");
        // The fraction goes first, so 2.9 gives 2 and -2.9 gives -2. The lower bound -2^63 is
        // itself a valid int64_t, hence the strict comparison on that side only.
        double t = std::trunc(d);
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            return fail("number " + number::shortestReal(d) +
                        " is outside the 64-bit integer range");
        return static_cast<int64_t>(t);
    }
    return fail("expected a number, got " + jsonKindName(value));
}

// Integers are converted as well, so a field written as 12 reads as 12.0. Beyond 2^53 in magnitude
// an integer may be rounded to the nearest double.
double jsonToDouble(const Json& value, std::string_view record, std::string_view key) {
    if (value.is_number())
        return value.get<double>();
    throw JsonConversionError(std::string(record), std::string(key),
                              "expected a number, got " + jsonKindName(value));
}

// Keeps a reference to the object, not a copy. The body must use record_, since the record
// parameter has been moved from by then.
JsonReader::JsonReader(const Json& object, std::string record)
    : object_(object), record_(std::move(record)) {
    if (!object_.is_object())
        throw JsonConversionError(record_, "", "expected an object, got " + jsonKindName(object_));
}

void JsonReader::fail(std::string_view key, std::string cause) const {
    throw JsonConversionError(record_, std::string(key), std::move(cause));
}

// The pointer leads into the tree itself and holds only while the object is not changed. An
// ordered object keeps its members in a vector, so adding a key can move them all.
const Json* JsonReader::find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

bool JsonReader::has(std::string_view key) const {
    const Json* value = find(key);
    return value && !value->is_null();
}

// A missing key and an explicit null get different causes. fail does not return, so the pointer is
// not null when it is read.
const Json& JsonReader::require(std::string_view key) const {
    const Json* value = find(key);
    if (!value)
        fail(key, "required key is missing");
    if (value->is_null())
        fail(key, "required value is null");
    return *value;
}

std::string JsonReader::requireString(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_string())
        fail(key, "expected a string, got " + jsonKindName(value));
    return value.get<std::string>();
}

// A null is filtered out by has before requireString could refuse it; the other optional getters
// work the same way.
std::optional<std::string> JsonReader::optionalString(std::string_view key) const {
    if (!has(key))
        return std::nullopt;
    return requireString(key);
}

// The kind and range checks are those of jsonToInt, so 3.7 is accepted here and gives 3.
int64_t JsonReader::requireInt(std::string_view key) const {
    return jsonToInt(require(key), record_, key);
}

std::optional<int64_t> JsonReader::optionalInt(std::string_view key) const {
    if (!has(key))
        return std::nullopt;
    return requireInt(key);
}

double JsonReader::requireDouble(std::string_view key) const {
    return jsonToDouble(require(key), record_, key);
}

std::optional<double> JsonReader::optionalDouble(std::string_view key) const {
    if (!has(key))
        return std::nullopt;
    return requireDouble(key);
}

// Takes true and false alone: 0, 1 and "true" are of other kinds and fail.
bool JsonReader::requireBool(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_boolean())
        fail(key, "expected a boolean, got " + jsonKindName(value));
    return value.get<bool>();
}

std::optional<bool> JsonReader::optionalBool(std::string_view key) const {
    if (!has(key))
        return std::nullopt;
    return requireBool(key);
}

// Returns a reference into the tree, ready for a nested JsonReader without copying the subtree.
const Json& JsonReader::requireObject(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_object())
        fail(key, "expected an object, got " + jsonKindName(value));
    return value;
}

const Json& JsonReader::requireArray(std::string_view key) const {
    const Json& value = require(key);
    if (!value.is_array())
        fail(key, "expected an array, got " + jsonKindName(value));
    return value;
}

// The address stays good after the call because requireObject returns a reference to the stored
// member, not to a temporary.
const Json* JsonReader::optionalObject(std::string_view key) const {
    return has(key) ? &requireObject(key) : nullptr;
}

const Json* JsonReader::optionalArray(std::string_view key) const {
    return has(key) ? &requireArray(key) : nullptr;
}

namespace {

// The tree builder of the library, refusing a level beyond the limit as it opens: a deep text
// is refused after building at most that many levels, not after building all of them.
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  public:
    // The builder keeps a view of the record name, so the text behind it must last until parsing
    // ends.
    BoundedTreeBuilder(Json& root, std::string_view record) : Builder(root), record_(record) {}

    // These four methods hide those of the base rather than override them. They are reached
    // because sax_parse is a template on the handler's type, so it must be given a
    // BoundedTreeBuilder pointer; through a Builder pointer the depth would go unchecked.
    bool start_object(std::size_t size) {
        enter();
        return Builder::start_object(size);
    }
    // Leaving a container gives its level back, so siblings do not add up: [[],[]] reaches depth
    // 2, not 3.
    bool end_object() {
        --depth_;
        return Builder::end_object();
    }
    bool start_array(std::size_t size) {
        enter();
        return Builder::start_array(size);
    }
    bool end_array() {
        --depth_;
        return Builder::end_array();
    }

  private:
    // Runs before the base creates the node. With a limit of 512, the 512th open container is
    // accepted and the 513th throws.
    void enter() {
        if (++depth_ > jsonNestingLimit)
            throw JsonNestingError(std::string(record_));
    }

    std::string_view record_;
    // Number of arrays and objects currently open.
    std::size_t depth_ = 0;
};

}  // namespace

// The partly built tree is released as an exception leaves, so a caller gets a whole value or
// none. When an object repeats a key, the last value wins.
Json parseJson(std::string_view text, std::string_view record) {
    Json value;
    try {
        BoundedTreeBuilder builder(value, record);
        // The result needs no check, since the base builder throws on a syntax error by default.
        // JsonNestingError is not a library exception, so it passes the handler below with its own
        // type and cause.
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& error) {
        throw JsonConversionError(std::string(record), "",
                                  std::string("invalid JSON text: ") + error.what());
    }
    return value;
}

}  // namespace tavri
