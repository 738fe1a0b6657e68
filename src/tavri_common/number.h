// tavri_common/number: locale-free number texts for wire formats, reports and stored values.
//
// Never use printf, streams or std::to_string for these: the application switches the C
// library to the user's locale, and pt-BR writes a decimal comma.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavri::number {

// Shortest text that reads back to the same double, always with a fraction or an exponent
// ("12.0", "0.25", "1e-7", "1e+21" is written "1e21"). Non-finite values give "NaN",
// "Infinity" or "-Infinity"; callers that write JSON turn them into null first.
std::string shortestReal(double value);

// Decimal text of an integer.
std::string integerText(int64_t value);

// `value` written with `digits` significant digits, ties away from zero on the exact
// decimal value of the double (0.125 -> "0.13"), then read back.
double roundSignificant(double value, int digits);

// `value` rounded to `decimals` places after the point, ties away from zero (12.5 -> 13).
double roundDecimals(double value, int decimals);

// Text with exactly `decimals` places after the point, ties away from zero ("12.50").
std::string fixedText(double value, int decimals);

// Text with `digits` significant digits, ties away from zero ("0.13", "1.2e+03" never: plain
// notation while the exponent allows it).
std::string precisionText(double value, int digits);

// Locale-free parsing; the whole text must be used. Leading/trailing blanks are not accepted.
std::optional<double> parseReal(std::string_view text);
std::optional<int64_t> parseInteger(std::string_view text);

}  // namespace tavri::number
