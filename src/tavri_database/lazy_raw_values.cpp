/*
 * Holds a measurement's raw series either as its own decoded object or as stored text shared
 * between copies; with neither, the field is absent. Reading decodes the shared text once and
 * leaves it shared, while write access first gives the field its own copy and lets go of the text.
 * A failed decode is remembered in the shared part, so every copy meets the same error.
 */
#include "tavri_database/lazy_raw_values.h"

#include "tavri_database/stored_records.h"
#include "tavri_database/tables.h"

#include <utility>

namespace tavri {

namespace {

std::unique_ptr<TavriMeasurementRawValues> copyOf(
    const std::unique_ptr<TavriMeasurementRawValues>& values) {
    return values ? std::make_unique<TavriMeasurementRawValues>(*values) : nullptr;
}

}  // namespace

LazyRawValues::LazyRawValues() noexcept = default;
LazyRawValues::LazyRawValues(std::nullopt_t) noexcept {}
LazyRawValues::LazyRawValues(TavriMeasurementRawValues values)
    : values_(std::make_unique<TavriMeasurementRawValues>(std::move(values))) {}
LazyRawValues::LazyRawValues(std::optional<TavriMeasurementRawValues> values) {
    if (values)
        values_ = std::make_unique<TavriMeasurementRawValues>(std::move(*values));
}
// Own series are copied in full, but stored text is shared, so a decode through either copy serves
// both.
LazyRawValues::LazyRawValues(const LazyRawValues& other)
    : values_(copyOf(other.values_)), stored_(other.stored_) {}
// Moving empties both pointers of the source, which then reads as absent.
LazyRawValues::LazyRawValues(LazyRawValues&& other) noexcept = default;
LazyRawValues& LazyRawValues::operator=(const LazyRawValues& other) {
    if (this != &other) {
        values_ = copyOf(other.values_);
        stored_ = other.stored_;
    }
    return *this;
}
LazyRawValues& LazyRawValues::operator=(LazyRawValues&& other) noexcept = default;
LazyRawValues::~LazyRawValues() = default;

LazyRawValues LazyRawValues::stored(std::string text) {
    LazyRawValues field;
    field.stored_ = std::make_shared<Stored>();
    field.stored_->text = std::move(text);
    return field;
}

// Needs stored_ to be set; the callers check this first.
const LazyRawValues::Stored& LazyRawValues::decoded() const {
    Stored& stored = *stored_;
    // The exception must not leave this lambda: call_once would then count the call as not done,
    // and each later access would decode the bad text again.
    std::call_once(stored.decodeOnce, [&stored] {
        try {
            stored.values =
                std::make_unique<TavriMeasurementRawValues>(rawValuesFromColumn(stored.text));
        } catch (const std::exception& error) {
            // The same words a reading of the whole row gave before the series were lazy.
            stored.error = std::make_exception_ptr(RowReadError(
                std::string("Cannot read tavri_measurement.raw_values: ") + error.what()));
        }
    });
    return stored;
}

const TavriMeasurementRawValues& LazyRawValues::value() const {
    if (values_)
        return *values_;
    if (!stored_)
        throw std::bad_optional_access();
    const Stored& stored = decoded();
    if (stored.error)
        std::rethrow_exception(stored.error);
    return *stored.values;
}

TavriMeasurementRawValues& LazyRawValues::value() {
    if (!values_ && stored_) {
        const Stored& stored = decoded();
        if (stored.error)
            std::rethrow_exception(stored.error);
        // The series are copied, not moved out, because other copies of the field may still read
        // them.
        values_ = std::make_unique<TavriMeasurementRawValues>(*stored.values);
        // Released only after the copy, since this may free the object that `stored` refers to.
        stored_.reset();
    }
    if (!values_)
        throw std::bad_optional_access();
    return *values_;
}

const TavriMeasurementRawValues* LazyRawValues::readable() const noexcept {
    if (values_)
        return values_.get();
    if (!stored_)
        return nullptr;
    try {
        const Stored& stored = decoded();
        // Null when decoding failed, because then only the error was set.
        return stored.values.get();
    } catch (...) {
        return nullptr;  // only when even the error could not be made
    }
}

TavriMeasurementRawValues& LazyRawValues::emplace() {
    stored_.reset();
    values_ = std::make_unique<TavriMeasurementRawValues>();
    return *values_;
}

void LazyRawValues::reset() noexcept {
    values_.reset();
    stored_.reset();
}

const std::string* LazyRawValues::storedText() const noexcept {
    return !values_ && stored_ ? &stored_->text : nullptr;
}

// Two absent fields are equal; an absent one never equals a present one. Otherwise this may decode
// both sides, as differing texts can still hold equal series.
bool LazyRawValues::operator==(const LazyRawValues& other) const {
    if (!has_value() || !other.has_value())
        return has_value() == other.has_value();
    const std::string* mine = storedText();
    const std::string* theirs = other.storedText();
    if (mine && theirs && *mine == *theirs)
        return true;
    const TavriMeasurementRawValues* a = readable();
    const TavriMeasurementRawValues* b = other.readable();
    if (!a || !b)
        return false;  // series that cannot be read equal only the same text
    return *a == *b;
}

}  // namespace tavri
