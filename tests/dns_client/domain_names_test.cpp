/*
 * Checks how the names for the reflection checks are built and how the settings are read from the
 * environment. A reflection name is a label, the branch of the address family and the zone; a
 * fresh label comes from random bytes in unpadded URL-safe Base64. The settings test changes the
 * process environment and clears it again.
 */
#include "dns_client/domain_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "dns_client/dns_settings.h"

#include <set>
#include <stdexcept>

namespace tavri::dns {
namespace {

TEST(DomainNames, ReflectDomainIsFullyQualifiedUnderTheFamilysBranch) {
    EXPECT_EQ(getReflectDomain(IpFamily::ipv4, "parent_priming", "z.example"),
              "parent_priming.reflect.ip4.z.example.");
    EXPECT_EQ(getReflectDomain(IpFamily::ipv6, "abc", "z.example"), "abc.reflect.ip6.z.example.");
}

TEST(DomainNames, ParentDropsTheFirstLabelAndRefusesOneLabel) {
    EXPECT_EQ(getParentDomain("www.signed.test"), "signed.test");
    EXPECT_EQ(getParentDomain("signed.test"), "test");
    // A final dot does not count as a second part, so "test." is refused like "test".
    for (const char* oneLabel : {"test", "test.", ""}) {
        try {
            getParentDomain(oneLabel);
            ADD_FAILURE() << "no failure for '" << oneLabel << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Domain must have at least two parts");
        }
    }
}

TEST(DomainNames, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{'f'}, "Zg"},
        {{'f', 'o'}, "Zm8"},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{0xfb, 0xff}, "-_8"},
        {{0xff, 0xff, 0xbe}, "__--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64UrlWithoutPadding(c.bytes), c.text);
}

TEST(DomainNames, RandomLabelIsFreshAndFitsADnsLabel) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string label = randomLabel();
        // The leading "a" and 43 characters for 32 bytes; DNS allows 63 in a label.
        ASSERT_EQ(label.size(), 44u);
        EXPECT_EQ(label.front(), 'a');
        EXPECT_EQ(label.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << label;
        seen.insert(label);
    }
    EXPECT_EQ(seen.size(), 20u);

    std::vector<std::uint8_t> bytes{1, 2};
    getRandomBytes(bytes);
    // The 32 new bytes are added behind the two already there.
    EXPECT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes[0], 1);
}

TEST(DnsSettings, VariablesReplaceTheDefaultsUnlessEmpty) {
    setenv(DnsSettings::reflectionZoneVariable, "dnslab.test", 1);
    // Set but empty must act like unset.
    setenv(DnsSettings::signedTestNameVariable, "", 1);
    unsetenv(DnsSettings::brokenTestNameVariable);
    const DnsSettings settings = DnsSettings::fromEnvironment();
    unsetenv(DnsSettings::reflectionZoneVariable);
    unsetenv(DnsSettings::signedTestNameVariable);
    EXPECT_EQ(settings.reflectionZone, "dnslab.test");
    EXPECT_EQ(settings.signedTestName, DnsSettings{}.signedTestName);
    EXPECT_EQ(settings.brokenTestName, DnsSettings{}.brokenTestName);
}

}  // namespace
}  // namespace tavri::dns
