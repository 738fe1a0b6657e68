// What the diagnostic probes, read from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tavri_network_diagnostic/diagnostic_settings.h"

namespace tavri::diagnostic {
namespace {

TEST(DiagnosticSettings, ReadFromTheEnvironmentWithDefaults) {
    // The text splits at its commas into four pieces; the blank one and the empty last one are
    // dropped, and the other two lose their surrounding spaces.
    EXPECT_EQ(DiagnosticSettings::parseHostList(" 192.0.2.1, ,192.0.2.2 ,"),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_TRUE(DiagnosticSettings::parseHostList("").empty());

    setenv(DiagnosticSettings::pageUrlVariable, "", 1);
    setenv(DiagnosticSettings::hostNameVariable, "host.test", 1);
    // Removes a value the test run may have inherited, so that the fallback address is what gets
    // checked.
    unsetenv(DiagnosticSettings::resolverVariable);
    setenv(DiagnosticSettings::tcpHostsVariable, "192.0.2.7,192.0.2.8", 1);
    const DiagnosticSettings settings = DiagnosticSettings::fromEnvironment();
    EXPECT_EQ(settings.pageUrl, "https://www.example.com/");
    EXPECT_EQ(settings.hostName, "host.test");
    EXPECT_EQ(settings.resolverAddress, "8.8.8.8");
    EXPECT_EQ(settings.tcpHosts, (std::vector<std::string>{"192.0.2.7", "192.0.2.8"}));

    // The environment belongs to the whole process, so the variables are removed before later
    // tests can see them. Without the host variable the list is empty, with no default host.
    unsetenv(DiagnosticSettings::tcpHostsVariable);
    unsetenv(DiagnosticSettings::hostNameVariable);
    unsetenv(DiagnosticSettings::pageUrlVariable);
    EXPECT_TRUE(DiagnosticSettings::fromEnvironment().tcpHosts.empty());
}

}  // namespace
}  // namespace tavri::diagnostic
