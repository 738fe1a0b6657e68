/*
 * Converts between geographic points, world pixels and tile keys with the spherical Mercator
 * formulas. The conversions share worldSize() as their scale, and tileAt() builds on toWorld().
 * Latitudes are clamped because the projection runs to infinity at the poles.
 */
#include "tavri_map_view/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavri::map {

double WebMercator::clampLatitude(double latitude) {
    return std::clamp(latitude, -maxLatitude, maxLatitude);
}

double WebMercator::wrapLongitude(double longitude) {
    if (longitude >= -180.0 && longitude <= 180.0)
        return longitude;
    // Exact, unlike subtracting turns one by one.
    return std::remainder(longitude, 360.0);
}

double WebMercator::worldSize(double zoom) {
    return tileSize * std::exp2(zoom);
}

QPointF WebMercator::toWorld(const GeoPoint& point, double zoom) {
    const double size = worldSize(zoom);
    const double latitude = clampLatitude(point.latitude) * std::numbers::pi / 180.0;
    // The longitude is not wrapped, so 190 lands beyond the right edge of the world.
    const double x = (point.longitude + 180.0) / 360.0 * size;
    const double y =
        (1.0 - std::log(std::tan(latitude) + 1.0 / std::cos(latitude)) / std::numbers::pi) / 2.0 *
        size;
    return {x, y};
}

GeoPoint WebMercator::fromWorld(const QPointF& world, double zoom) {
    const double size = worldSize(zoom);
    const double longitude = world.x() / size * 360.0 - 180.0;
    const double n = std::numbers::pi * (1.0 - 2.0 * world.y() / size);
    const double latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {clampLatitude(latitude), longitude};
}

TileKey WebMercator::tileAt(const GeoPoint& point, int zoom) {
    const int count = 1 << zoom;
    const QPointF world = toWorld(point, zoom);
    const int x = static_cast<int>(std::floor(world.x() / tileSize));
    const int y = static_cast<int>(std::floor(world.y() / tileSize));
    // At zoom 2, longitude -190 floors to column -1 and wraps to 3, and longitude 180 gives column
    // 4, which wraps to 0. Rows do not wrap, so the bottom edge is clamped into the last row.
    return {zoom, ((x % count) + count) % count, std::clamp(y, 0, count - 1)};
}

double WebMercator::metresPerPixel(double latitude, double zoom) {
    const double circumference = 2.0 * std::numbers::pi * earthRadiusMetres;
    return std::cos(clampLatitude(latitude) * std::numbers::pi / 180.0) * circumference /
           worldSize(zoom);
}

}  // namespace tavri::map
