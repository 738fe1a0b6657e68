/*
 * Converts measurements, their sample series, period statistics and place labels to JSON and reads
 * most of them back. Both directions walk a table of member pointers, and std::visit picks the
 * overload for the member's C++ type: rawJson and fieldJson write, readRaw and readField read. A
 * series travels inside its measurement, so the measurement functions call the series functions
 * for that one field. Absent values are written as null, and a null or missing key reads back as
 * absent wherever the member can be empty. Reading is all or nothing: a bad value is reported
 * through the JsonReader with its key, and no partly filled record is returned.
 */
#include "tavri_database/stored_records.h"

#include "tavri_common/number.h"
#include "tavri_database/tables.h"

#include <array>
#include <limits>

namespace tavri {
namespace {

constexpr const char* kEntityRecord = "TavriMeasurementEntity";
constexpr const char* kRawRecord = "TavriMeasurementRawValues";

// Positions count from 0, so a text in third place is reported as "element 2 is ...".
std::string elementCause(size_t index, const Json& element, std::string_view expected) {
    return "element " + number::integerText(static_cast<int64_t>(index)) + " is " +
           jsonKindName(element) + ", expected " + std::string(expected);
}

// ---- raw values ----

using Bandwidth = std::optional<std::vector<std::optional<RawNumber>>> TavriMeasurementRawValues::*;
using Series = std::optional<std::vector<std::optional<double>>> TavriMeasurementRawValues::*;

// The variant has one alternative per list type. A series of a new type needs an alternative here
// plus a rawJson and a readRaw overload, or the visits below do not compile.
struct RawField {
    const char* key;
    std::variant<
        Bandwidth, Series,
        std::optional<std::vector<DeviceInfoEnvironmentAttributes>> TavriMeasurementRawValues::*>
        member;
};

using Raw = TavriMeasurementRawValues;
// Writing and reading both follow this order, so among several bad series the one listed first is
// reported. The size must match the number of entries: with one entry too few the last element
// would hold a null key and a null member pointer.
const std::array<RawField, 13> kRawFields = {{
    {"downloadRawValues", &Raw::downloadRawValues},
    {"downloadV6RawValues", &Raw::downloadV6RawValues},
    {"uploadRawValues", &Raw::uploadRawValues},
    {"uploadV6RawValues", &Raw::uploadV6RawValues},
    {"latencyRawValues", &Raw::latencyRawValues},
    {"latencyV6RawValues", &Raw::latencyV6RawValues},
    {"jitterRawValues", &Raw::jitterRawValues},
    {"jitterV6RawValues", &Raw::jitterV6RawValues},
    {"latencyUploadRawValues", &Raw::latencyUploadRawValues},
    {"latencyDownloadRawValues", &Raw::latencyDownloadRawValues},
    {"jitterUploadRawValues", &Raw::jitterUploadRawValues},
    {"jitterDownloadRawValues", &Raw::jitterDownloadRawValues},
    {"environmentAttributes", &Raw::environmentAttributes},
}};

// An absent list becomes null while an empty one becomes [], so the two stay distinct after a
// round trip.
Json rawJson(const std::optional<std::vector<std::optional<RawNumber>>>& list) {
    if (!list)
        return nullptr;
    Json array = Json::array();
    for (const auto& element : *list) {
        if (!element) {
            array.push_back(nullptr);
        } else {
            // The visit passes on the held alternative, so an int64_t sample is written as a JSON
            // integer and a double as a JSON real.
            std::visit([&](auto number) { array.push_back(number); }, *element);
        }
    }
    return array;
}

// Empty samples are written as null instead of being skipped, which keeps each later sample at its
// position.
Json rawJson(const std::optional<std::vector<std::optional<double>>>& list) {
    if (!list)
        return nullptr;
    Json array = Json::array();
    for (const auto& element : *list)
        array.push_back(jsonOrNull(element));
    return array;
}

Json rawJson(const std::optional<std::vector<DeviceInfoEnvironmentAttributes>>& list) {
    if (!list)
        return nullptr;
    Json array = Json::array();
    for (const auto& element : *list)
        array.push_back(element.toJson());
    return array;
}

// A list of numbers or nulls; `convert` keeps a number as its field stores it.
template <typename Element, typename Convert>
void readNumbers(const JsonReader& reader, const char* key,
                 std::optional<std::vector<std::optional<Element>>>& out, Convert convert) {
    // The result is collected in a local list and moved to `out` only at the end, so a bad element
    // leaves `out` absent and not half filled.
    const Json* array = reader.optionalArray(key);
    out.reset();
    if (!array)
        return;
    std::vector<std::optional<Element>> values;
    values.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        const Json& element = (*array)[i];
        if (element.is_null()) {
            // Adds an empty optional: [5, null, 7] gives three elements with the middle one
            // absent.
            values.emplace_back();
        } else if (element.is_number()) {
            values.emplace_back(convert(element));
        } else {
            // Relies on `fail` throwing; if it returned, the element would be dropped and the
            // samples after it would move up by one.
            reader.fail(key, elementCause(i, element, "a number or null"));
        }
    }
    out = std::move(values);
}

// Bandwidth samples stay integral when they came so.
void readRaw(const JsonReader& reader, const char* key,
             std::optional<std::vector<std::optional<RawNumber>>>& out) {
    readNumbers(reader, key, out, [](const Json& number) -> RawNumber {
        // is_number_integer is also true for unsigned values, so those need the extra range test
        // before the cast. 9223372036854775807 still fits int64_t; 9223372036854775808 does not
        // and is kept as a double, which may round it.
        const bool fitsInteger =
            number.is_number_integer() &&
            (!number.is_number_unsigned() ||
             number.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
        if (fitsInteger)
            return number.get<int64_t>();
        return number.get<double>();
    });
}

// Integers are accepted and widened, so 12 is held as 12.0 and later written as a real.
void readRaw(const JsonReader& reader, const char* key,
             std::optional<std::vector<std::optional<double>>>& out) {
    readNumbers(reader, key, out, [](const Json& number) { return number.get<double>(); });
}

void readRaw(const JsonReader& reader, const char* key,
             std::optional<std::vector<DeviceInfoEnvironmentAttributes>>& out) {
    const Json* array = reader.optionalArray(key);
    out.reset();
    if (!array)
        return;
    std::vector<DeviceInfoEnvironmentAttributes> values;
    values.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        const Json& element = (*array)[i];
        // A null element fails here, unlike in the number lists, because the elements of this list
        // are not optional.
        if (!element.is_object())
            reader.fail(key, elementCause(i, element, "an object"));
        values.push_back(
            reader.nested(key, [&] { return DeviceInfoEnvironmentAttributes::fromJson(element); }));
    }
    out = std::move(values);
}

// ---- measurement fields ----

Json fieldJson(const std::optional<int64_t>& v) {
    return jsonOrNull(v);
}
Json fieldJson(const DateTime& v) {
    return v.toIsoString();
}
Json fieldJson(const std::optional<double>& v) {
    return jsonOrNull(v);
}
Json fieldJson(const std::optional<std::string>& v) {
    return jsonOrNull(v);
}
// The issue is written by name, not by number, and readField looks the same name up again.
Json fieldJson(const std::optional<NetworkDiagnosticIssue>& v) {
    return v ? Json(std::string(enumName(*v))) : Json(nullptr);
}
// Going through `v->` decodes series that are still held as stored text, so writing a measurement
// as JSON pays for that decoding.
Json fieldJson(const LazyRawValues& v) {
    return v ? v->toJson() : Json(nullptr);
}
Json fieldJson(const std::optional<std::vector<ConnectionType>>& v) {
    if (!v)
        return nullptr;
    Json array = Json::array();
    for (ConnectionType type : *v)
        array.push_back(std::string(enumName(type)));
    return array;
}

// Builds the quoted, comma-separated list of names for error messages; the separator goes in front
// of each name but the first.
template <typename E>
std::string acceptedNames() {
    std::string names;
    for (E member : enumMembers<E>()) {
        if (!names.empty())
            names += ", ";
        names += '"';
        names += enumName(member);
        names += '"';
    }
    return names;
}

void readField(const JsonReader& r, const char* key, std::optional<int64_t>& out) {
    out = r.optionalInt(key);
}
void readField(const JsonReader& r, const char* key, std::optional<double>& out) {
    out = r.optionalDouble(key);
}
void readField(const JsonReader& r, const char* key, std::optional<std::string>& out) {
    out = r.optionalString(key);
}
// Both dates of a measurement are mandatory: their member type has no empty state, so the text is
// required and a missing key cannot read as absent.
void readField(const JsonReader& r, const char* key, DateTime& out) {
    const std::string text = r.requireString(key);
    auto parsed = DateTime::parseIso(text);
    if (!parsed)
        r.fail(key, "\"" + text + "\" is not an ISO-8601 date-time");
    out = *parsed;
}
void readField(const JsonReader& r, const char* key, std::optional<NetworkDiagnosticIssue>& out) {
    out.reset();
    auto text = r.optionalString(key);
    if (!text)
        return;
    // An unknown name gives an empty optional, which is turned into a failure so that it cannot
    // pass for an issue that was never diagnosed.
    out = enumFromName<NetworkDiagnosticIssue>(*text);
    if (!out)
        r.fail(key, "\"" + *text + "\" is not one of " + acceptedNames<NetworkDiagnosticIssue>());
}
void readField(const JsonReader& r, const char* key, LazyRawValues& out) {
    out.reset();
    const Json* object = r.optionalObject(key);
    if (object)
        out = r.nested(key, [&] { return TavriMeasurementRawValues::fromJson(*object); });
}
void readField(const JsonReader& r, const char* key,
               std::optional<std::vector<ConnectionType>>& out) {
    out.reset();
    const Json* array = r.optionalArray(key);
    if (!array)
        return;
    std::vector<ConnectionType> types;
    for (size_t i = 0; i < array->size(); ++i) {
        const Json& element = (*array)[i];
        // Stays empty both for an element that is not a string and for an unknown name, so the one
        // check below covers both cases.
        std::optional<ConnectionType> type;
        if (element.is_string())
            type = enumFromName<ConnectionType>(element.get_ref<const std::string&>());
        if (!type) {
            r.fail(key, "element " + number::integerText(static_cast<int64_t>(i)) + " (" +
                            writeJson(element) + ") is not one of " +
                            acceptedNames<ConnectionType>());
        }
        types.push_back(*type);
    }
    // An empty array arrives here as well and gives an empty list, which is not the same as an
    // absent one.
    out = std::move(types);
}

std::string textOrNull(const std::optional<double>& value) {
    return value ? number::shortestReal(*value) : std::string("null");
}

}  // namespace

// Each key is written even when its list is absent. The generic lambda is compiled for every
// alternative of the variant, so a missing overload shows at build time.
Json TavriMeasurementRawValues::toJson() const {
    Json json = Json::object();
    for (const auto& field : kRawFields) {
        json[field.key] =
            std::visit([&](auto member) { return rawJson(this->*member); }, field.member);
    }
    return json;
}

// Does not test that `object` is a JSON object. The callers settle that first: readField through
// optionalObject, rawValuesFromColumn with is_object.
TavriMeasurementRawValues TavriMeasurementRawValues::fromJson(const Json& object) {
    JsonReader reader(object, kRawRecord);
    TavriMeasurementRawValues values;
    for (const auto& field : kRawFields) {
        std::visit([&](auto member) { readRaw(reader, field.key, values.*member); }, field.member);
    }
    return values;
}

Json TavriMeasurementEntity::toJson() const {
    Json json = Json::object();
    for (const auto& field : kMeasurementFields) {
        json[std::string(field.name)] =
            std::visit([&](auto member) { return fieldJson(this->*member); }, field.member);
    }
    return json;
}

TavriMeasurementEntity TavriMeasurementEntity::fromJson(const Json& object) {
    JsonReader reader(object, kEntityRecord);
    // Checked before any key is read; the empty key marks a failure of the whole value instead of
    // one field.
    if (!object.is_object())
        reader.fail("", "expected an object, got " + jsonKindName(object));
    TavriMeasurementEntity entity;
    // The read order decides which of several bad keys is reported: with both "id" and "geohash"
    // wrong it is "geohash", although "id" comes first in the field table.
    for (size_t index : kMeasurementReadOrder) {
        const auto& field = kMeasurementFields[index];
        // readField takes a C string, so the name is copied into a terminated string that outlives
        // the visit.
        const std::string key(field.name);
        std::visit([&](auto member) { readField(reader, key.c_str(), entity.*member); },
                   field.member);
    }
    return entity;
}

// The averages are not read from the map and stay absent in the result.
TavriMeasurementStats TavriMeasurementStats::fromMap(const Json& map) {
    JsonReader reader(map, "TavriMeasurementStats");
    auto real = [&](const char* key) -> std::optional<double> {
        const Json* value = reader.find(key);
        if (!value || value->is_null())
            return std::nullopt;
        // Only a real passes: 5.0 is taken, while the integer 5 fails just as a text does.
        if (!value->is_number_float())
            reader.fail(key, "expected a real or null, got " + jsonKindName(*value));
        return value->get<double>();
    };
    TavriMeasurementStats stats;
    stats.minDownloadBps = real("min_download_bps");
    stats.maxDownloadBps = real("max_download_bps");
    stats.minUploadBps = real("min_upload_bps");
    stats.maxUploadBps = real("max_upload_bps");
    stats.minLatencyMs = real("min_latencia_ms");
    stats.maxLatencyMs = real("max_latencia_ms");
    stats.minJitterMs = real("min_jitter_ms");
    stats.maxJitterMs = real("max_jitter_ms");
    stats.minPacketLossPercentage = real("min_perda_pacotes_percentual");
    stats.maxPacketLossPercentage = real("max_perda_pacotes_percentual");
    return stats;
}

// The midpoint may be unknown, in which case both keys are still written, as null.
Json TavriMeasurementGroupLabelData::toJson() const {
    Json json = Json::object();
    json["groupGeohash"] = groupGeohash;
    json["midPointLat"] = jsonOrNull(midPointLat);
    json["midPointLng"] = jsonOrNull(midPointLng);
    json["label"] = label;
    return json;
}

std::string TavriMeasurementGroupLabelData::toString() const {
    return "TavriMeasurementGroupLabelData(groupGeohash: " + groupGeohash +
           ", midPointLat: " + textOrNull(midPointLat) +
           ", midPointLng: " + textOrNull(midPointLng) + ", label: " + label + ")";
}

}  // namespace tavri
