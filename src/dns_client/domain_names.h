// The names the resolver checks build: reflection names and fresh random labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavri_common/enums.h"

namespace tavri::dns {

// label + ".reflect.ip4." (or ".reflect.ip6.") + zone + ".": fully qualified,
// so no search domain of the host is ever tried.
std::string getReflectDomain(IpFamily family, std::string_view label,
                             std::string_view reflectionZone);

// The name without its first label; std::invalid_argument
// "Domain must have at least two parts" for a name of one label.
std::string getParentDomain(std::string_view name);

// Appends 32 bytes from the secure random source.
void getRandomBytes(std::vector<std::uint8_t>& bytes);

// URL-safe Base64 (RFC 4648, section 5) without "=" padding.
std::string base64UrlWithoutPadding(const std::vector<std::uint8_t>& bytes);

// "a" + the unpadded URL-safe Base64 of 32 secure random bytes: 44 characters,
// a name no resolver can have cached.
std::string randomLabel();

}  // namespace tavri::dns
