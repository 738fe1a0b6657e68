// tavri_core/tavri_storage_repository: typed access to the process's preference store, the
// one way by which the run and the screens reach stored preferences.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

namespace tavri {

// No state of its own: every instance works on the process's one store, and all are equal.
// Each call first obtains that store; failures of the store reach the caller unchanged.
class TavriStorageRepository {
  public:
    // The stored value, none when the key is not stored. Only std::string and int64_t are
    // offered; a value stored with the other type fails with PreferenceTypeError.
    template <typename T>
    QCoro::Task<std::optional<T>> getValueByKey(std::string key) const;

    // Each completes once the preference file holding the change is in place.
    QCoro::Task<void> addStringValueByKey(std::string key, std::string value) const;
    QCoro::Task<void> addIntValueByKey(std::string key, int64_t value) const;
    // Completes normally when the key is not stored.
    QCoro::Task<void> removeEntryByKey(std::string key) const;

    bool operator==(const TavriStorageRepository&) const = default;
};

template <>
QCoro::Task<std::optional<std::string>> TavriStorageRepository::getValueByKey<std::string>(
    std::string key) const;
template <>
QCoro::Task<std::optional<int64_t>> TavriStorageRepository::getValueByKey<int64_t>(
    std::string key) const;

}  // namespace tavri
