// Arbitrary bytes as a settings file of the program's table: every value read belongs to a
// setting of the table, is one trimmed line and is not empty; a warning names the file and
// a line number and never any text of the file; and the values written back as a file of
// NAME=value lines read back the same, without a warning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "tavri_common/settings.h"

namespace {

constexpr std::string_view kFile = "settings.conf";
constexpr std::string_view kBlanks = " \t";

bool inTable(std::string_view name) {
    for (const auto& definition : tavri::programSettingsTable()) {
        if (definition.name == name)
            return true;
    }
    return false;
}

bool isPlainValue(std::string_view value) {
    return !value.empty() && value.find('\n') == std::string_view::npos &&
           kBlanks.find(value.front()) == std::string_view::npos &&
           kBlanks.find(value.back()) == std::string_view::npos;
}

// "<file>:<line>: " and one of the two fixed reasons.
bool isLineWarning(std::string_view warning) {
    if (!warning.starts_with(kFile) || !warning.substr(kFile.size()).starts_with(':'))
        return false;
    warning.remove_prefix(kFile.size() + 1);
    const std::size_t digits = warning.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos)
        return false;
    warning.remove_prefix(digits);
    return warning == ": not a NAME=value line, ignored" ||
           warning == ": not a known setting, ignored";
}

tavri::detail::SettingsFileValues read(const std::string& text) {
    std::istringstream in(text);
    return tavri::detail::readSettingsFile(in, tavri::programSettingsTable(), kFile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto first = read(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& [name, value] : first.values) {
        if (!inTable(name) || !isPlainValue(value))
            std::abort();
    }
    for (const auto& warning : first.warnings) {
        if (!isLineWarning(warning))
            std::abort();
    }
    // The reader drops one carriage return before each line's end: written with one, a
    // value ending in one reads back whole.
    std::string written;
    for (const auto& [name, value] : first.values)
        written += name + "=" + value + "\r\n";
    const auto second = read(written);
    if (second.values != first.values || !second.warnings.empty())
        std::abort();
    return 0;
}
