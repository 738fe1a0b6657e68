// The four settings of the end-of-run network diagnostic: what it probes. None is secret.
// They are read in this one place, from the program's settings source.
#pragma once

#include <string>
#include <vector>

namespace tavri::diagnostic {

struct DiagnosticSettings {
    static constexpr const char* pageUrlVariable = "TAVRI_DIAGNOSTIC_PAGE_URL";
    static constexpr const char* hostNameVariable = "TAVRI_DIAGNOSTIC_HOST_NAME";
    static constexpr const char* resolverVariable = "TAVRI_DIAGNOSTIC_RESOLVER";
    static constexpr const char* tcpHostsVariable = "TAVRI_DIAGNOSTIC_TCP_HOSTS";

    // An outside party's web page fetched over HTTPS: any answer proves Internet access.
    std::string pageUrl = "https://www.example.com/";
    // The product's own host name, resolved through the system's resolver and asked of the
    // public resolver.
    std::string hostName = "tavri.quorel.org";
    // The public resolver's address, asked directly when the system's resolver fails.
    std::string resolverAddress = "8.8.8.8";
    // The maker's test hosts (IPv4 addresses) accepting TCP connections on port 8888. No
    // public value is known: without one the diagnostic stops after the HTTPS probe.
    std::vector<std::string> tcpHosts;

    // Splits a comma-separated list, trimming blanks and dropping empty entries.
    static std::vector<std::string> parseHostList(const std::string& text);

    // Each from the program's settings source, whose defaults are the ones above.
    static DiagnosticSettings fromEnvironment();
};

}  // namespace tavri::diagnostic
