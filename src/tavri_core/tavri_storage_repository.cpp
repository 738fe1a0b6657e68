/*
 * Gives typed reads and writes over the JSON values of PreferenceStore. The public methods are no
 * coroutines themselves: each moves its arguments into one of the free ones and returns that task.
 * A read fetches the JSON value first and then checks its kind, so an absent key gives none while
 * a wrong kind throws out of the awaited task. Writes wrap the value in Json and pass it on
 * without looking at what the key held before.
 */
#include "tavri_core/tavri_storage_repository.h"

#include "tavri_common/json.h"
#include "tavri_core/preference_store.h"

#include <limits>
#include <utility>

namespace tavri {
namespace {

// The calls' bodies are free coroutines: a repository may be a temporary that is gone
// before the store answers.

QCoro::Task<std::optional<Json>> readValue(std::string key) {
    auto store = PreferenceStore::instance();
    co_return co_await store->get(std::move(key));
}

[[noreturn]] void wrongType(const std::string& key, const Json& value, const char* wanted) {
    throw PreferenceTypeError("The preference \"" + key + "\" holds " + jsonKindName(value) +
                              ", not " + wanted);
}

QCoro::Task<std::optional<std::string>> readString(std::string key) {
    // Passes a copy, since wrongType still needs the key after the read.
    std::optional<Json> value = co_await readValue(key);
    if (!value)
        co_return std::nullopt;
    if (!value->is_string())
        wrongType(key, *value, "a text");
    co_return value->get<std::string>();
}

QCoro::Task<std::optional<int64_t>> readInteger(std::string key) {
    std::optional<Json> value = co_await readValue(key);
    if (!value)
        co_return std::nullopt;
    // is_number_integer accepts unsigned numbers too. Without this test 9223372036854775808, one
    // above the int64_t maximum, would leave the conversion below as a negative number.
    if (value->is_number_unsigned() &&
        value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        wrongType(key, *value, "a 64-bit integer");
    }
    if (!value->is_number_integer())
        wrongType(key, *value, "an integer");
    co_return value->get<int64_t>();
}

QCoro::Task<void> writeValue(std::string key, Json value) {
    auto store = PreferenceStore::instance();
    co_await store->set(std::move(key), std::move(value));
}

QCoro::Task<void> removeValue(std::string key) {
    auto store = PreferenceStore::instance();
    co_await store->remove(std::move(key));
}

}  // namespace

// Only the two specializations here have a body: a call with another T compiles but does not link.
template <>
QCoro::Task<std::optional<std::string>> TavriStorageRepository::getValueByKey<std::string>(
    std::string key) const {
    return readString(std::move(key));
}

template <>
QCoro::Task<std::optional<int64_t>> TavriStorageRepository::getValueByKey<int64_t>(
    std::string key) const {
    return readInteger(std::move(key));
}

QCoro::Task<void> TavriStorageRepository::addStringValueByKey(std::string key,
                                                              std::string value) const {
    return writeValue(std::move(key), Json(std::move(value)));
}

QCoro::Task<void> TavriStorageRepository::addIntValueByKey(std::string key, int64_t value) const {
    return writeValue(std::move(key), Json(value));
}

QCoro::Task<void> TavriStorageRepository::removeEntryByKey(std::string key) const {
    return removeValue(std::move(key));
}

}  // namespace tavri
