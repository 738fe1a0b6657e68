#include "tavri_ui/navigation/router_functions.h"

#include <utility>

#include "tavri_common/settings.h"
#include "tavri_ui/chrome/scaffolds.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/navigation/page_builders.h"
#include "tavri_ui_base/app_navigator.h"

namespace tavri {
namespace {

// The route's entry, its children (the routes it is the parent of) under it. A framed page is
// keyed "key_" + the route's name; its screen is made with the router's view as its context, so
// that it finds what the window provides.
RouteDefinition definitionOf(Routes route) {
    RouteDefinition definition;
    definition.route = route;
    definition.path = route.path();
    definition.name = route.name();
    definition.onExit = route.onExit();
    for (Routes child : Routes::values()) {
        if (child.parent() == route)
            definition.children.push_back(definitionOf(child));
    }
    definition.page = [route](QWidget* parent, const RouteState& state) -> QWidget* {
        QWidget* screen = route.pageBuilder()(parent, state);
        if (route.place() == RoutePlace::framed)
            return new ScaffoldWithNestedNavigation(route, screen, parent);
        if (screen)
            screen->setParent(parent);
        return screen;
    };
    return definition;
}

std::string environmentFlag(const char* name) {
    std::string value = setting(name);
    return value.empty() ? "false" : value;
}

}  // namespace

RouterConfiguration routeTree() {
    RouterConfiguration configuration;
    for (Routes route : Routes::values()) {
        if (route.place() == RoutePlace::shellBranch)
            configuration.branches.push_back(ShellBranch{route, route.pageBuilder()});
        else if (!route.parent())
            configuration.routes.push_back(definitionOf(route));
    }
    configuration.shellFrame = [](NavigationShell& shell, QWidget* parent) -> QWidget* {
        return new ScaffoldWithNestedNavigation(shell, parent);
    };
    configuration.initialLocation = Routes(Routes::splash).path();
    return configuration;
}

std::unique_ptr<TavriRouter> router() {
    return std::make_unique<TavriRouter>(routeTree());
}

TavriAppBar* renderAppBar(Routes route) {
    AppBarBehaviorArgs args;
    args.routeName = route.name();
    args.title = route.title();
    args.showBreadcrumb = route.showBreadcrumb();
    args.expertBadge = route.expertBadge();
    args.closeButtonOnMobile = route.closeButtonOnMobile();
    args.menuButton = route.menuButton();
    AppBarCallbacks callbacks{defaultCanPop,
                              defaultOnBack,
                              defaultOnMenu,
                              defaultOnClose,
                              onBackHome,
                              defaultGetCurrentMeasurement,
                              defaultGetBreadcrumbSegments};
    return new TavriAppBar(std::move(args), std::move(callbacks));
}

void pushRoute(QWidget* context, Routes route,
               std::shared_ptr<const TavriMeasurementEntity> measurement) {
    if (auto* navigator = AppNavigator::of(context))
        navigator->pushNamed(route.name(), std::move(measurement));
}

bool defaultCanPop(QWidget* context) {
    auto* navigator = AppNavigator::of(context);
    return navigator && navigator->canPop();
}

void defaultOnBack(QWidget* context) {
    if (auto* navigator = AppNavigator::of(context))
        navigator->pop();
}

void onBackHome(QWidget* context) {
    if (auto* navigator = AppNavigator::of(context))
        navigator->go(Routes(Routes::home).path());
}

void defaultOnMenu(QWidget* context) {
    pushRoute(context, Routes::menu);
}

void defaultOnClose(QWidget* context) {
    if (auto* navigator = AppNavigator::of(context))
        navigator->goNamed(getNavigationEntryPoint(context).name());
}

Routes getNavigationEntryPoint(QWidget* context) {
    auto* router = TavriRouter::of(context);
    if (!router)
        return Routes::home;
    try {
        return Routes::fromPath(router->baseLocation());
    } catch (...) {
        return Routes::home;
    }
}

std::optional<TavriMeasurementEntity> defaultGetCurrentMeasurement(QWidget* context) {
    auto* router = TavriRouter::of(context);
    const RouteState* top = router ? router->topState() : nullptr;
    if (!top || !top->measurement)
        return std::nullopt;
    return *top->measurement;
}

std::optional<std::vector<std::string>> defaultGetBreadcrumbSegments(QWidget* context) {
    auto* router = TavriRouter::of(context);
    const RouteState* top = router ? router->topState() : nullptr;
    if (!top || top->fullPath.empty())
        return std::nullopt;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= top->fullPath.size()) {
        const std::size_t end = std::min(top->fullPath.find('/', start), top->fullPath.size());
        if (end > start) {
            const Routes route = Routes::fromPath(top->fullPath.substr(start, end - start));
            segments.push_back(route.breadcrumbLabel().value_or(route.title()));
        }
        start = end + 1;
    }
    return segments;
}

QueryParameters updateQueryParamsWithEnvironment(const QueryParameters& queryParameters) {
    QueryParameters completed = queryParameters;
    completed.try_emplace("immediate_measurement", environmentFlag("TAVRI_IMMEDIATE_MEASUREMENT"));
    completed.try_emplace("autoMeasure", environmentFlag("TAVRI_AUTO_MEASURE"));
    return completed;
}

HomePageFlags homePageFlags(const QueryParameters& queryParameters) {
    const QueryParameters completed = updateQueryParamsWithEnvironment(queryParameters);
    return {completed.at("immediate_measurement") == "true", completed.at("autoMeasure") == "true"};
}

}  // namespace tavri
