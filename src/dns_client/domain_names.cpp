/*
 * Builds the names that the checks look up and the random labels that keep them fresh. A label is
 * made by drawing random bytes, encoding them as text and adding a leading letter;
 * getReflectDomain then sets it in front of the reflection zone.
 */
#include "dns_client/domain_names.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tavri::dns {

std::string getReflectDomain(IpFamily family, std::string_view label,
                             std::string_view reflectionZone) {
    std::string name(label);
    name += family == IpFamily::ipv4 ? ".reflect.ip4." : ".reflect.ip6.";
    name += reflectionZone;
    name += '.';
    return name;
}

std::string getParentDomain(std::string_view name) {
    const auto dot = name.find('.');
    // A dot at the very end does not count as a second label: both "org" and "org." are refused.
    if (dot == std::string_view::npos || dot + 1 >= name.size()) {
        throw std::invalid_argument("Domain must have at least two parts");
    }
    return std::string(name.substr(dot + 1));
}

void getRandomBytes(std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kCount = 32;
    const std::size_t start = bytes.size();
    bytes.resize(start + kCount);
    if (RAND_bytes(bytes.data() + start, static_cast<int>(kCount)) != 1) {
        // The vector gets its old size back, so a caller never sees bytes that were not filled.
        bytes.resize(start);
        throw std::runtime_error("the secure random source failed");
    }
}

std::string base64UrlWithoutPadding(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes from the top: 4d 61 6e gives 19,
        // 22, 5, 46, which is "TWFu".
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(kAlphabet[(group >> shift) & 0x3f]);
    }
    // One byte left over gives two characters and two give three. For 32 bytes that is ten full
    // groups and two bytes, 40 + 3 = 43 characters.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = bytes[i] << 16;
        if (rest == 2)
            group |= bytes[i + 1] << 8;
        text.push_back(kAlphabet[(group >> 18) & 0x3f]);
        text.push_back(kAlphabet[(group >> 12) & 0x3f]);
        if (rest == 2)
            text.push_back(kAlphabet[(group >> 6) & 0x3f]);
    }
    return text;
}

std::string randomLabel() {
    std::vector<std::uint8_t> bytes;
    getRandomBytes(bytes);
    // The encoded text may begin with "-" or "_"; the prefix makes the label start with a letter.
    // Its 44 characters stay under the DNS limit of 63 for a label.
    return "a" + base64UrlWithoutPadding(bytes);
}

}  // namespace tavri::dns
