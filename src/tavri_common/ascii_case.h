// tavri_common/ascii_case: case-blind comparison of protocol texts (header names, URL schemes,
// media types, host names), letters A to Z only.
//
// Never std::tolower for these: it follows the C library's locale, which the application
// switches to the user's.
#pragma once

#include <string>
#include <string_view>

namespace tavri {

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A to Z made a to z; every other byte as it is.
std::string asciiLowercase(std::string_view text);

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace tavri
