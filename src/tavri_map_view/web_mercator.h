// Our raster-tile map view: the spherical Web Mercator projection of the XYZ
// tile services, tile sources, a tile loader with its memory and disk cache,
// and the MapView widget with markers, clusters and a position layer.
//
// This header: geographic points, tile keys and the projection between
// latitude/longitude and world pixels at a (fractional) zoom level, with
// tiles of 256 logical pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QPointF>

namespace tavri::map {

struct GeoPoint {
    double latitude = 0.0;
    double longitude = 0.0;

    bool operator==(const GeoPoint&) const = default;
};

// One tile of the XYZ scheme: x grows eastwards, y southwards, both in 0 .. 2^z - 1.
struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0;

    bool operator==(const TileKey&) const = default;
    // The tile `levels` zoom levels above this one that holds it.
    TileKey ancestor(int levels) const { return {z - levels, x >> levels, y >> levels}; }
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& key) const {
        const uint64_t packed = (uint64_t(uint32_t(key.z)) << 58) ^
                                (uint64_t(uint32_t(key.x)) << 29) ^ uint64_t(uint32_t(key.y));
        return std::hash<uint64_t>()(packed);
    }
};

class WebMercator {
  public:
    static constexpr double tileSize = 256.0;
    // The latitude at which the projected world becomes a square.
    static constexpr double maxLatitude = 85.05112878;
    static constexpr double earthRadiusMetres = 6378137.0;

    static double clampLatitude(double latitude);
    // The same meridian within -180 .. 180 (a longitude already there is kept as it is).
    static double wrapLongitude(double longitude);
    // The side of the whole world in pixels at this zoom: 256 * 2^zoom.
    static double worldSize(double zoom);
    // World pixels from the top-left corner (longitude -180, latitude +85.05...).
    static QPointF toWorld(const GeoPoint& point, double zoom);
    static GeoPoint fromWorld(const QPointF& world, double zoom);
    // The tile that holds the point at a whole zoom level; the longitude wraps.
    static TileKey tileAt(const GeoPoint& point, int zoom);
    // Ground metres one logical pixel covers at this latitude.
    static double metresPerPixel(double latitude, double zoom);
};

}  // namespace tavri::map
