/*
 * Checks the geohash encoder against known hashes and its limits, then the two helpers that build
 * places from it: the mean of coordinates and the prefix of a text. The prefix property matters
 * most to the rest of the store, since the first six characters of a hash serve as the key of a
 * place.
 */
#include "tavri_database/geohash.h"
#include "tavri_database/measurement_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavri {
namespace {

struct Reference {
    double latitude, longitude;
    int precision;
    const char* hash;
};

TEST(Geohash, MatchesPublishedReferenceValues) {
    // Zero is the middle of both axes and goes to the upper half. At 0, 0 the first bits,
    // longitude before latitude, are 11000, or 24, written s; at 0, -180 they are 01000, written
    // 8.
    for (const auto& r :
         {Reference{42.6, -5.6, 5, "ezs42"}, Reference{57.64911, 10.40744, 11, "u4pruydqqvj"},
          // Cell borders belong to the upper cell.
          Reference{0, 0, 12, "s00000000000"}, Reference{-90, -180, 12, "000000000000"},
          Reference{90, 180, 12, "zzzzzzzzzzzz"}, Reference{0, -180, 3, "800"},
          Reference{-90, 0, 2, "h0"}}) {
        EXPECT_EQ(encodeGeohash(r.latitude, r.longitude, r.precision), r.hash)
            << r.latitude << ", " << r.longitude;
    }
}

TEST(Geohash, TwelveCharactersByDefaultAndLongerHashesExtendShorterOnes) {
    const auto full = encodeGeohash(57.64911, 10.40744);
    ASSERT_EQ(full.size(), 12u);
    EXPECT_EQ(full.substr(0, 11), "u4pruydqqvj");
    EXPECT_EQ(encodeGeohash(-23.55052, -46.633308).substr(0, 6),
              encodeGeohash(-23.55052, -46.633308, 6));
}

TEST(Geohash, RefusesPositionsOutsideTheGlobe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double latitude, longitude;
        const char* named;
    };
    // NaN is listed apart because every ordered comparison with it is false, so a test for too
    // small or too large would let it through.
    for (const auto& c :
         {Case{90.5, 0, "latitude"}, Case{-90.0000001, 0, "latitude"}, Case{nan, 0, "latitude"},
          Case{inf, 0, "latitude"}, Case{0, 180.0000001, "longitude"}, Case{0, -inf, "longitude"},
          Case{0, nan, "longitude"}}) {
        try {
            encodeGeohash(c.latitude, c.longitude);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.latitude << ", " << c.longitude;
        } catch (const std::out_of_range& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST(MidPoint, IsThePlainMeanOfTheCoordinates) {
    // No points give 0, 0 and not a division by zero.
    EXPECT_EQ(getMidPoint({}), (LatLng{0, 0}));
    EXPECT_EQ(getMidPoint({{-23.5, -46.6}}), (LatLng{-23.5, -46.6}));
    EXPECT_EQ(getMidPoint({{-23.5, -46.6}, {0, 0}}), (LatLng{-11.75, -23.3}));
    // No spherical correction: across the date line the mean is near 0 degrees.
    EXPECT_EQ(getMidPoint({{10, 179}, {20, -179}}), (LatLng{15, 0}));
}

TEST(TextPrefix, CountsCharactersAsSqliteDoes) {
    EXPECT_EQ(textPrefix("u4pruydqqvj0", 6), "u4pruy");
    EXPECT_EQ(textPrefix("ezs4", 6), "ezs4");
    // Each of these letters takes two bytes in UTF-8, so two characters are four bytes; a cut by
    // bytes would return one letter.
    EXPECT_EQ(textPrefix("çãé", 2), "çã");
    EXPECT_EQ(textPrefix("", 6), "");
}

}  // namespace
}  // namespace tavri
