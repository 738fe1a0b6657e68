#include "dns_client/dns_settings.h"

#include <cstdlib>

namespace tavri::dns {
namespace {

void replaceFromVariable(std::string& value, const char* variable) {
    const char* text = std::getenv(variable);
    if (text != nullptr && *text != '\0')
        value = text;
}

}  // namespace

DnsSettings DnsSettings::fromEnvironment() {
    DnsSettings settings;
    replaceFromVariable(settings.reflectionZone, reflectionZoneVariable);
    replaceFromVariable(settings.signedTestName, signedTestNameVariable);
    replaceFromVariable(settings.brokenTestName, brokenTestNameVariable);
    replaceFromVariable(settings.thirdTestName, thirdTestNameVariable);
    return settings;
}

}  // namespace tavri::dns
