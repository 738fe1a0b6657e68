/*
 * Maps the stored records to their SQLite tables: it describes the columns, converts values in
 * both directions, builds the value sets for writes and creates the schema. For measurements one
 * table of fields ties together name, column and member, and the member's C++ type selects
 * toColumn, fromColumn and ColumnOf. A write goes from entity to companion to column map, which
 * validateIntegrity can check against the table's description. A read resolves column positions
 * once per statement, takes the values of each row and lets `map` build the entity; rows read by
 * name join at that last step. Values that do not fit their member end in a RowReadError.
 */
#include "tavri_database/tables.h"

#include "tavri_common/number.h"
#include "tavri_database/raw_values_reader.h"

#include <cmath>
#include <limits>

namespace tavri {

using Entity = TavriMeasurementEntity;

// The position in this table identifies a field everywhere: the presence bits of a companion, the
// positions in MeasurementColumns and the slots of MeasurementValues all use it. "id" must stay at
// index 0, because toCompanion clears bit 0 for it. The table stands before the two orders below,
// whose initializers search it. The optional trailing values are the SQL constraint and the flag
// for a length check, set for "geohash" alone.
const std::array<MeasurementField, kMeasurementFieldCount> kMeasurementFields = {{
    {"id", "id", &Entity::id, "PRIMARY KEY AUTOINCREMENT"},
    {"dataMedicao", "data_medicao", &Entity::dataMedicao},
    {"dataCollector", "data_collector", &Entity::dataCollector},
    {"downloadBps", "download_bps", &Entity::downloadBps},
    {"uploadBps", "upload_bps", &Entity::uploadBps},
    {"latenciaMs", "latencia_ms", &Entity::latenciaMs},
    {"jitterMs", "jitter_ms", &Entity::jitterMs},
    {"perdaPacotesPercentual", "perda_pacotes_percentual", &Entity::perdaPacotesPercentual},
    {"latenciaV6Ms", "latencia_v6_ms", &Entity::latenciaV6Ms},
    {"jitterV6Ms", "jitter_v6_ms", &Entity::jitterV6Ms},
    {"perdaPacotesV6Percentual", "perda_pacotes_v6_percentual", &Entity::perdaPacotesV6Percentual},
    {"downloadV6Bps", "download_v6_bps", &Entity::downloadV6Bps},
    {"uploadV6Bps", "upload_v6_bps", &Entity::uploadV6Bps},
    {"provedor", "provedor", &Entity::provedor},
    {"enderecoIp", "endereco_ip", &Entity::enderecoIp},
    {"peerMedicao", "peer_medicao", &Entity::peerMedicao},
    {"latitude", "latitude", &Entity::latitude},
    {"longitude", "longitude", &Entity::longitude},
    {"geohash", "geohash", &Entity::geohash, {}, true},
    {"diagnosedIssue", "diagnosed_issue", &Entity::diagnosedIssue},
    {"rawValues", "raw_values", &Entity::rawValues},
    {"connectionTypes", "connection_types", &Entity::connectionTypes},
    {"provedorV6", "provedor_v6", &Entity::provedorV6},
    {"enderecoIpV6", "endereco_ip_v6", &Entity::enderecoIpV6},
    {"peerMedicaoV6", "peer_medicao_v6", &Entity::peerMedicaoV6},
    {"dnsQueryTimeWorstCaseIp4", "dns_query_time_worst_case_ip4",
     &Entity::dnsQueryTimeWorstCaseIp4},
    {"dnsQueryTimeWorstCaseIp6", "dns_query_time_worst_case_ip6",
     &Entity::dnsQueryTimeWorstCaseIp6},
    {"dnsQueryTimeBestCaseIp4", "dns_query_time_best_case_ip4", &Entity::dnsQueryTimeBestCaseIp4},
    {"dnsQueryTimeBestCaseIp6", "dns_query_time_best_case_ip6", &Entity::dnsQueryTimeBestCaseIp6},
    {"dnsQueryTimeNoCacheIp4", "dns_query_time_no_cache_ip4", &Entity::dnsQueryTimeNoCacheIp4},
    {"dnsQueryTimeNoCacheIp6", "dns_query_time_no_cache_ip6", &Entity::dnsQueryTimeNoCacheIp6},
    {"campaignId", "campaign_id", &Entity::campaignId},
    {"latenciaSobUploadMs", "latencia_sob_upload_ms", &Entity::latenciaSobUploadMs},
    {"jitterSobUploadMs", "jitter_sob_upload_ms", &Entity::jitterSobUploadMs},
    {"perdaPacotesSobUploadPercentual", "perda_pacotes_sob_upload_percentual",
     &Entity::perdaPacotesSobUploadPercentual},
    {"latenciaSobDownloadMs", "latencia_sob_download_ms", &Entity::latenciaSobDownloadMs},
    {"jitterSobDownloadMs", "jitter_sob_download_ms", &Entity::jitterSobDownloadMs},
    {"perdaPacotesSobDownloadPercentual", "perda_pacotes_sob_download_percentual",
     &Entity::perdaPacotesSobDownloadPercentual},
}};

namespace {

// Translates a list of field names into indexes of kMeasurementFields. The list has as many names
// as there are fields, and unknown or repeated names are refused, so the result is a permutation:
// no field can be left out unnoticed.
template <size_t N>
std::array<size_t, kMeasurementFieldCount> orderOf(const std::array<std::string_view, N>& names) {
    static_assert(N == kMeasurementFieldCount);
    std::array<size_t, kMeasurementFieldCount> order{};
    std::bitset<kMeasurementFieldCount> seen;
    for (size_t i = 0; i < N; ++i) {
        // The field count serves as the mark for "not found", since valid indexes end one below
        // it.
        size_t found = kMeasurementFieldCount;
        for (size_t f = 0; f < kMeasurementFieldCount; ++f) {
            if (kMeasurementFields[f].name == names[i])
                found = f;
        }
        // The test for "not found" must come first: it keeps `seen` from being indexed one past
        // its last bit.
        if (found == kMeasurementFieldCount || seen[found]) {
            // Thrown while the constants below are being initialized, before main, where nothing
            // can catch it. A misspelt name in an order therefore ends the program at start.
            throw std::logic_error("Field order names an unknown or repeated field: " +
                                   std::string(names[i]));
        }
        seen[found] = true;
        // In the column order, for example, place 13 holds "latenciaSobUploadMs", which is entry
        // 32 of the field table, so order[13] is 32.
        order[i] = found;
    }
    return order;
}

}  // namespace

// Order of the columns in the table description, in the column maps of writes and in the
// companion's text. It differs from the field table from place 13 on, where the metrics under load
// come before "provedor".
const std::array<size_t, kMeasurementFieldCount> kMeasurementColumnOrder =
    orderOf(std::array<std::string_view, 38>{"id",
                                             "dataMedicao",
                                             "dataCollector",
                                             "downloadBps",
                                             "uploadBps",
                                             "latenciaMs",
                                             "jitterMs",
                                             "perdaPacotesPercentual",
                                             "latenciaV6Ms",
                                             "jitterV6Ms",
                                             "perdaPacotesV6Percentual",
                                             "downloadV6Bps",
                                             "uploadV6Bps",
                                             "latenciaSobUploadMs",
                                             "jitterSobUploadMs",
                                             "perdaPacotesSobUploadPercentual",
                                             "latenciaSobDownloadMs",
                                             "jitterSobDownloadMs",
                                             "perdaPacotesSobDownloadPercentual",
                                             "provedor",
                                             "enderecoIp",
                                             "peerMedicao",
                                             "latitude",
                                             "longitude",
                                             "geohash",
                                             "diagnosedIssue",
                                             "rawValues",
                                             "connectionTypes",
                                             "provedorV6",
                                             "enderecoIpV6",
                                             "peerMedicaoV6",
                                             "dnsQueryTimeNoCacheIp4",
                                             "dnsQueryTimeWorstCaseIp4",
                                             "dnsQueryTimeBestCaseIp4",
                                             "dnsQueryTimeNoCacheIp6",
                                             "dnsQueryTimeWorstCaseIp6",
                                             "dnsQueryTimeBestCaseIp6",
                                             "campaignId"});

// Order in which TavriMeasurementEntity::fromJson reads its keys, and so the rule for which of
// several bad keys gets reported. The two mandatory dates come first and "id" only after
// "diagnosedIssue".
const std::array<size_t, kMeasurementFieldCount> kMeasurementReadOrder =
    orderOf(std::array<std::string_view, 38>{"dataMedicao",
                                             "dataCollector",
                                             "enderecoIp",
                                             "peerMedicao",
                                             "provedor",
                                             "latenciaMs",
                                             "jitterMs",
                                             "perdaPacotesPercentual",
                                             "latenciaV6Ms",
                                             "jitterV6Ms",
                                             "perdaPacotesV6Percentual",
                                             "downloadBps",
                                             "uploadBps",
                                             "downloadV6Bps",
                                             "uploadV6Bps",
                                             "latitude",
                                             "longitude",
                                             "geohash",
                                             "diagnosedIssue",
                                             "id",
                                             "rawValues",
                                             "connectionTypes",
                                             "provedorV6",
                                             "enderecoIpV6",
                                             "peerMedicaoV6",
                                             "dnsQueryTimeWorstCaseIp4",
                                             "dnsQueryTimeWorstCaseIp6",
                                             "dnsQueryTimeBestCaseIp4",
                                             "dnsQueryTimeBestCaseIp6",
                                             "dnsQueryTimeNoCacheIp4",
                                             "dnsQueryTimeNoCacheIp6",
                                             "campaignId",
                                             "latenciaSobUploadMs",
                                             "jitterSobUploadMs",
                                             "perdaPacotesSobUploadPercentual",
                                             "latenciaSobDownloadMs",
                                             "jitterSobDownloadMs",
                                             "perdaPacotesSobDownloadPercentual"});

// ---- converters ----

std::string connectionTypesToColumn(const std::vector<ConnectionType>& types) {
    // An empty list is stored as the text [], which stays distinct from the NULL that toColumn
    // writes for an absent list.
    Json array = Json::array();
    for (ConnectionType type : types)
        array.push_back(std::string(enumName(type)));
    return writeJson(array);
}

// Strict counterpart of connectionTypesToColumn: one unknown or non-text element refuses the whole
// column, so no type is dropped silently. A NULL column does not get here, as fromColumn calls
// this only when there is text.
std::vector<ConnectionType> connectionTypesFromColumn(std::string_view text) {
    Json array = parseJson(text, "connection_types");
    if (!array.is_array())
        throw RowReadError("connection_types does not hold a JSON array: " + std::string(text));
    std::vector<ConnectionType> types;
    for (const Json& element : array) {
        std::optional<ConnectionType> type;
        // get_ref as a string is valid only for a string element, hence the test before it; other
        // kinds leave `type` empty and fail below.
        if (element.is_string())
            type = enumFromName<ConnectionType>(element.get_ref<const std::string&>());
        if (!type)
            throw RowReadError("connection_types holds " + writeJson(element) +
                               ", which names no connection type");
        types.push_back(*type);
    }
    return types;
}

std::string rawValuesToColumn(const TavriMeasurementRawValues& values) {
    return writeJson(values.toJson());
}

// Tries readPlainRawValues first and uses its result when there is one. Any text for which it
// returns nothing goes through the general JSON parser and the strict fromJson.
TavriMeasurementRawValues rawValuesFromColumn(std::string_view text) {
    if (auto plain = readPlainRawValues(text))
        return std::move(*plain);
    Json object = parseJson(text, "TavriMeasurementRawValues");
    // fromJson does not check this itself, so arrays, numbers and a JSON null have to be refused
    // here.
    if (!object.is_object())
        throw RowReadError("raw_values does not hold a JSON object");
    return TavriMeasurementRawValues::fromJson(object);
}

namespace {

// Column values of each member kind.
sql::Value toColumn(const std::optional<int64_t>& v) {
    // Absent values become SQL NULL, never 0. Both branches name sql::Value because the
    // conditional operator needs a common type.
    return v ? sql::Value(*v) : sql::Value(nullptr);
}
sql::Value toColumn(const DateTime& v) {
    return dateTimeToStorage(v);
}
sql::Value toColumn(const std::optional<double>& v) {
    return v ? sql::Value(*v) : sql::Value(nullptr);
}
sql::Value toColumn(const std::optional<std::string>& v) {
    return v ? sql::Value(*v) : sql::Value(nullptr);
}
// Stored by name, the form in which fromColumn looks it up again.
sql::Value toColumn(const std::optional<NetworkDiagnosticIssue>& v) {
    return v ? sql::Value(std::string(enumName(*v))) : sql::Value(nullptr);
}
sql::Value toColumn(const LazyRawValues& v) {
    // Series never decoded go back as they were stored.
    if (const std::string* text = v.storedText())
        return sql::Value(*text);
    // Reached when there is no stored text to reuse: either the series are present in decoded form
    // and are encoded now, or they are absent and give NULL.
    return v ? sql::Value(rawValuesToColumn(*v)) : sql::Value(nullptr);
}
sql::Value toColumn(const std::optional<std::vector<ConnectionType>>& v) {
    return v ? sql::Value(connectionTypesToColumn(*v)) : sql::Value(nullptr);
}

// SQLite does not force a value to its column's declared type, so integers, reals and texts are
// all accepted. What is none of these, NULL among them, reads as absent; a value of those kinds
// that yields no integer fails.
std::optional<int64_t> readInteger(const sql::Value& value) {
    if (const auto* i = std::get_if<int64_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // The bound lies just under 2^63, about 9.223e18, so the cast below stays defined; NaN and
        // infinities are refused with it. The cast cuts toward zero: 3.7 gives 3 and -3.7 gives
        // -3.
        if (!std::isfinite(*d) || std::abs(*d) >= 9.2e18)
            throw RowReadError("not an integer: " + sql::describe(value));
        return static_cast<int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (auto parsed = number::parseInteger(*s))
            return *parsed;
        throw RowReadError("not an integer: " + sql::describe(value));
    }
    return std::nullopt;
}

// Accepts the same kinds as readInteger. Integers are widened to double, which is exact up to 2^53
// and may round beyond that.
std::optional<double> readReal(const sql::Value& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<int64_t>(&value))
        return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (auto parsed = number::parseReal(*s))
            return *parsed;
        throw RowReadError("not a number: " + sql::describe(value));
    }
    return std::nullopt;
}

// Numbers found in a text column are turned into text instead of failing, so the integer 12 reads
// as "12".
std::optional<std::string> readText(const sql::Value& value) {
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    if (const auto* i = std::get_if<int64_t>(&value))
        return number::integerText(*i);
    if (const auto* d = std::get_if<double>(&value))
        return number::shortestReal(*d);
    return std::nullopt;
}

void fromColumn(const sql::Value& v, std::optional<int64_t>& out) {
    out = readInteger(v);
}
void fromColumn(const sql::Value& v, std::optional<double>& out) {
    out = readReal(v);
}
void fromColumn(const sql::Value& v, std::optional<std::string>& out) {
    out = readText(v);
}
void fromColumn(const sql::Value& v, DateTime& out) {
    try {
        // Old versions of the program stored Unix seconds as numbers.
        if (const auto* i = std::get_if<int64_t>(&v)) {
            // Numbers are handled before readText below, which would otherwise turn them into
            // digit text and send them to the date-time parser.
            out = dateTimeFromUnixSeconds(static_cast<double>(*i));
            return;
        }
        if (const auto* d = std::get_if<double>(&v)) {
            out = dateTimeFromUnixSeconds(*d);
            return;
        }
    } catch (const std::invalid_argument& error) {
        // The date-time functions report bad input as invalid_argument; it is passed on as the
        // error type of row reading with its message kept.
        throw RowReadError(error.what());
    }
    auto text = readText(v);
    // Numbers have already returned above, and a DateTime has no empty state, so a missing text
    // can only be an error.
    if (!text)
        throw RowReadError("NULL in a column that must hold a date-time");
    try {
        out = dateTimeFromStorage(*text);
    } catch (const std::invalid_argument& error) {
        throw RowReadError(error.what());
    }
}
void fromColumn(const sql::Value& v, std::optional<NetworkDiagnosticIssue>& out) {
    auto text = readText(v);
    out.reset();
    if (!text)
        return;
    out = enumFromName<NetworkDiagnosticIssue>(*text);
    // A stored name that is no longer known fails the row, so it cannot be mistaken for a
    // measurement without an issue.
    if (!out)
        throw RowReadError("\"" + *text + "\" names no NetworkDiagnosticIssue");
}
// The series are most of a row and most readers never look at them: their text is taken over
// as it is and decoded on first access.
void fromColumn(sql::Value& v, LazyRawValues& out) {
    out.reset();
    if (auto* s = std::get_if<std::string>(&v)) {
        // The text is moved out of `v`, which is why this overload takes a non-const value. The
        // slot must not be read again afterwards.
        out = LazyRawValues::stored(std::move(*s));
        return;
    }
    if (auto text = readText(v))
        out = LazyRawValues::stored(std::move(*text));
}
void fromColumn(const sql::Value& v, std::optional<std::vector<ConnectionType>>& out) {
    auto text = readText(v);
    // NULL leaves the list absent, while the text [] gives a present, empty list.
    out.reset();
    if (text)
        out = connectionTypesFromColumn(*text);
}

// The column that holds a member of type T. Only the types below have one: a member of any
// other type fails to compile instead of getting a column type by chance.
template <typename T>
struct ColumnOf;
// Nullable by type. The measurement's own id has this type too, so
// TavriMeasurementTable::description makes that one column NOT NULL itself.
template <>
struct ColumnOf<std::optional<int64_t>> {
    static constexpr std::string_view sqlType = "INTEGER";
    static constexpr bool nullable = true;
};
template <>
struct ColumnOf<std::optional<double>> {
    static constexpr std::string_view sqlType = "REAL";
    static constexpr bool nullable = true;
};
template <>
struct ColumnOf<std::optional<std::string>> {
    static constexpr std::string_view sqlType = "TEXT";
    static constexpr bool nullable = true;
};
// The text form of the date-times; a measurement always has both of its dates.
template <>
struct ColumnOf<DateTime> {
    static constexpr std::string_view sqlType = "TEXT";
    static constexpr bool nullable = false;
};
// The member's name.
template <>
struct ColumnOf<std::optional<NetworkDiagnosticIssue>> : ColumnOf<std::optional<std::string>> {};
// JSON texts.
template <>
struct ColumnOf<LazyRawValues> : ColumnOf<std::optional<std::string>> {};
// Inherits TEXT and nullable from the string form, since the list is stored as JSON text.
template <>
struct ColumnOf<std::optional<std::vector<ConnectionType>>> : ColumnOf<std::optional<std::string>> {
};

// The value of `column` (under "prefix." when given); a missing column reads as NULL.
const sql::Value& columnOf(const sql::Row& row, std::string_view prefix, std::string_view column) {
    // Static because the function returns a reference, which must stay valid after the call when
    // the column is missing.
    static const sql::Value kNull = nullptr;
    const sql::Value* value = nullptr;
    if (prefix.empty()) {
        value = row.find(column);
    } else {
        // Columns of a joined row are found under "prefix.column": prefix "m" and column "id" look
        // up "m.id".
        std::string key(prefix);
        key += '.';
        key += column;
        value = row.find(key);
    }
    return value ? *value : kNull;
}

// Guards the values that may not be absent. Since columnOf gives NULL for a missing column too, a
// query that forgot the column fails here with the same message as a stored NULL.
template <typename T>
T required(const std::optional<T>& value, std::string_view table, std::string_view column) {
    if (!value)
        throw RowReadError("NULL in " + std::string(table) + "." + std::string(column) +
                           ", which must hold a value");
    return *value;
}

// Every failure of a row reading is a RowReadError naming the table.
template <typename Read>
auto readingRow(std::string_view table, Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const RowReadError&) {
        // Already names its table and column, or the unreadable value, so it goes on unchanged and
        // the message is not wrapped a second time.
        throw;
    } catch (const std::exception& error) {
        throw RowReadError("Cannot read " + std::string(table) + ": " + error.what());
    }
}

// Texts are shown without quotes, so a stored text "null" looks the same as NULL. This is for
// messages and not for reading back.
std::string presentText(const sql::Value& value) {
    if (sql::isNull(value))
        return "null";
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return sql::describe(value);
}

}  // namespace

// ---- value sets ----

TavriMeasurementCompanion TavriMeasurementEntity::toCompanion() const {
    // Marks every field as present and then takes the id out again, both its value and its bit. A
    // null metric therefore goes into the write as an explicit NULL, while the id column is left
    // out of the statement's values.
    TavriMeasurementCompanion companion;
    companion.values_ = *this;
    companion.values_.id.reset();
    companion.present_.set();
    // Bit 0 is the id only as long as "id" is the first entry of kMeasurementFields.
    companion.present_.reset(0);  // id: SQLite assigns it
    return companion;
}

// Replaces the geohash entry as a whole. An entry that is not present makes the geohash absent in
// the copy; it does not keep the value held before.
TavriMeasurementCompanion TavriMeasurementCompanion::copyWith(
    Entry<std::optional<std::string>> geohash) const {
    TavriMeasurementCompanion copy = *this;
    for (size_t f = 0; f < kMeasurementFieldCount; ++f) {
        if (kMeasurementFields[f].name != "geohash")
            continue;
        copy.present_[f] = geohash.present();
        // The value is cleared along with the bit, so no old geohash stays behind in an entry
        // marked absent.
        copy.values_.geohash = geohash.present() ? geohash.value() : std::nullopt;
    }
    return copy;
}

bool TavriMeasurementCompanion::present(std::string_view field) const {
    for (size_t f = 0; f < kMeasurementFieldCount; ++f) {
        if (kMeasurementFields[f].name == field)
            return present_[f];
    }
    // An unknown field name answers like an absent field and raises no error.
    return false;
}

// Lists only present fields. A present field without a value still gives an entry holding NULL,
// whereas an absent field gives none, which lets an update leave that column as it is.
ColumnMap TavriMeasurementCompanion::columnMap() const {
    ColumnMap map;
    // Exact size, because each set bit adds one entry.
    map.reserve(present_.count());
    for (size_t f : kMeasurementColumnOrder) {
        if (!present_[f])
            continue;
        const auto& field = kMeasurementFields[f];
        map.emplace_back(
            field.column,
            std::visit([&](auto member) { return toColumn(values_.*member); }, field.member));
    }
    return map;
}

// Shows all fields in column order, the absent ones included, which entryText receives as an empty
// optional. The text shows the stored forms, because it goes through the same toColumn as a write.
std::string TavriMeasurementCompanion::toString() const {
    std::string text = "TavriMeasurementCompanion(";
    bool first = true;
    for (size_t f : kMeasurementColumnOrder) {
        const auto& field = kMeasurementFields[f];
        if (!first)
            text += ", ";
        first = false;
        text += field.name;
        text += ": ";
        std::optional<std::string> shown;
        if (present_[f]) {
            shown = std::visit(
                [&](auto member) {
                    // Converting a value to its column form can throw. The text is used to
                    // describe value sets in checks, so one bad field gets a placeholder and does
                    // not hide the rest.
                    try {
                        return presentText(toColumn(values_.*member));
                    } catch (const std::exception&) {
                        return std::string("(not storable)");
                    }
                },
                field.member);
        }
        text += entryText(shown);
    }
    return text + ")";
}

// Only entries marked present reach the map, so an update can set `sended` alone without touching
// the report text.
ColumnMap TavriLmapReportCompanion::columnMap() const {
    ColumnMap map;
    if (tavriId.present())
        map.emplace_back("tavri_id", tavriId.value());
    if (lmapReport.present())
        map.emplace_back("lmap_report", lmapReport.value());
    // Stored as 1 or 0, the two values that the column's CHECK constraint admits.
    if (sended.present())
        map.emplace_back("sended", int64_t{sended.value() ? 1 : 0});
    return map;
}

std::string TavriLmapReportCompanion::toString() const {
    auto shown = [](auto const& entry) -> std::optional<std::string> {
        if (!entry.present())
            return std::nullopt;
        // The flag is shown as true or false, not as the 1 or 0 that columnMap stores; other
        // entries are shown in their column form.
        if constexpr (std::is_same_v<std::decay_t<decltype(entry.value())>, bool>) {
            return entry.value() ? "true" : "false";
        } else {
            return presentText(sql::Value(entry.value()));
        }
    };
    return "TavriLmapReportCompanion(tavriId: " + entryText(shown(tavriId)) +
           ", lmapReport: " + entryText(shown(lmapReport)) +
           ", sended: " + entryText(shown(sended)) + ")";
}

// Takes exactly the two columns that the table description marks as required, so a new label
// cannot be built this way without them. A midpoint can be set on the result afterwards.
TavriMeasurementGroupLabelCompanion TavriMeasurementGroupLabelCompanion::insert(
    std::string groupGeohash, std::string label) {
    TavriMeasurementGroupLabelCompanion companion;
    companion.groupGeohash = std::move(groupGeohash);
    companion.label = std::move(label);
    return companion;
}

ColumnMap TavriMeasurementGroupLabelCompanion::columnMap() const {
    ColumnMap map;
    if (groupGeohash.present())
        map.emplace_back("group_geohash", groupGeohash.value());
    // A present midpoint may itself be empty, which writes NULL; an entry that is not present
    // leaves the column out.
    if (midPointLat.present())
        map.emplace_back("mid_point_lat", toColumn(midPointLat.value()));
    if (midPointLng.present())
        map.emplace_back("mid_point_lng", toColumn(midPointLng.value()));
    if (label.present())
        map.emplace_back("label", label.value());
    // rowid is SQLite's built-in row number, which is why the table description has no such
    // column.
    if (rowid.present())
        map.emplace_back("rowid", rowid.value());
    return map;
}

std::string TavriMeasurementGroupLabelCompanion::toString() const {
    // Wraps the plain value in an optional to reach the toColumn overloads, which take optionals.
    auto shown = [](const auto& entry) -> std::optional<std::string> {
        if (!entry.present())
            return std::nullopt;
        return presentText(toColumn(std::optional(entry.value())));
    };
    // The midpoints are optional already, so a present but empty one shows as "null", apart from
    // one that is not present at all.
    auto shownReal = [](const Entry<std::optional<double>>& entry) -> std::optional<std::string> {
        if (!entry.present())
            return std::nullopt;
        return presentText(toColumn(entry.value()));
    };
    return "TavriMeasurementGroupLabelCompanion(groupGeohash: " + entryText(shown(groupGeohash)) +
           ", midPointLat: " + entryText(shownReal(midPointLat)) +
           ", midPointLng: " + entryText(shownReal(midPointLng)) +
           ", label: " + entryText(shown(label)) + ", rowid: " + entryText(shown(rowid)) + ")";
}

// Sets all three entries, the id included: it refers to an existing measurement and must not be
// assigned anew.
TavriLmapReportCompanion toCompanion(const TavriLmapReportEntity& entity) {
    return TavriLmapReportCompanion{entity.tavriId, entity.lmapReport, entity.sended};
}

// ---- table objects ----

const TableDescription& TavriMeasurementTable::description() {
    // Built once, on the first call; later calls return the same object, so callers may keep the
    // reference.
    static const TableDescription table = [] {
        TableDescription t;
        t.name = name;
        t.primaryKey = {"id"};
        // The key is part of the id column's own constraint, because SQLite accepts AUTOINCREMENT
        // only in the column definition. The other two tables have this flag off.
        t.keyOnColumn = true;
        for (size_t f : kMeasurementColumnOrder) {
            const auto& field = kMeasurementFields[f];
            ColumnSpec c;
            c.name = field.column;
            c.field = field.name;
            c.constraint = field.constraint;
            c.lengthChecked = field.lengthChecked;
            // The visit is needed only for the member's type, from which ColumnOf gives the SQL
            // type and nullability; `Entity{}` stands in decltype and is never created.
            std::visit(
                [&](auto member) {
                    using Column = ColumnOf<std::remove_cvref_t<decltype(Entity{}.*member)>>;
                    c.sqlType = Column::sqlType;
                    // The id is optional in the entity, since a measurement not yet stored has
                    // none, but its column must not be NULL.
                    c.nullable = Column::nullable && field.name != "id";
                    // Taken from the type alone, so only the two dates are required. The id is not
                    // nullable and still not required, because SQLite assigns it on insert.
                    c.required = !Column::nullable;
                },
                field.member);
            t.columns.push_back(c);
        }
        return t;
    }();
    return table;
}

// Matches column names to fields once per statement, so reading many rows needs no further name
// lookups. The object fits only statements with the same columns in the same order.
MeasurementColumns::MeasurementColumns(const sql::Statement& statement) {
    // -1 marks a field that the statement does not return; 0 cannot serve, as it is the first
    // column.
    positions_.fill(-1);
    const int count = statement.columnCount();
    for (int column = 0; column < count; ++column) {
        const std::string name = statement.columnName(column);
        for (size_t i = 0; i < kMeasurementFields.size(); ++i) {
            // The last column of a name wins, as in a row read by name.
            if (kMeasurementFields[i].column == name)
                positions_[i] = column;
        }
    }
}

// Gives the row's values in the order of kMeasurementFields, the order that `map` expects,
// whatever the order of columns in the query. A field that was not selected keeps the default
// value of its slot.
MeasurementValues MeasurementColumns::values(const sql::Statement& row) const {
    MeasurementValues values;
    for (size_t i = 0; i < positions_.size(); ++i) {
        if (positions_[i] >= 0)
            values[i] = row.column(positions_[i]);
    }
    return values;
}

// Takes the values by value because it uses them up: fromColumn moves the series text out of its
// slot. A caller that is done with them should pass them with std::move to save copying that text.
TavriMeasurementEntity TavriMeasurementTable::map(MeasurementValues values) {
    TavriMeasurementEntity entity;
    for (size_t i = 0; i < kMeasurementFields.size(); ++i) {
        const auto& field = kMeasurementFields[i];
        try {
            // The member's type selects the fromColumn overload. The series are only taken over
            // here, so broken series text does not fail the row at this point.
            std::visit([&](auto member) { fromColumn(values[i], entity.*member); }, field.member);
        } catch (const std::exception& error) {
            // Adds the column to the bare cause, since the converters do not know which column
            // they read. The first column that fails ends the reading.
            throw RowReadError("Cannot read tavri_measurement." + std::string(field.column) + ": " +
                               error.what());
        }
    }
    // The id is optional in the entity and passes the loop even when NULL, but a row from the
    // table must have one.
    if (!entity.id)
        throw RowReadError("NULL in tavri_measurement.id, which must hold a value");
    return entity;
}

// For rows read by name, such as those of a join with a prefix. Missing columns become NULL, so an
// optional field turns absent while a missing date or id fails in the other `map`.
TavriMeasurementEntity TavriMeasurementTable::map(const sql::Row& row, std::string_view prefix) {
    MeasurementValues values;
    for (size_t i = 0; i < kMeasurementFields.size(); ++i)
        values[i] = columnOf(row, prefix, kMeasurementFields[i].column);
    return map(std::move(values));
}

void TavriMeasurementTable::validateIntegrity(const TavriMeasurementCompanion& values,
                                              bool inserting) {
    // The qualifier is needed because the member function hides the free function of the same
    // name. The text is passed as a function, so it is built only if the check asks for it.
    tavri::validateIntegrity(description(), values.columnMap(), inserting,
                             [&] { return values.toString(); });
}

// The report shares its key with the measurement it belongs to, so there is at most one report per
// measurement. `tavri_id` is not nullable, yet not marked as required, unlike the other two
// columns.
const TableDescription& TavriLmapReportTable::description() {
    static const TableDescription table{
        name,
        {
            {"tavri_id", "tavriId", "INTEGER", false, "REFERENCES tavri_measurement (id)", false,
             false},
            {"lmap_report", "lmapReport", "TEXT", false, {}, true, false},
            {"sended", "sended", "INTEGER", false, "CHECK (\"sended\" IN (0, 1))", true, false},
        },
        {"tavri_id"},
        false};
    return table;
}

// All three columns must hold a value. readingRow gives other exceptions the table's name and lets
// a RowReadError pass.
TavriLmapReportEntity TavriLmapReportTable::map(const sql::Row& row, std::string_view prefix) {
    return readingRow(name, [&] {
        TavriLmapReportEntity entity;
        entity.tavriId = required(readInteger(columnOf(row, prefix, "tavri_id")), name, "tavri_id");
        entity.lmapReport =
            required(readText(columnOf(row, prefix, "lmap_report")), name, "lmap_report");
        // Any number but 0 counts as true when read, though the CHECK constraint lets only 0 and 1
        // in.
        entity.sended = required(readInteger(columnOf(row, prefix, "sended")), name, "sended") != 0;
        return entity;
    });
}

void TavriLmapReportTable::validateIntegrity(const TavriLmapReportCompanion& values,
                                             bool inserting) {
    tavri::validateIntegrity(description(), values.columnMap(), inserting,
                             [&] { return values.toString(); });
}

// The geohash prefix is the primary key, so each place has one label. Only the two midpoint
// columns may be NULL.
const TableDescription& TavriMeasurementGroupLabelTable::description() {
    static const TableDescription table{
        name,
        {
            {"group_geohash", "groupGeohash", "TEXT", false, {}, true, true},
            {"mid_point_lat", "midPointLat", "REAL", true, {}, false, false},
            {"mid_point_lng", "midPointLng", "REAL", true, {}, false, false},
            {"label", "label", "TEXT", false, {}, true, false},
        },
        {"group_geohash"},
        false};
    return table;
}

TavriMeasurementGroupLabelData TavriMeasurementGroupLabelTable::map(const sql::Row& row,
                                                                    std::string_view prefix) {
    return readingRow(name, [&] {
        TavriMeasurementGroupLabelData data;
        data.groupGeohash =
            required(readText(columnOf(row, prefix, "group_geohash")), name, "group_geohash");
        // No `required` around the midpoints: NULL is a valid state for them and stays absent in
        // the result.
        data.midPointLat = readReal(columnOf(row, prefix, "mid_point_lat"));
        data.midPointLng = readReal(columnOf(row, prefix, "mid_point_lng"));
        data.label = required(readText(columnOf(row, prefix, "label")), name, "label");
        return data;
    });
}

void TavriMeasurementGroupLabelTable::validateIntegrity(
    const TavriMeasurementGroupLabelCompanion& values, bool inserting) {
    tavri::validateIntegrity(description(), values.columnMap(), inserting,
                             [&] { return values.toString(); });
}

// The tables come before the index, because SQLite can create an index only on a table that
// exists, and the measurement table comes before the report table that refers to it.
std::vector<std::string> schemaStatements() {
    return {createTableSql(TavriMeasurementTable::description()),
            createTableSql(TavriLmapReportTable::description()),
            createTableSql(TavriMeasurementGroupLabelTable::description()),
            std::string(kGeohashIndexSql)};
}

// Runs all statements and the version number in one transaction, so a file does not end up with a
// version but only some of its tables. The callback runs inside that transaction too.
void createSchema(sql::Connection& db, const std::function<void(size_t)>& afterStatement) {
    db.transaction([&] {
        const auto statements = schemaStatements();
        for (size_t i = 0; i < statements.size(); ++i) {
            db.execute(statements[i]);
            // Gets the index of the statement just run, 0 to 3 for the present four.
            if (afterStatement)
                afterStatement(i);
        }
        // Set after the last statement, so the version is raised only once each table and the
        // index have been created.
        db.setUserVersion(kSchemaVersion);
        if (afterStatement)
            afterStatement(statements.size());
    });
}

}  // namespace tavri
