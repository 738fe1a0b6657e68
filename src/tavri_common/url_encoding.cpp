/*
 * Percent-encodes a text byte by byte for one part of a URL or form. urlEncoded walks the bytes,
 * keptAsIs decides by the part which of them stay, and appendEscaped writes the others as three
 * characters.
 */
#include "tavri_common/url_encoding.h"

#include <algorithm>

namespace tavri {
namespace {

bool isLetterOrDigit(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9');
}

bool keptAsIs(unsigned char byte, UrlPart part) {
    if (isLetterOrDigit(byte) || byte == '-' || byte == '.' || byte == '_')
        return true;
    switch (part) {
        case UrlPart::formValue:
            return byte == '*';
        case UrlPart::uriComponent:
            return byte == '~' || byte == '!' || byte == '*' || byte == '\'' || byte == '(' ||
                   byte == ')';
        // Query values and path segments share this set; their one difference, the dots, is
        // settled in urlEncoded.
        default:
            return byte == '~';
    }
}

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    // The high half comes first: 0xC3 takes hex[12] and hex[3] and gives "%C3".
    out += hex[byte >> 4];
    out += hex[byte & 0x0f];
}

}  // namespace

std::string urlEncoded(std::string_view text, UrlPart part) {
    // A segment ".." becomes "%2E%2E", while "a.b" keeps its dot. An empty segment counts as all
    // dots too, but leaves the loop nothing to encode.
    const bool onlyDots = part == UrlPart::pathSegment &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (part == UrlPart::formValue && byte == ' ')
            out += '+';
        else if (keptAsIs(byte, part) && !onlyDots)
            out += c;
        else
            appendEscaped(out, byte);
    }
    return out;
}

}  // namespace tavri
