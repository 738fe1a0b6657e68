/*
 * Writes a JSON tree as compact text by walking it recursively and appending to one string shared
 * by all levels. Strings and object keys both go through writeString, which escapes what JSON
 * requires and checks other bytes with utf8SequenceLength, so the output is valid UTF-8 even when
 * the input is not. Kinds with no JSON form become null instead of failing. The overload that
 * returns a string just wraps the appending one.
 */
#include "tavri_common/json.h"
#include "tavri_common/number.h"

#include <charconv>
#include <cmath>

namespace tavri {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    // Goes through unsigned char because a plain char may be signed, which would make bytes from
    // 0x80 up negative and break the comparisons.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    size_t length;
    // Smallest code point that needs this length; anything lower is an overlong form.
    uint32_t min;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would exceed U+10FFFF,
    // so neither has a branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else
        return 0;
    // A sequence cut off by the end of the string counts as invalid, and this test keeps the loop
    // below from reading past the end.
    if (i + length > s.size())
        return 0;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4. For E2 82 AC that
    // is 2, then 0x82 after the second byte and 0x20AC after the third.
    uint32_t code = lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
    // the surrogate 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void writeString(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t length = utf8SequenceLength(s, i);
            // Just one byte is skipped, so the scan finds the next good character. The bytes E2 82
            // 41 give two replacement characters and then the letter A.
            if (length == 0) {
                out.append(kReplacement);
                ++i;
            } else {
                out.append(s.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

}  // namespace

// Appends to out without clearing it, so text already there is kept. Recursion goes one call
// deeper per nesting level; parsed text is bounded by jsonNestingLimit, but a tree built in code
// is not.
void writeJson(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out.append("null");
            return;
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::number_integer:
            out.append(number::integerText(value.get<int64_t>()));
            return;
        // Kept apart from the signed case because values above INT64_MAX would turn negative
        // there. The largest, 18446744073709551615, has 20 digits and fits the buffer.
        case Json::value_t::number_unsigned: {
            uint64_t u = value.get<uint64_t>();
            char buffer[24];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, u);
            (void)ec;
            out.append(buffer, end);
            return;
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            // A bad figure must not cost the whole text: it becomes an empty value.
            out.append(std::isfinite(d) ? number::shortestReal(d) : "null");
            return;
        }
        case Json::value_t::string:
            // Borrows the stored string by reference, so a long text is not copied before being
            // escaped.
            writeString(value.get_ref<const std::string&>(), out);
            return;
        case Json::value_t::array: {
            out.push_back('[');
            // The comma goes before every element but the first, so an empty array comes out as []
            // and none trails.
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    out.push_back(',');
                first = false;
                writeJson(element, out);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first)
                    out.push_back(',');
                first = false;
                // Keys get the same escaping as values, so a quote or broken UTF-8 in a key cannot
                // spoil the text.
                writeString(it.key(), out);
                out.push_back(':');
                writeJson(it.value(), out);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::binary:
            out.append("null");
            return;
    }
}

std::string writeJson(const Json& value) {
    std::string out;
    writeJson(value, out);
    return out;
}

}  // namespace tavri
