// tavri_ui/navigation/route_extra_codec: the value a route carries, kept encoded on the page stack.
// A stored measurement travels as its JSON form; anything else passes as it is.
#pragma once

#include <any>
#include <optional>

#include "tavri_database/stored_records.h"

namespace tavri {

class RouteExtraCodec {
  public:
    // A TavriMeasurementEntity becomes its JSON object (without its series when they do not
    // decode, so that the report still opens); anything else passes unchanged.
    static std::any encode(std::any value);
    // A JSON object is read back as a TavriMeasurementEntity; anything else passes
    // unchanged. A JSON object that is no stored measurement logs a warning on
    // "TavriMeasurementEntityCodec" and gives none.
    static std::optional<std::any> decode(const std::any& value);
};

// A page's carried value: encoded once when the page is put on the stack, decoded once when
// first read.
class RouteExtra {
  public:
    RouteExtra() = default;  // carries nothing
    explicit RouteExtra(std::any value);

    bool empty() const { return !encoded_.has_value(); }
    // The decoded value; none when it carries nothing or does not decode.
    const std::optional<std::any>& value() const;
    // The value as a stored measurement, or none.
    std::optional<TavriMeasurementEntity> measurement() const;

  private:
    std::any encoded_;
    mutable bool decoded_ = false;
    mutable std::optional<std::any> value_;
};

}  // namespace tavri
