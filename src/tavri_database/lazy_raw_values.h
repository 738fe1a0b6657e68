// tavri_database/lazy_raw_values: the raw series field of a stored measurement, read from
// its stored text only when first looked at.
//
// The series are most of a stored row, and most readers of a long history (lists, charts,
// statistics) never look at them: a row read from the store keeps the series' text as the
// store wrote it, and decodes it once, on first access. Otherwise the field behaves as an
// optional of the series.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavri {

struct TavriMeasurementRawValues;

class LazyRawValues {
  public:
    LazyRawValues() noexcept;  // absent
    LazyRawValues(std::nullopt_t) noexcept;
    LazyRawValues(TavriMeasurementRawValues values);
    LazyRawValues(std::optional<TavriMeasurementRawValues> values);
    LazyRawValues(const LazyRawValues& other);
    LazyRawValues(LazyRawValues&& other) noexcept;
    LazyRawValues& operator=(const LazyRawValues& other);
    LazyRawValues& operator=(LazyRawValues&& other) noexcept;
    ~LazyRawValues();

    // Series kept in their stored text (a JSON object), decoded on first access.
    static LazyRawValues stored(std::string text);

    bool has_value() const noexcept { return values_ != nullptr || stored_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    // The series, decoded if they were not yet. A stored text that does not decode fails
    // every access with the store's RowReadError, naming the column and the cause.
    const TavriMeasurementRawValues& value() const;
    const TavriMeasurementRawValues& operator*() const { return value(); }
    const TavriMeasurementRawValues* operator->() const { return &value(); }
    // Changing the series makes them this field's own (a stored text is decoded first).
    TavriMeasurementRawValues& value();
    TavriMeasurementRawValues& operator*() { return value(); }
    TavriMeasurementRawValues* operator->() { return &value(); }
    // The series, or null when absent or when their stored text does not decode.
    const TavriMeasurementRawValues* readable() const noexcept;

    TavriMeasurementRawValues& emplace();
    void reset() noexcept;

    // The stored text while the series are still undecoded; null otherwise.
    const std::string* storedText() const noexcept;

    // Equal series; two stored texts that are the same are equal without decoding.
    bool operator==(const LazyRawValues& other) const;

  private:
    // Shared by the copies of one read row, so that it is decoded at most once.
    struct Stored {
        std::string text;
        std::once_flag decodeOnce;
        std::unique_ptr<TavriMeasurementRawValues> values;
        std::exception_ptr error;
    };

    const Stored& decoded() const;

    std::unique_ptr<TavriMeasurementRawValues> values_;
    std::shared_ptr<Stored> stored_;
};

}  // namespace tavri
