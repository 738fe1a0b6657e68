// The names the resolver checks look up. They are settings because they are
// domains of the maker and of outside parties; the DNS lab sets its own.
#pragma once

#include <string>

namespace tavri::dns {

struct DnsSettings {
    // The zone of the reflecting name server: a lookup of
    // "<label>.reflect.ip4.<zone>." (or ip6) is answered with the address of the asking resolver.
    std::string reflectionZone = "dnsreflect.tavri.net.br";
    // A name in a zone correctly signed with DNSSEC (at least two labels).
    std::string signedTestName = "www.tavri.net.br";
    // A name published with invalid DNSSEC signatures (at least two labels).
    std::string brokenTestName = "www.dnssec-failed.org";
    // An unrelated, well-known name looked up with each DNSSEC group.
    std::string thirdTestName = "www.example.com";
};

}  // namespace tavri::dns
