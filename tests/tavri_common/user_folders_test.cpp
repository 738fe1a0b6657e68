/*
 * Checks where the config and cache folders are looked for, using made-up variables in place of
 * the process environment. Each row becomes an Environment through environmentOf(), and textOf()
 * turns the optional answer into comparable text.
 */
#include "tavri_common/user_folders.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tavri {
namespace {

using Variables = std::map<std::string, std::string>;

// The returned function owns its copy of the map, so it stays valid after the argument is gone. A
// variable set to "" is found and returned as "", which keeps it distinct from one that is not
// set.
Environment environmentOf(Variables variables) {
    return [variables = std::move(variables)](const std::string& name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
}

std::string textOf(const std::optional<std::filesystem::path>& folder) {
    return folder ? folder->string() : "none";
}

TEST(UserFolders, AnAbsoluteXdgVariableElseTheFolderUnderAnAbsoluteHome) {
    // An empty or relative XDG value counts as missing: "k/" with HOME "/h" gives "/h/.cache".
    // Without an absolute HOME there is no fallback, so "/c" alone yields a config folder but no
    // cache folder.
    const struct Case {
        Variables variables;
        std::string config;
        std::string cache;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}, {"HOME", "/h"}}, "/c", "/k"},
        {{{"HOME", "/h"}}, "/h/.config", "/h/.cache"},
        {{{"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""}, {"HOME", "/h"}},
         "/h/.config",
         "/h/.cache"},
        {{{"XDG_CONFIG_HOME", "c"}, {"XDG_CACHE_HOME", "k/"}, {"HOME", "/h"}},
         "/h/.config",
         "/h/.cache"},
        {{{"XDG_CONFIG_HOME", "/c"}}, "/c", "none"},
        {{{"HOME", "h"}}, "none", "none"},
        {{{"HOME", ""}}, "none", "none"},
        {{}, "none", "none"},
    };
    for (const Case& c : cases) {
        const Environment environment = environmentOf(c.variables);
        EXPECT_EQ(textOf(userConfigFolder(environment)), c.config)
            << ::testing::PrintToString(c.variables);
        EXPECT_EQ(textOf(userCacheFolder(environment)), c.cache)
            << ::testing::PrintToString(c.variables);
    }
    EXPECT_EQ(textOf(userHomeFolder(environmentOf({{"HOME", "/h"}}))), "/h");
}

}  // namespace
}  // namespace tavri
