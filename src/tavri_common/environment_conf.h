// The texts by which the measuring agent identifies itself: in the user agent
// of every request of the shared HTTP client, in AgentInfo and in the tags of
// every LMAP result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavri_common/version.h"

namespace tavri {

struct EnvironmentTexts {
    std::string agentEnvironmentName;
    std::string engineVersion;
    std::string agentFamily;
    std::string agentEnvironmentVersion;
    std::string userAgent;
};

// Each text is computed once, at its first use, and kept for the life of the
// process.
class EnvironmentConf {
  public:
    static constexpr std::string_view engineName = "quorel_tavri2_tavri-app";
    static constexpr std::string_view appVersion = kProjectVersion;
    static constexpr std::string_view buildNumber = "178";
    static constexpr std::string_view commit = "ab5e871";
    static constexpr std::string_view family = "desktop_app";
    // Overrides the operating system's name (the environment name) when set.
    static constexpr const char* environmentNameVariable = "TAVRI_AGENT_ENVIRONMENT_NAME";

    // "linux" on Linux, "windows" on Windows, unless the setting names another:
    // configuredEnvironmentName() at the first use.
    static const std::string& agentEnvironmentName();
    // "linux/v1.0.78 build 178 ab5e871"
    static const std::string& engineVersion();
    static const std::string& agentFamily();
    // The operating system's version text as the platform reports it.
    static const std::string& agentEnvironmentVersion();
    // engineVersion + " (" + agentFamily + "; " + engineName + "; " + agentEnvironmentVersion + ")"
    static const std::string& userAgent();

    // The texts for a given environment name and version text; the accessors
    // above are this applied once to the running system.
    static EnvironmentTexts build(std::string environmentName, std::string environmentVersion);

    // The setting as the settings source finds it now (the platform's name by default).
    static std::string configuredEnvironmentName();

    // What the platform calls itself and its version, before any setting.
    static std::string platformEnvironmentName();
    static std::string platformEnvironmentVersion();

  private:
    static const EnvironmentTexts& texts();
};

}  // namespace tavri
