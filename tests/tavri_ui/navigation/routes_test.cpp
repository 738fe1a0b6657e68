/*
 * Checks the route table and the small functions that read it: lookup by name, index and path, the
 * breadcrumb's text, and the flags the home page takes from its location and the environment. No
 * router is built here, and the breadcrumb test alone asks for a GUI application. The flag tests
 * replace the process-wide settings source for a scope, so the machine's own variables have no
 * influence.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "tavri_common/settings.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/pages/page_builders.h"

namespace tavri {
namespace {

// Holds the rules a new route must follow: a unique name and full path, an index equal to its
// position, a page builder, and at most one level of nesting.
TEST(Routes, NamesAndFullPathsAreUniqueChildPathsRelativeAndEveryRouteHasABuilder) {
    ASSERT_EQ(Routes::values().size(), Routes::count);
    std::set<std::string> names;
    std::set<std::string> fullPaths;
    int branches = 0;
    for (std::size_t i = 0; i < Routes::count; ++i) {
        const Routes route = Routes::values()[i];
        SCOPED_TRACE(route.name());
        EXPECT_EQ(route.index(), static_cast<int>(i));
        EXPECT_EQ(Routes::at(route.index()), route);
        EXPECT_TRUE(names.insert(route.name()).second);
        EXPECT_EQ(Routes::fromName(route.name()), route);
        EXPECT_TRUE(static_cast<bool>(pageBuilder(route)));
        // An assertion and not an expectation, because front() on an empty string below would be
        // undefined.
        ASSERT_FALSE(route.path().empty());
        if (auto parent = route.parent()) {
            EXPECT_NE(route.path().front(), '/');
            EXPECT_EQ(parent->path().front(), '/');
            EXPECT_FALSE(parent->parent().has_value());
            EXPECT_NE(route.place(), RoutePlace::shellBranch);
            // A child's full path is joined from both parts, "/central_conhecimento" and
            // "entenda_mais" for example; insert() reports false for a duplicate.
            EXPECT_TRUE(fullPaths.insert(parent->path() + "/" + route.path()).second);
        } else {
            EXPECT_EQ(route.path().front(), '/');
            EXPECT_TRUE(fullPaths.insert(route.path()).second);
        }
        // The frames pick a branch's route by its index.
        if (route.place() == RoutePlace::shellBranch) {
            // Branches must come first in the table and in order: the first one found has to have
            // index 0, the second index 1.
            EXPECT_EQ(route.index(), branches++);
        }
    }
    EXPECT_EQ(branches, 2);
    EXPECT_FALSE(Routes::at(static_cast<int>(Routes::count)).has_value());
}

// "/" is part of other paths too, so equality has to be tried first. "historico" equals no path
// but is contained in "/historico". A child's full location matches nothing, as the table stores
// its relative path, and case counts here, unlike in the router's go().
TEST(Routes, FromPathTakesAnEqualPathThenOneContainingTheTextThenHome) {
    const std::vector<std::pair<const char*, Routes>> cases = {
        {"/", Routes::home},
        {"historico", Routes::historico},
        {"/central_conhecimento/avaliacao", Routes::home},
        {"", Routes::home},
        {"entenda_mais", Routes::entendaMais},
        {"central_conhecimento", Routes::centralConhecimento},
        {"/HISTORICO", Routes::home},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Routes::fromPath(text), expected) << '"' << text << '"';
}

TEST(Breadcrumb, OneTextStandsAloneAndSeveralAreJoined) {
    // A QWidget cannot be created without an application, and this test has no Shell to bring one.
    test::GuiApplication application;
    EXPECT_EQ(Breadcrumb({}).text(), "");
    EXPECT_TRUE(Breadcrumb({}).isHidden());
    EXPECT_EQ(Breadcrumb({"Conhecimentos"}).text(), "Conhecimentos");
    EXPECT_EQ(Breadcrumb({"Conhecimentos", "Metodologias"}).text(), "Conhecimentos > Metodologias");
}

// The settings lookup over an environment of the test's own.
class ScopedEnvironment {
  public:
    // Takes the variables by value and moves them into the lookup, so the source does not depend
    // on the caller's map staying alive. A name not in the map reads as unset.
    explicit ScopedEnvironment(std::map<std::string, std::string> variables) {
        setTestSettingsSource(std::make_shared<SettingsSource>(
            programSettingsTable(),
            [variables =
                 std::move(variables)](const std::string& name) -> std::optional<std::string> {
                auto found = variables.find(name);
                if (found == variables.end())
                    return std::nullopt;
                return found->second;
            }));
    }
    // Clears the source and does not restore an earlier one, so two of these must not overlap.
    ~ScopedEnvironment() { setTestSettingsSource(nullptr); }
};

TEST(HomePageFlags, ALocationParameterWinsOverTheEnvironmentAndOnlyTrueCounts) {
    struct Case {
        QueryParameters query;
        std::map<std::string, std::string> environment;
        // The first flag is the immediate measurement, the second the automatic one, as the third
        // case shows: TAVRI_AUTO_MEASURE alone gives {false, true}.
        HomePageFlags expected;
    };
    // In the fourth case the location's "false" beats the environment's "true" for one flag, while
    // the other, absent from the location, still takes its "true" from the environment. "TRUE" in
    // capitals counts as false.
    const std::vector<Case> cases = {
        {{{"immediate_measurement", "TRUE"}}, {}, {false, false}},
        {{{"immediate_measurement", "true"}},
         {{"TAVRI_IMMEDIATE_MEASUREMENT", "false"}},
         {true, false}},
        {{}, {{"TAVRI_AUTO_MEASURE", "true"}}, {false, true}},
        {{{"autoMeasure", "false"}},
         {{"TAVRI_AUTO_MEASURE", "true"}, {"TAVRI_IMMEDIATE_MEASUREMENT", "true"}},
         {true, false}},
        {{}, {}, {false, false}},
    };
    for (const auto& [query, environment, expected] : cases) {
        ScopedEnvironment scoped(environment);
        EXPECT_EQ(homePageFlags(query), expected);
    }

    ScopedEnvironment unset({});
    // Flags set nowhere are written out as "false", and an unrelated parameter passes through
    // unchanged.
    const QueryParameters completed = updateQueryParamsWithEnvironment({{"other", "1"}});
    EXPECT_EQ(completed,
              (QueryParameters{
                  {"autoMeasure", "false"}, {"immediate_measurement", "false"}, {"other", "1"}}));
}

}  // namespace
}  // namespace tavri
