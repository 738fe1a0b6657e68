/*
 * Reads dotted version text into 64-bit segments, writes it back and orders two versions. Parsing
 * trims blanks, cuts the suffix and converts one segment at a time, so one bad segment rejects the
 * whole text. Ordering compares numbers, not characters, which puts 1.0.10 after 1.0.9.
 */
#include "tavri_updater/app_version.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tavri {
namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<uint64_t> segmentValue(std::string_view digits) {
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The characters are known to be digits here, so an error means overflow: 18446744073709551616
    // gives none.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    text = trimmed(text);
    // Without either character find_first_of gives npos, and substr keeps the whole text.
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<uint64_t> segments;
    for (;;) {
        const auto dot = text.find('.');
        // An empty segment has no value, so "", "1." and "1..2" are all rejected.
        const auto value = segmentValue(text.substr(0, dot));
        if (!value)
            return std::nullopt;
        segments.push_back(*value);
        if (dot == std::string_view::npos)
            return AppVersion(std::move(segments));
        text.remove_prefix(dot + 1);
    }
}

std::string AppVersion::text() const {
    std::string out;
    for (const uint64_t segment : segments_) {
        if (!out.empty())
            out += '.';
        // A 64-bit value has at most 20 digits, so to_chars has room enough.
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, segment);
        out.append(digits, end);
    }
    return out;
}

std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    const std::size_t count = std::max(a.segments_.size(), b.segments_.size());
    for (std::size_t i = 0; i < count; ++i) {
        // For 1.2 against 1.2.1 the third pair is 0 and 1, so 1.2 is the older.
        const uint64_t left = i < a.segments_.size() ? a.segments_[i] : 0;
        const uint64_t right = i < b.segments_.size() ? b.segments_[i] : 0;
        if (left != right)
            return left <=> right;
    }
    return std::strong_ordering::equal;
}

}  // namespace tavri
