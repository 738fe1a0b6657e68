/*
 * Turns the program's settings into the values the diagnostic probes, splitting the TCP host list
 * at its commas.
 */
#include "tavri_network_diagnostic/diagnostic_settings.h"

#include "tavri_common/settings.h"

namespace tavri::diagnostic {

std::vector<std::string> DiagnosticSettings::parseHostList(const std::string& text) {
    std::vector<std::string> hosts;
    std::size_t start = 0;
    // The bound includes the text's end, so an empty text or a trailing comma gives one more empty
    // entry, which is then skipped.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t first = text.find_first_not_of(" \t", start);
        // A first non-blank at or past the comma belongs to a later entry, so this one is blank:
        // "a, ,b" yields "a" and "b".
        if (first != std::string::npos && first < end) {
            const std::size_t last = text.find_last_not_of(" \t", end - 1);
            hosts.push_back(text.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return hosts;
}

DiagnosticSettings DiagnosticSettings::fromEnvironment() {
    DiagnosticSettings settings;
    settings.pageUrl = setting(pageUrlVariable);
    settings.hostName = setting(hostNameVariable);
    settings.resolverAddress = setting(resolverVariable);
    settings.tcpHosts = parseHostList(setting(tcpHostsVariable));
    return settings;
}

}  // namespace tavri::diagnostic
