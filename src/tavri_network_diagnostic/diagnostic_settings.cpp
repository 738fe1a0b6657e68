#include "tavri_network_diagnostic/diagnostic_settings.h"

#include <cstdlib>

namespace tavri::diagnostic {
namespace {

const char* variableText(const char* variable) {
    const char* text = std::getenv(variable);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

void replaceFromVariable(std::string& value, const char* variable) {
    if (const char* text = variableText(variable))
        value = text;
}

}  // namespace

std::vector<std::string> DiagnosticSettings::parseHostList(const std::string& text) {
    std::vector<std::string> hosts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t first = text.find_first_not_of(" \t", start);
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
    replaceFromVariable(settings.pageUrl, pageUrlVariable);
    replaceFromVariable(settings.hostName, hostNameVariable);
    replaceFromVariable(settings.resolverAddress, resolverVariable);
    if (const char* text = variableText(tcpHostsVariable))
        settings.tcpHosts = parseHostList(text);
    return settings;
}

}  // namespace tavri::diagnostic
