/*
 * Turns measurement results into JSON, either as a plain record of a result's fields or in the
 * report form with tags, parameters, options and tables. For the report form, tags look up their
 * values in the plain record, the peer's details are merged with the result's own parameters, and
 * options are flattened into sorted pairs. The measured values become rows of text cells, found by
 * the camelCase form of each column name. Additional tables follow, then an error table when the
 * result has an error. The prefix and fixed tags come from constants built once per process,
 * unless the caller passes its own.
 */
#include "tavri_lmap_report/lmap_report.h"

#include "tavri_common/environment_conf.h"
#include "tavri_common/number.h"
#include "tavri_common/settings.h"
#include "tavri_common/word_case.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tavri {
namespace {

Json textArray(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const auto& text : texts)
        array.push_back(text);
    return array;
}

template <typename T>
Json jsonArrayOf(const std::vector<T>& items) {
    Json array = Json::array();
    for (const auto& item : items)
        array.push_back(item.toJson());
    return array;
}

// The text of one table cell: a text as it is, nothing (or a real that is not finite) as the
// empty text, anything else as its compact JSON text.
std::string cellText(const Json* entry) {
    if (!entry || entry->is_null())
        return {};
    if (entry->is_string())
        return entry->get<std::string>();
    // JSON has no text for NaN or infinity, so these are caught before writeJson.
    if (entry->is_number_float() && !std::isfinite(entry->get<double>()))
        return {};
    return writeJson(*entry);
}

// The record keys of report columns: their camelCase forms.
std::vector<std::string> recordKeys(const std::vector<std::string>& columns) {
    std::vector<std::string> keys;
    keys.reserve(columns.size());
    for (const auto& column : columns)
        keys.push_back(camelCase(column));
    return keys;
}

// A null record gives a row without cells. Anything else gives one cell per key, so cells stay
// aligned with the columns: keys [a, b] with {"b": 2} give ["", "2"], and a value that is not an
// object gives only empty cells.
LmapRow rowFromKeys(const std::vector<std::string>& keys, const Json& json) {
    LmapRow row;
    if (json.is_null())
        return row;
    row.value.reserve(keys.size());
    for (const auto& key : keys) {
        const Json* entry = nullptr;
        if (json.is_object()) {
            const auto found = json.find(key);
            if (found != json.end())
                entry = &*found;
        }
        row.value.push_back(cellText(entry));
    }
    return row;
}

// Zero-padded decimal text of a non-negative number.
std::string padded(int64_t value, size_t width) {
    // A width of 3 turns 7 into "007". Longer texts are kept whole, and a minus sign would end up
    // behind the zeros, hence the non-negative range.
    std::string text = number::integerText(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------

Json LmapFunction::toJson() const {
    return Json{{"uri", uri}, {"role", textArray(role)}};
}

Json LmapRow::toJson() const {
    return Json{{"value", textArray(value)}};
}

Json LmapTable::toJson() const {
    return Json{{"function", jsonArrayOf(function)},
                {"column", textArray(column)},
                {"row", jsonArrayOf(row)}};
}

Json LmapOption::toJson() const {
    return Json{{"id", id}, {"value", value}};
}

Json MetricParameter::toJson() const {
    return Json{{"name", name}, {"value", value}};
}

Json LmapError::toJson() const {
    return Json{{"name", name}, {"message", message}, {"stack", jsonOrNull(stack)}};
}

std::string LmapError::toString() const {
    return "message: " + message + ", name: " + name + ", stack: " + stack.value_or("null");
}

// ---------------------------------------------------------------------------------------

LmapReportConstants LmapReportConstants::build(std::string_view namespaceDomain,
                                               std::string_view engineVersion) {
    // Domain "a/b" with version "1.0" gives the prefix "a-b" and the tag "a-b_engine-version:1.0".
    // The task-version tag carries the same engine version.
    std::string prefix(namespaceDomain);
    std::replace(prefix.begin(), prefix.end(), '/', '-');
    const std::string version(engineVersion);
    // The values are matched to the struct's fields by position, so reordering either side would
    // swap tags without an error from the compiler.
    return LmapReportConstants{
        prefix,
        prefix + "_task-version:" + version,
        prefix + "_engine-name:" + std::string(EnvironmentConf::engineName),
        prefix + "_engine-version:" + version,
    };
}

std::string lmapNamespaceDomain() {
    return setting(lmapNamespaceVariable);
}

const LmapReportConstants& lmapReportConstants() {
    // Built at the first call and then kept: a namespace setting changed later does not reach it.
    static const LmapReportConstants constants =
        LmapReportConstants::build(lmapNamespaceDomain(), EnvironmentConf::engineVersion());
    return constants;
}

// ---------------------------------------------------------------------------------------

LmapResult::LmapResult(LmapResultDefinition definition)
    : uri(std::move(definition.uri)),
      role(std::move(definition.role)),
      column(std::move(definition.column)),
      task(std::move(definition.task)),
      tags(std::move(definition.tags)),
      options(std::move(definition.options)),
      action(definition.action) {}

// An absent peer, family or error is written as null, so its key is still present. The keys set
// here are also the names that operator[] and the report's tags can look up.
Json LmapResult::toJson() const {
    Json json = Json::object();
    json["values"] = valuesToJson();
    json["peerService"] = peerService ? peerService->toJson() : Json(nullptr);
    json["ipFamily"] = ipFamily ? Json(std::string(hostPrefix(*ipFamily))) : Json(nullptr);
    json["error"] = error ? error->toJson() : Json(nullptr);
    json["status"] = std::string(statusToJson(status));
    json["eventMs"] = eventMs;
    json["startMs"] = startMs;
    json["endMs"] = endMs;
    json["uri"] = uri;
    json["role"] = textArray(role);
    json["column"] = textArray(column);
    json["additionalTables"] = jsonArrayOf(additionalTables);
    json["task"] = task;
    json["tags"] = textArray(tags);
    Json optionMaps = Json::array();
    for (const auto& option : options)
        optionMaps.push_back(option);
    json["options"] = std::move(optionMaps);
    json["parameters"] = parameters;
    json["action"] = std::string(lmapActionText(action));
    json["schedule"] = schedule;
    // Runs last, on the filled record, so what it adds can be looked up as well.
    appendSummaryJson(json);
    return json;
}

// Builds the whole record for a single lookup. An unknown key gives nullopt, whereas a key whose
// value is absent gives a JSON null; results without key lookup throw.
std::optional<Json> LmapResult::operator[](std::string_view key) const {
    if (!hasKeyLookup())
        throw UnimplementedError("operator [] not implemented");
    const Json json = toJson();
    const auto found = json.find(key);
    if (found == json.end())
        return std::nullopt;
    return *found;
}

// ---------------------------------------------------------------------------------------

LmapReport::LmapReport(std::string date, std::string agentId,
                       std::shared_ptr<LmapResultList> result)
    : date(std::move(date)),
      agentId(std::move(agentId)),
      result(result ? std::move(result) : std::make_shared<LmapResultList>()) {}

LmapReport::LmapReport(std::string date, std::string agentId, LmapResultList result)
    : LmapReport(std::move(date), std::move(agentId),
                 std::make_shared<LmapResultList>(std::move(result))) {}

Json LmapReport::toJson() const {
    return toJson(lmapReportConstants());
}

Json LmapReport::toJson(const LmapReportConstants& constants) const {
    Json results = Json::array();
    // The constructors replace a null list with an empty one, so the pointer can be followed here;
    // null entries are skipped.
    for (const auto& entry : *result) {
        if (entry)
            results.push_back(toLmapResultJson(*entry, constants));
    }
    return Json{{"date", date}, {"agent-id", agentId}, {"result", std::move(results)}};
}

Json LmapReport::toLmapResultJson(const LmapResult& result) {
    return toLmapResultJson(result, lmapReportConstants());
}

Json LmapReport::toLmapResultJson(const LmapResult& result, const LmapReportConstants& constants) {
    Json tags = Json::array(
        {constants.lmapResultVersionTag, constants.engineNameTag, constants.engineVersionTag});
    // A tag named "task" on a result whose task is "ping" becomes task:"ping", with the quotes of
    // the JSON text. A name without a value, or with null, stands alone, and an empty one is then
    // left out. The lookup throws for results without key lookup, so those must not carry tags.
    for (const auto& name : result.tags) {
        const std::optional<Json> value = result[name];
        if (value && !value->is_null()) {
            tags.push_back(name + ":" + writeJson(*value));
        } else if (!name.empty()) {
            tags.push_back(name);
        }
    }

    Json parameters = lmapParameterFromMeasurementPeer(result.peerService, result.ipFamily);
    // Written after the peer's details, so a result's own "hostname" replaces the peer's.
    for (const auto& [key, value] : result.parameters.items())
        parameters[key] = value;

    Json options =
        jsonArrayOf(lmapOptionFromMetricParam(objectPropertiesAsMetricParameters(result.options)));

    // The result's own table comes first, the additional ones keep their order, and the error
    // table is last.
    Json tables = Json::array();
    tables.push_back(lmapTableFromReport(result).toJson());
    for (const auto& table : result.additionalTables)
        tables.push_back(table.toJson());
    if (result.error)
        tables.push_back(lmapErrorTableFromTaskAndReports(result).toJson());

    Json json = Json::object();
    json["action"] = std::string(lmapActionText(result.action));
    json["schedule"] = result.schedule;
    // Prefix "a-b" and task "ping" give "a-b_ping".
    json["task"] = constants.prefix + "_" + result.task;
    json["parameters"] = std::move(parameters);
    json["option"] = std::move(options);
    json["event"] = milisecondsToDatetimeString(result.eventMs);
    json["start"] = milisecondsToDatetimeString(result.startMs);
    json["end"] = milisecondsToDatetimeString(result.endMs);
    // Only an error counts as 1; every other status is reported as 0.
    json["status"] = result.status == Status::error ? 1 : 0;
    json["table"] = std::move(tables);
    json["tag"] = std::move(tags);
    json["conflict"] = Json::array();
    return json;
}

std::string LmapReport::milisecondsToDatetimeString(int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds{ms}};
    // floor rounds towards the past, which keeps the time of day non-negative, as padded needs.
    // 1500 gives 1970-01-01T00:00:01.500Z, and -1 gives 1969-12-31T23:59:59.999Z rather than a
    // negative time on the next day.
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{instant - day};
    return padded(static_cast<int>(date.year()), 4) + "-" +
           padded(static_cast<unsigned>(date.month()), 2) + "-" +
           padded(static_cast<unsigned>(date.day()), 2) + "T" + padded(time.hours().count(), 2) +
           ":" + padded(time.minutes().count(), 2) + ":" + padded(time.seconds().count(), 2) + "." +
           padded(time.subseconds().count(), 3) + "Z";
}

// ---------------------------------------------------------------------------------------

Json lmapParameterFromMeasurementPeer(const std::optional<PeerService>& peerService,
                                      std::optional<IpFamily> ipFamily) {
    // Without a peer the object stays empty, and the IP family is left out even if known. With
    // one, the four keys below are set, with null for what is absent.
    Json parameters = Json::object();
    if (!peerService)
        return parameters;
    parameters["basePath"] = peerService->basePath;
    parameters["hostname"] = jsonOrNull(peerService->hostname);
    parameters["ports"] = jsonOrNull(peerService->ports);
    // Uses reportValue, not the hostPrefix text that LmapResult::toJson writes for the same
    // family.
    parameters["ipFamily"] = ipFamily ? Json(std::string(reportValue(*ipFamily))) : Json(nullptr);
    return parameters;
}

// Callers pass the name already capitalized, so keys that differ only in that first letter clash,
// also across separate option objects. The exception is not caught in this code and ends the
// building of the whole report.
void verifyUniqueParamName(const std::vector<MetricParameter>& parameters, std::string_view name) {
    for (const auto& parameter : parameters) {
        if (parameter.name == name)
            throw std::invalid_argument("param was already included");
    }
}

// Merges the properties of the option objects into one list, skipping entries that are not
// objects. Since names are unique, the sort gives one definite order, whatever order the options
// came in.
std::vector<MetricParameter> objectPropertiesAsMetricParameters(const std::vector<Json>& options) {
    std::vector<MetricParameter> parameters;
    for (const auto& option : options) {
        if (!option.is_object())
            continue;
        for (const auto& [key, value] : option.items()) {
            std::string name = capitalizeFirstLetter(key);
            verifyUniqueParamName(parameters, name);
            parameters.push_back(MetricParameter{std::move(name), value});
        }
    }
    // Byte order of UTF-8 is the order of the code points.
    std::sort(parameters.begin(), parameters.end(),
              [](const MetricParameter& a, const MetricParameter& b) { return a.name < b.name; });
    return parameters;
}

// Each value becomes its JSON text, so a text keeps its quotes here, unlike in cellText.
std::vector<LmapOption> lmapOptionFromMetricParam(const std::vector<MetricParameter>& parameters) {
    std::vector<LmapOption> options;
    options.reserve(parameters.size());
    for (const auto& parameter : parameters)
        options.push_back(LmapOption{parameter.name, writeJson(parameter.value)});
    return options;
}

LmapTable lmapTableFromReport(const LmapResult& result) {
    LmapTable table;
    table.function.push_back(LmapFunction{result.uri, result.role});
    table.column = result.column;
    // The keys are derived once for all rows and serve only the lookup; the table shows the column
    // names as given.
    const std::vector<std::string> keys = recordKeys(result.column);
    for (const Json& value : result.valuesToJson()) {
        if (value.is_null())
            continue;
        LmapRow row = rowFromKeys(keys, value);
        // A result without columns yields rows without cells, which are left out.
        if (!row.value.empty())
            table.row.push_back(std::move(row));
    }
    return table;
}

LmapRow toLmapRow(const std::vector<std::string>& columns, const Json& json) {
    return rowFromKeys(recordKeys(columns), json);
}

// Without an error the table has its columns but no row; toLmapResultJson asks for it only when
// there is one.
LmapTable lmapErrorTableFromTaskAndReports(const LmapResult& result) {
    LmapTable table;
    table.function.push_back(LmapFunction{std::string(lmapErrorMetricUri), {}});
    table.column = {"type", "error", "affectedMetrics"};
    if (result.error)
        table.row.push_back(toLmapErrorRow(result, *result.error));
    return table;
}

// The three cells must follow the column order set in lmapErrorTableFromTaskAndReports. Each is
// JSON text, so the first reads "object" including its quotes, and the second holds the message
// and stack as one object, with a null stackTrace when there is no stack.
LmapRow toLmapErrorRow(const LmapResult& result, const LmapError& error) {
    const Json details{{"message", error.message}, {"stackTrace", jsonOrNull(error.stack)}};
    return LmapRow{{writeJson(Json("object")), writeJson(details), writeJson(Json(result.uri))}};
}

}  // namespace tavri
