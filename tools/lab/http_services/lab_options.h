// Reading the option values of the lab's programs: whole numbers and NAME=VALUE pairs. Both
// throw std::invalid_argument, naming the text, for a value they cannot read.
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tavri::lab {

inline int number(const std::string& text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("not a number: " + text);
    return value;
}

inline std::pair<std::string, std::string> split(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        throw std::invalid_argument("expected NAME=VALUE: " + text);
    return {text.substr(0, equals), text.substr(equals + 1)};
}

}  // namespace tavri::lab
