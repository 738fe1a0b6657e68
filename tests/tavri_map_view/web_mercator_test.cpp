/*
 * Checks the conversions between geographic points, world pixels and tile keys, and the ground
 * size of a pixel. World pixels start at the north-west corner with y growing southwards, and the
 * world is a square of 256 * 2^zoom pixels, fractional zooms included.
 */
#include <gtest/gtest.h>

#include "tavri_map_view/web_mercator.h"

namespace tavri::map {
namespace {

TEST(WebMercator, PointsComeBackFromTheirWorldPixels) {
    const struct Case {
        GeoPoint point;
        double zoom;
    } cases[] = {
        {{0.0, 0.0}, 0.0},       {{-23.5505, -46.6333}, 3.0}, {{52.52, 13.405}, 10.5},
        {{85.0, 179.999}, 18.0}, {{-85.0, -180.0}, 7.25},     {{35.6762, 139.6503}, 16.0},
    };
    for (const Case& c : cases) {
        const GeoPoint back = WebMercator::fromWorld(WebMercator::toWorld(c.point, c.zoom), c.zoom);
        EXPECT_NEAR(back.latitude, c.point.latitude, 1e-9) << c.zoom;
        EXPECT_NEAR(back.longitude, c.point.longitude, 1e-9) << c.zoom;
    }
    // The world is one tile at zoom 0, its middle at (0, 0).
    EXPECT_EQ(WebMercator::toWorld({0, 0}, 0), QPointF(128, 128));
    EXPECT_EQ(WebMercator::worldSize(2.5), 256.0 * std::exp2(2.5));
}

TEST(WebMercator, ThePolesAreClampedToTheSquareWorld) {
    // 85.06 lies just beyond the limit of about 85.0511 degrees, and 1000 is no latitude at all;
    // both clamp to the same edge. At zoom 4 the edges are y = 0 and y = 256 * 16 = 4096.
    for (double latitude : {90.0, 89.0, 85.06, 1000.0}) {
        EXPECT_EQ(WebMercator::clampLatitude(latitude), WebMercator::maxLatitude);
        EXPECT_EQ(WebMercator::clampLatitude(-latitude), -WebMercator::maxLatitude);
        EXPECT_NEAR(WebMercator::toWorld({latitude, 0}, 4).y(), 0.0, 1e-6);
        EXPECT_NEAR(WebMercator::toWorld({-latitude, 0}, 4).y(), 256.0 * 16, 1e-6);
    }
    EXPECT_NEAR(WebMercator::fromWorld({0, -500}, 0).latitude, WebMercator::maxLatitude, 1e-12);
    // Longitude 0 at zoom 3 gives x = 180 / 360 * 8 = 4. Clamping keeps the rows within 0 to 7, so
    // a pole never yields row -1 or 8.
    EXPECT_EQ((WebMercator::tileAt({89.9, 0}, 3)), (TileKey{3, 4, 0}));
    EXPECT_EQ((WebMercator::tileAt({-89.9, 0}, 3)), (TileKey{3, 4, 7}));
}

TEST(WebMercator, CitiesLieInTheirPublishedTiles) {
    // x = floor((lon + 180) / 360 * 2^z), y = floor((1 - asinh(tan(lat)) / pi) / 2 * 2^z).
    const struct Case {
        const char* city;
        GeoPoint point;
        TileKey tile;
    } cases[] = {
        {"Berlin", {52.5200, 13.4050}, {10, 550, 335}},
        {"Sao Paulo", {-23.5505, -46.6333}, {10, 379, 580}},
        {"Tokyo", {35.6762, 139.6503}, {10, 909, 403}},
    };
    // Berlin's column: (13.405 + 180) / 360 * 1024 = 550.13, so 550.
    for (const Case& c : cases)
        EXPECT_EQ(WebMercator::tileAt(c.point, 10), c.tile) << c.city;
    // The longitude wraps around the world.
    EXPECT_EQ(WebMercator::tileAt({52.52, 13.405 + 360.0}, 10), (TileKey{10, 550, 335}));
}

TEST(WebMercator, AGroundPixelShrinksWithTheLatitudeAndTheZoom) {
    // At zoom 0 this is the equator's length, about 40,075,017 m, over 256 pixels. It scales with
    // cos(latitude), which is 0.5 at 60 degrees and equal for 45 and -45, and halves with each
    // zoom step: 2^18 = 262144.
    EXPECT_NEAR(WebMercator::metresPerPixel(0, 0), 156543.034, 1e-3);
    EXPECT_NEAR(WebMercator::metresPerPixel(60, 0), 156543.034 / 2, 1e-3);
    EXPECT_NEAR(WebMercator::metresPerPixel(0, 18), 156543.034 / 262144, 1e-6);
    EXPECT_NEAR(WebMercator::metresPerPixel(-45, 10.5), WebMercator::metresPerPixel(45, 10.5),
                1e-12);
}

}  // namespace
}  // namespace tavri::map
