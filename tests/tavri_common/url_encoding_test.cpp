/*
 * Runs urlEncoded() over a table of texts, once per row, with the UrlPart that decides which bytes
 * stay as they are. Escapes are written per byte of UTF-8 with capital hex digits, so "ã" becomes
 * %C3%A3.
 */
#include "tavri_common/url_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tavri {
namespace {

TEST(UrlEncoded, KeepsTheUnreservedBytesOfEachPartAndEscapesTheRest) {
    // The parts differ in a few bytes: a space becomes + in a formValue but %20 elsewhere, so a
    // real + has to become %2B. In a pathSegment "." and ".." are escaped because URL handling
    // would otherwise resolve them as steps in the path, while "..a" is an ordinary name.
    const struct Case {
        std::string text;
        UrlPart part;
        std::string encoded;
    } cases[] = {
        {"Az09-._~", UrlPart::queryValue, "Az09-._~"},
        {"k&y=1?#/+%", UrlPart::queryValue, "k%26y%3D1%3F%23%2F%2B%25"},
        {"a b*", UrlPart::queryValue, "a%20b%2A"},
        {"São Paulo", UrlPart::queryValue, "S%C3%A3o%20Paulo"},
        {std::string("\0\x7f\xff", 3), UrlPart::queryValue, "%00%7F%FF"},
        {"", UrlPart::queryValue, ""},
        {"agent-1.x", UrlPart::pathSegment, "agent-1.x"},
        {"a/b", UrlPart::pathSegment, "a%2Fb"},
        {"..", UrlPart::pathSegment, "%2E%2E"},
        {".", UrlPart::pathSegment, "%2E"},
        {"..a", UrlPart::pathSegment, "..a"},
        {"", UrlPart::pathSegment, ""},
        {"a b*-._", UrlPart::formValue, "a+b*-._"},
        {"~+&=", UrlPart::formValue, "%7E%2B%26%3D"},
        {"..", UrlPart::formValue, ".."},
        {"ação", UrlPart::formValue, "a%C3%A7%C3%A3o"},
        {"a-_.!~*'()b", UrlPart::uriComponent, "a-_.!~*'()b"},
        {"x@y.org ?&=#\n+", UrlPart::uriComponent, "x%40y.org%20%3F%26%3D%23%0A%2B"},
        {"Versão", UrlPart::uriComponent, "Vers%C3%A3o"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlEncoded(c.text, c.part), c.encoded) << c.text;
}

}  // namespace
}  // namespace tavri
