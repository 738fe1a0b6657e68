// The names the resolver checks look up. They are settings because they are
// domains of the maker and of outside parties; each can be replaced through the
// settings source, and the DNS lab sets them to its own zones.
#pragma once

#include <string>

namespace tavri::dns {

struct DnsSettings {
    static constexpr const char* reflectionZoneVariable = "TAVRI_DNS_REFLECTION_ZONE";
    static constexpr const char* signedTestNameVariable = "TAVRI_DNS_SIGNED_NAME";
    static constexpr const char* brokenTestNameVariable = "TAVRI_DNS_BROKEN_NAME";
    static constexpr const char* thirdTestNameVariable = "TAVRI_DNS_THIRD_NAME";

    // The zone of the maker's reflecting name server: a lookup of
    // "<label>.reflect.ip4.<zone>." (or ip6) is answered with the address of the asking resolver.
    std::string reflectionZone = "quorel.org";
    // The product's own name, in a zone correctly signed with DNSSEC (at least two labels).
    std::string signedTestName = "tavri.quorel.org";
    // An outside test name published with invalid DNSSEC signatures (at least two labels).
    std::string brokenTestName = "dnssec-failed.org";
    // An unrelated, well-known name looked up with each DNSSEC group.
    std::string thirdTestName = "example.com";

    // The four settings, as the settings source finds them; its defaults are the ones above.
    static DnsSettings fromEnvironment();
};

}  // namespace tavri::dns
