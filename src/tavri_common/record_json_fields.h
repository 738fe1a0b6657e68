// tavri_common/record_json_fields: the small pieces the record files share to write and read
// optional fields, so that a record lists its keys once and both directions follow that list.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_common/json.h"
#include "tavri_common/number.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavri::record_json {

inline void readInto(const JsonReader& reader, std::string_view key,
                     std::optional<int64_t>& field) {
    field = reader.optionalInt(key);
}

inline void readInto(const JsonReader& reader, std::string_view key, std::optional<double>& field) {
    field = reader.optionalDouble(key);
}

inline void readInto(const JsonReader& reader, std::string_view key,
                     std::optional<std::string>& field) {
    field = reader.optionalString(key);
}

inline void readInto(const JsonReader& reader, std::string_view key, std::optional<bool>& field) {
    field = reader.optionalBool(key);
}

// An array whose every element is a text.
inline void readInto(const JsonReader& reader, std::string_view key,
                     std::optional<std::vector<std::string>>& field) {
    const Json* array = reader.optionalArray(key);
    if (!array) {
        field.reset();
        return;
    }
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        const Json& element = (*array)[i];
        if (!element.is_string())
            reader.fail(key, "expected an array of strings, element " +
                                 number::integerText(static_cast<int64_t>(i)) + " is " +
                                 jsonKindName(element));
        texts.push_back(element.get<std::string>());
    }
    field = std::move(texts);
}

// An array whose every element is a number, each truncated towards zero.
inline std::vector<int64_t> readIntegers(const JsonReader& reader, std::string_view key,
                                         const Json& array) {
    std::vector<int64_t> values;
    values.reserve(array.size());
    for (const Json& element : array)
        values.push_back(jsonToInt(element, reader.record(), key));
    return values;
}

// `fields(record, visit)` calls visit(key, field) for every field in order; the record's JSON
// form and its reader both follow that one list.
template <typename Record, typename Fields>
Json writeFields(const Record& record, Fields fields) {
    Json json = Json::object();
    fields(record, [&](const char* key, const auto& value) { json[key] = jsonOrNull(value); });
    return json;
}

// Every field optional: a missing key or null leaves it absent.
template <typename Record, typename Fields>
Record readFields(const Json& object, const char* recordName, Fields fields) {
    JsonReader reader(object, recordName);
    Record record;
    fields(record, [&](const char* key, auto& value) { readInto(reader, key, value); });
    return record;
}

// A member named by its JSON text under `key`; a missing or null value and a text that names
// no member both fail with a cause that lists the accepted texts.
template <WireEnum E>
E readWireEnum(const JsonReader& reader, std::string_view key) {
    const Json* value = reader.find(key);
    std::optional<std::string_view> text;
    if (value && !value->is_null()) {
        if (!value->is_string())
            reader.fail(key, "expected a string, got " + jsonKindName(*value));
        text = value->get_ref<const std::string&>();
    }
    try {
        return enumFromWireText<E>(text);
    } catch (const std::invalid_argument& error) {
        reader.fail(key, error.what());
    }
}

// The JSON text of a member as a JSON value.
template <WireEnum E>
Json wireJson(E value) {
    return std::string(wireText(value));
}

// The key lookup of a record: the value under `key` in its JSON form, none when the form has
// no such key (a present null stays a null value).
inline std::optional<Json> lookup(const Json& form, std::string_view key) {
    auto it = form.find(key);
    if (it == form.end())
        return std::nullopt;
    return *it;
}

}  // namespace tavri::record_json
