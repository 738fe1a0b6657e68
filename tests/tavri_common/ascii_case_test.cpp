#include "tavri_common/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace tavri {
namespace {

TEST(AsciiCase, OnlyTheLettersAToZChangeCase) {
    EXPECT_EQ(asciiLowercase("Content-Type: Application/JSON"), "content-type: application/json");
    // Bytes of UTF-8 letters are left alone, whatever the C library's locale.
    EXPECT_EQ(asciiLowercase("SÃO @[`{"), "sÃo @[`{");

    const struct Case {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"Content-Length", "content-length", true},
        {"ETAG", "etag", true},
        {"", "", true},
        {"etag", "etags", false},
        {"Ã", "ã", false},
        {"@", "`", false},  // one apart from 'A' and 'a'
        {"[", "{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;

    EXPECT_TRUE(startsWithIgnoringCase("HTTPS://t.example", "https://"));
    EXPECT_TRUE(startsWithIgnoringCase("http://", "HTTP://"));
    EXPECT_FALSE(startsWithIgnoringCase("http:/", "http://"));
    EXPECT_FALSE(startsWithIgnoringCase("ftp://", "http://"));
}

}  // namespace
}  // namespace tavri
