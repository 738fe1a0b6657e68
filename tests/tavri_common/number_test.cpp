/*
 * Pins how doubles and integers turn into text and back, how halves round, and which inputs the
 * parsers refuse. The tests are independent apart from the process-wide C locale, which one of
 * them changes and then sets back. Expected values are compared exactly, with no tolerance, so a
 * change in the last bit shows up.
 */
#include "tavri_common/number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace tavri::number {
namespace {

TEST(Number, ShortestRealAlwaysHasFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation holds for 0.000001 and 1e20, while 1e-7 and 1e21 switch to an exponent. Whole
    // numbers in plain notation gain ".0".
    const Case cases[] = {
        {12.0, "12.0"},         {0.1, "0.1"},
        {0.25, "0.25"},         {1e-7, "1e-7"},
        {1e21, "1e21"},         {123456789.0, "123456789.0"},
        {-0.0, "-0.0"},         {0.0, "0.0"},
        {-3.5, "-3.5"},         {1e20, "100000000000000000000.0"},
        {0.000001, "0.000001"}, {1.5e300, "1.5e300"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortestReal(c.value), c.text);
        // -0.0 == 0.0 for doubles, so the sign of zero is checked by the text comparison alone.
        EXPECT_EQ(parseReal(shortestReal(c.value)), c.value) << c.text;
    }
}

TEST(Number, RoundsHalfAwayFromZero) {
    // 0.125 is exact in binary and so a true tie; rounding half to even would give 0.12.
    EXPECT_EQ(roundSignificant(0.125, 2), 0.13);
    EXPECT_EQ(roundSignificant(-0.125, 2), -0.13);
    EXPECT_EQ(roundSignificant(12345.0, 3), 12300.0);
    EXPECT_EQ(roundSignificant(2.675, 3), 2.67);  // the double is just below 2.675
    EXPECT_EQ(roundSignificant(0.0, 3), 0.0);
    EXPECT_EQ(roundDecimals(12.5, 0), 13.0);
    EXPECT_EQ(roundDecimals(-12.5, 0), -13.0);
    EXPECT_EQ(roundDecimals(1.005, 2), 1.0);  // 1.00499999999999989...
    EXPECT_EQ(roundDecimals(0.5, 0), 1.0);
    EXPECT_EQ(fixedText(12.5, 2), "12.50");
    EXPECT_EQ(fixedText(2.5, 0), "3");
    EXPECT_EQ(fixedText(-0.001, 2), "0.00");
    EXPECT_EQ(precisionText(0.125, 2), "0.13");
    EXPECT_TRUE(std::isnan(roundSignificant(std::numeric_limits<double>::quiet_NaN(), 3)));
}

TEST(Number, ParsesOnlyWholeTexts) {
    EXPECT_EQ(parseReal("1.5"), 1.5);
    EXPECT_EQ(parseReal("-2e3"), -2000.0);
    EXPECT_FALSE(parseReal("1,5"));
    EXPECT_FALSE(parseReal(""));
    EXPECT_FALSE(parseReal("1.5x"));
    EXPECT_FALSE(parseReal(" 1"));
    EXPECT_EQ(parseInteger("42"), 42);
    // The lowest 64-bit value has a magnitude one above the highest, so the same digits without
    // the minus sign overflow and yield no value.
    EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_FALSE(parseInteger("9223372036854775808"));
    EXPECT_FALSE(parseInteger("4.2"));
    EXPECT_FALSE(parseInteger(""));
}

TEST(Number, IgnoresTheCLocale) {
    const char* chosen = nullptr;
    for (const char* name : {"pt_BR.UTF-8", "pt_BR.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(shortestReal(12.25), "12.25");
    EXPECT_EQ(fixedText(0.125, 2), "0.13");
    EXPECT_EQ(parseReal("0.5"), 0.5);
    EXPECT_EQ(roundSignificant(1.2345, 3), 1.23);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tavri::number
