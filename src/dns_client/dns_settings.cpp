/*
 * Fills the settings from the settings source, asking for the four names one by one under the
 * variable names declared in DnsSettings.
 */
#include "dns_client/dns_settings.h"

#include "tavri_common/settings.h"

namespace tavri::dns {

DnsSettings DnsSettings::fromEnvironment() {
    DnsSettings settings;
    settings.reflectionZone = setting(reflectionZoneVariable);
    settings.signedTestName = setting(signedTestNameVariable);
    settings.brokenTestName = setting(brokenTestNameVariable);
    settings.thirdTestName = setting(thirdTestNameVariable);
    return settings;
}

}  // namespace tavri::dns
