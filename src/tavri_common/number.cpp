/*
 * Converts numbers to text and back with double-conversion and charconv, neither of which consults
 * the C locale. The rounding functions format the value and parse the text again, so a rounded
 * number agrees with its printed form. Where a precision or a magnitude cannot be served, the
 * formatters fall back to shortestReal. The converters are function-local statics, built on first
 * use and shared by later calls.
 */
#include "tavri_common/number.h"

#include <double-conversion/double-conversion.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tavri::number {
namespace {

using double_conversion::DoubleToStringConverter;
using double_conversion::StringBuilder;
using double_conversion::StringToDoubleConverter;

// The two flags give whole numbers their ".0", so 12 becomes "12.0".
const DoubleToStringConverter& shortestConverter() {
    // Exponent only outside [1e-6, 1e21), like the JSON texts of the peers we talk to.
    static const DoubleToStringConverter converter(
        DoubleToStringConverter::EMIT_TRAILING_DECIMAL_POINT |
            DoubleToStringConverter::EMIT_TRAILING_ZERO_AFTER_POINT,
        "Infinity", "NaN", 'e', -6, 21, 6, 0);
    return converter;
}

// Without flags a whole result gets no ".0": 12.5 with no decimals is "13", not "13.0".
const DoubleToStringConverter& plainConverter() {
    static const DoubleToStringConverter converter(DoubleToStringConverter::NO_FLAGS, "Infinity",
                                                   "NaN", 'e', -7, 21, 6, 0);
    return converter;
}

}  // namespace

std::string shortestReal(double value) {
    char buffer[64];
    StringBuilder builder(buffer, sizeof buffer);
    shortestConverter().ToShortest(value, &builder);
    std::string text(builder.Finalize());
    // double-conversion writes "1e+21"; JSON readers accept both, we keep the shorter form.
    if (auto plus = text.find("e+"); plus != std::string::npos)
        text.erase(plus + 1, 1);
    return text;
}

std::string integerText(int64_t value) {
    // The longest text, that of the smallest int64_t, is a sign and 19 digits, so 24 characters
    // suffice and the error code can be ignored.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string precisionText(double value, int digits) {
    if (!std::isfinite(value) || digits < 1)
        return shortestReal(value);
    char buffer[128];
    StringBuilder builder(buffer, sizeof buffer);
    if (!plainConverter().ToPrecision(value, digits, &builder))
        return shortestReal(value);
    return std::string(builder.Finalize());
}

double roundSignificant(double value, int digits) {
    // Zero has no significant digits to round and is returned as it is, sign included.
    if (!std::isfinite(value) || value == 0.0)
        return value;
    return parseReal(precisionText(value, digits)).value_or(value);
}

std::string fixedText(double value, int decimals) {
    if (!std::isfinite(value) || decimals < 0)
        return shortestReal(value);
    if (std::fabs(value) >= 1e60)
        return shortestReal(value);
    char buffer[256];
    StringBuilder builder(buffer, sizeof buffer);
    if (!plainConverter().ToFixed(value, decimals, &builder))
        return shortestReal(value);
    std::string text(builder.Finalize());
    // A small negative value can round to zero and keep its minus: -0.004 with two decimals comes
    // out as "-0.00" and is cut to "0.00". "-0.01" has a digit other than 0 and keeps its sign.
    if (text == "-0" ||
        (text.rfind("-0.", 0) == 0 && text.find_first_not_of("0.", 1) == std::string::npos))
        text.erase(0, 1);
    return text;
}

double roundDecimals(double value, int decimals) {
    if (!std::isfinite(value))
        return value;
    // A negative `decimals` leaves the value unchanged, since fixedText then gives the shortest
    // text, which reads back to the same double.
    return parseReal(fixedText(value, decimals)).value_or(value);
}

std::optional<double> parseReal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // NO_FLAGS refuses blanks and trailing characters, so "12,5" and "12 ms" both fail.
    static const StringToDoubleConverter converter(
        StringToDoubleConverter::NO_FLAGS, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::quiet_NaN(), "Infinity", "NaN");
    int processed = 0;
    double value = converter.StringToDouble(text.data(), static_cast<int>(text.size()), &processed);
    if (processed != static_cast<int>(text.size()) || std::isnan(value)) {
        // A failed parse also yields NaN, so the text itself must tell a genuine "NaN" from junk.
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    const char* first = text.data();
    // from_chars accepts a minus but no plus, so a leading plus is stepped over first.
    if (!text.empty() && text.front() == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    // Rejects overflow (9223372036854775808 is one too many), text left over as in "12a", and a
    // text without digits.
    if (ec != std::errc() || end != text.data() + text.size() || first == end)
        return std::nullopt;
    return value;
}

}  // namespace tavri::number
