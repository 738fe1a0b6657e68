// tavri_common/json: the JSON value type, strict readers and the compact writer.
//
// Values are always nlohmann::ordered_json (insertion order, integer/real kept apart).
// Never read with operator[] on a const path: use JsonReader, which fails with a
// JsonConversionError naming the record, the key and the cause.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavri {

using Json = nlohmann::ordered_json;

// A JSON value that could not be turned into a record.
class JsonConversionError : public std::runtime_error {
  public:
    JsonConversionError(std::string record, std::string key, std::string cause);

    const std::string& record() const { return record_; }
    const std::string& key() const { return key_; }
    const std::string& cause() const { return cause_; }

  private:
    std::string record_;
    std::string key_;
    std::string cause_;
};

// A text nested deeper than parseJson takes; its cause quotes nothing of the text.
class JsonNestingError : public JsonConversionError {
  public:
    explicit JsonNestingError(std::string record);
};

// Human name of a JSON value's kind, for error causes ("string", "number", "null", ...).
std::string jsonKindName(const Json& value);

// Strict reader over one JSON object that belongs to the record `record`.
// require* fail when the key is missing, null or of the wrong kind; optional* accept a
// missing key or null as "absent" but still fail on a wrong kind.
class JsonReader {
  public:
    JsonReader(const Json& object, std::string record);

    const std::string& record() const { return record_; }
    bool has(std::string_view key) const;  // present and not null

    std::string requireString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;

    // Integer fields accept any number and truncate it towards zero; a number outside
    // the 64-bit range or a non-finite one is an error.
    int64_t requireInt(std::string_view key) const;
    std::optional<int64_t> optionalInt(std::string_view key) const;

    double requireDouble(std::string_view key) const;
    std::optional<double> optionalDouble(std::string_view key) const;

    bool requireBool(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;

    const Json& requireObject(std::string_view key) const;
    const Json& requireArray(std::string_view key) const;
    const Json* optionalObject(std::string_view key) const;
    const Json* optionalArray(std::string_view key) const;

    // The raw value (any kind); nullptr when missing.
    const Json* find(std::string_view key) const;

    // Fails with this record's name, the key and the cause.
    [[noreturn]] void fail(std::string_view key, std::string cause) const;

    // Runs `read` on a nested value and re-labels any conversion error of a nested
    // record so that it still names the outer key when it carries none of its own.
    template <typename F>
    auto nested(std::string_view key, F&& read) const -> decltype(read()) {
        try {
            return read();
        } catch (const JsonConversionError&) {
            throw;
        } catch (const std::exception& error) {
            fail(key, error.what());
        }
    }

  private:
    const Json& require(std::string_view key) const;

    const Json& object_;
    std::string record_;
};

// Conversions of one value; `record`/`key` only label the error.
int64_t jsonToInt(const Json& value, std::string_view record, std::string_view key);
double jsonToDouble(const Json& value, std::string_view record, std::string_view key);

// How deep arrays and objects may nest in a text parseJson reads: far beyond any answer or
// stored value of ours, and low enough that a hostile text is refused while what it cost is
// still small (each level of a tree costs several times the two bytes of its brackets, and
// copying or writing a tree recurses once per level).
inline constexpr std::size_t jsonNestingLimit = 512;

// Parses text into a value; a syntax error is a JsonConversionError for `record`, nesting
// deeper than jsonNestingLimit a JsonNestingError. Every JSON text from outside is read
// through here.
Json parseJson(std::string_view text, std::string_view record = "JSON");

// Compact JSON text: keys in insertion order, reals in their shortest form with a
// fraction or exponent ("12.0", "1e-7"), non-finite reals as null, only the escapes JSON
// requires, UTF-8 passed through and invalid UTF-8 replaced by U+FFFD.
std::string writeJson(const Json& value);
void writeJson(const Json& value, std::string& out);

// A JSON value of an optional: null when absent.
template <typename T>
Json jsonOrNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace tavri
