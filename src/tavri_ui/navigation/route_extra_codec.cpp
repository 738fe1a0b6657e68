/*
 * Encodes a route's carried value when it is stored and decodes it on first read. RouteExtra's
 * constructor does the encoding; value() decodes and keeps the result, and measurement() reads
 * through value().
 */
#include "tavri_ui/navigation/route_extra_codec.h"

#include <string>
#include <utility>

#include "tavri_common/json.h"
#include "tavri_common/logging.h"
#include "tavri_database/tables.h"

namespace tavri {
namespace {

Json encodeEntity(const TavriMeasurementEntity& entity) {
    try {
        return entity.toJson();
    } catch (const RowReadError&) {
        // Series that no longer decode must not keep the report from opening.
        TavriMeasurementEntity withoutSeries = entity;
        // Only the copy loses its series; an error from the second toJson goes on to the caller.
        withoutSeries.rawValues.reset();
        return withoutSeries.toJson();
    }
}

}  // namespace

std::any RouteExtraCodec::encode(std::any value) {
    if (const auto* entity = std::any_cast<TavriMeasurementEntity>(&value))
        return encodeEntity(*entity);
    return value;
}

std::optional<std::any> RouteExtraCodec::decode(const std::any& value) {
    const auto* json = std::any_cast<Json>(&value);
    // The type alone decides: a JSON object that was never a measurement is still read as one,
    // while a JSON array or number passes through.
    if (!json || !json->is_object())
        return value;
    try {
        return std::any(TavriMeasurementEntity::fromJson(*json));
    } catch (const std::exception& error) {
        Logger::get("TavriMeasurementEntityCodec")
            .warning(std::string("Failed to decode the route value as a stored measurement: ") +
                         error.what(),
                     error);
        return std::nullopt;
    }
}

RouteExtra::RouteExtra(std::any value) : encoded_(RouteExtraCodec::encode(std::move(value))) {}

const std::optional<std::any>& RouteExtra::value() const {
    if (!decoded_) {
        // Set before decoding, so that a value that fails is not decoded, or warned about, again
        // on later reads.
        decoded_ = true;
        if (!empty())
            value_ = RouteExtraCodec::decode(encoded_);
    }
    return value_;
}

std::optional<TavriMeasurementEntity> RouteExtra::measurement() const {
    const auto& decoded = value();
    if (!decoded)
        return std::nullopt;
    // The pointer form of any_cast gives null for another type instead of throwing.
    if (const auto* entity = std::any_cast<TavriMeasurementEntity>(&*decoded))
        return *entity;
    return std::nullopt;
}

}  // namespace tavri
