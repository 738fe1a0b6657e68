#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "tavri_common/settings.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui_base/common_routes.h"

namespace tavri {
namespace {

struct RouteRow {
    Routes route;
    const char* routeName;
    const char* path;
    const char* title;
    bool ownScroll;
    bool closeButtonOnMobile;
    bool menuButton;
    bool showBreadcrumb;
    bool expertBadge;
    std::optional<std::string> breadcrumbLabel;
    std::optional<CommonRoutes> commonRoute;
};

TEST(Routes, TheTableHoldsEveryColumnOfTheSixteenRoutesInOrder) {
    const std::optional<std::string> none;
    const std::vector<RouteRow> rows = {
        {Routes::home, "Home", "/", "Tavri", false, false, true, false, true, none, std::nullopt},
        {Routes::historico, "Historico", "/historico", "Tavri", true, false, true, false, true,
         none, CommonRoutes::historico},
        {Routes::settings, "Settings", "/settings", "Configurações", false, true, false, false,
         false, none, std::nullopt},
        {Routes::menu, "Menu", "/menu", "Menu", false, false, false, false, false, none,
         std::nullopt},
        {Routes::report, "Report", "/report", "Resultados", true, false, true, false, false, none,
         CommonRoutes::report},
        {Routes::entendaMais, "EntendaMais", "entenda_mais", "Métricas de Internet", false, true,
         false, true, false, "Métricas de Qualidade", std::nullopt},
        {Routes::sobre, "Sobre", "/sobre", "Sobre o TAVRI", false, true, false, false, false, none,
         std::nullopt},
        {Routes::termosUso, "TermosUso", "/termos", "Termos de uso", false, true, false, false,
         false, none, std::nullopt},
        {Routes::privacidade, "Privacidade", "/privacidade", "Política de privacidade", false, true,
         false, false, false, none, std::nullopt},
        {Routes::faq, "PerguntasFrequentes", "/faq", "Perguntas frequentes", false, true, false,
         false, false, none, std::nullopt},
        {Routes::filterHistory, "FilterHistory", "/filter_history", "Filtra histórico", false,
         false, false, false, false, none, CommonRoutes::filterHistory},
        {Routes::developerMenu, "DeveloperMenu", "/developer_menu", "Opções de Desenvolvedor",
         false, false, false, false, false, none, std::nullopt},
        {Routes::splash, "Splash", "/splash", "Tavri", false, false, false, false, false, none,
         std::nullopt},
        {Routes::update, "Update", "/update", "Tavri", false, false, false, false, false, none,
         std::nullopt},
        {Routes::avaliacao, "Avaliacao", "avaliacao", "Avaliação de Desempenho", false, false,
         false, true, false, "Metodologias", std::nullopt},
        {Routes::centralConhecimento, "CentralConhecimento", "/central_conhecimento",
         "Central de Conhecimentos", false, true, false, false, false, "Conhecimentos",
         std::nullopt},
    };
    ASSERT_EQ(Routes::values().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RouteRow& row = rows[i];
        const Routes route = Routes::values()[i];
        SCOPED_TRACE(row.routeName);
        EXPECT_EQ(route, row.route);
        EXPECT_EQ(route.index(), static_cast<int>(i));
        EXPECT_EQ(route.routeName(), row.routeName);
        EXPECT_EQ(route.path(), row.path);
        EXPECT_EQ(route.title(), row.title);
        EXPECT_EQ(route.ownScroll(), row.ownScroll);
        EXPECT_EQ(route.closeButtonOnMobile(), row.closeButtonOnMobile);
        EXPECT_EQ(route.menuButton(), row.menuButton);
        EXPECT_EQ(route.showBreadcrumb(), row.showBreadcrumb);
        EXPECT_EQ(route.expertBadge(), row.expertBadge);
        EXPECT_EQ(route.breadcrumbLabel(), row.breadcrumbLabel);
        EXPECT_EQ(route.commonRoute(), row.commonRoute);
        EXPECT_EQ(route.name(), row.routeName);
        if (row.commonRoute) {
            EXPECT_EQ(route.name(), routeName(*row.commonRoute));
        }
        EXPECT_EQ(Routes::fromName(route.name()), route);
    }
}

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
    test::GuiApplication application;
    EXPECT_EQ(Breadcrumb({}).text(), "");
    EXPECT_TRUE(Breadcrumb({}).isHidden());
    EXPECT_EQ(Breadcrumb({"Conhecimentos"}).text(), "Conhecimentos");
    EXPECT_EQ(Breadcrumb({"Conhecimentos", "Metodologias"}).text(), "Conhecimentos > Metodologias");
}

// The settings lookup over an environment of the test's own.
class ScopedEnvironment {
  public:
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
    ~ScopedEnvironment() { setTestSettingsSource(nullptr); }
};

TEST(HomePageFlags, ALocationParameterWinsOverTheEnvironmentAndOnlyTrueCounts) {
    struct Case {
        QueryParameters query;
        std::map<std::string, std::string> environment;
        HomePageFlags expected;
    };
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
    const QueryParameters completed = updateQueryParamsWithEnvironment({{"other", "1"}});
    EXPECT_EQ(completed,
              (QueryParameters{
                  {"autoMeasure", "false"}, {"immediate_measurement", "false"}, {"other", "1"}}));
}

}  // namespace
}  // namespace tavri
