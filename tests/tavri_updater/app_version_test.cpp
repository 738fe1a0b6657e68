/*
 * Pins how version texts are read and ordered: segments compare as numbers from left to right, and
 * a malformed text gives no value at all.
 */
#include "tavri_updater/app_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavri {
namespace {

TEST(AppVersion, ComparesNumericSegmentsIgnoringSuffixesAndFillingMissingOnesWithZero) {
    struct Case {
        const char* left;
        const char* right;
        int order;  // -1, 0, 1
    } cases[] = {
        {"1.0.78", "1.0.78-ab5e871", 0},
        {"1.0.78+178", "1.0.78", 0},
        {"1.0.10", "1.0.9", 1},
        {"2", "1.9.9", 1},
        {"1.0", "1.0.0", 0},
        {"1.0.0.1", "1.0", 1},
        {" 1.2 ", "1.2", 0},
        {"0.9.99", "1.0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const auto left = AppVersion::parse(c.left);
        const auto right = AppVersion::parse(c.right);
        ASSERT_TRUE(left && right);
        const auto order = *left <=> *right;
        // Reduces the ordering to the table's -1, 0 or 1. For example, 1.0.10 against 1.0.9 gives
        // 1 because 10 exceeds 9 as a number.
        EXPECT_EQ(order < 0 ? -1 : (order > 0 ? 1 : 0), c.order);
    }
}

TEST(AppVersion, TextsThatAreNoVersion) {
    // Spaces are accepted around a version but not inside it, and a segment too large for a 64-bit
    // integer is refused.
    for (const char* text : {"abc", "", "1..2", ".1", "1.", "1.a", "v1.0", "-1", "1.-2",
                             "99999999999999999999", "1 .2"}) {
        EXPECT_FALSE(AppVersion::parse(text)) << text;
    }
    EXPECT_EQ(AppVersion::parse("1.0.78-ab5e871")->text(), "1.0.78");
}

}  // namespace
}  // namespace tavri
