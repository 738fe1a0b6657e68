/*
 * Widgets' navigation wishes become calls on the navigator or router found from the widget. Moves
 * go through AppNavigator by route name or path, while questions about where the user stands read
 * TavriRouter's stack state. The query helpers at the end need no widget: they fill gaps in a
 * location's parameters from settings and reduce them to two flags.
 */
#include "tavri_ui/navigation/router_functions.h"

#include <utility>

#include "tavri_common/settings.h"
#include "tavri_ui_base/app_navigator.h"

namespace tavri {
namespace {

std::string environmentFlag(const char* name) {
    std::string value = setting(name);
    return value.empty() ? "false" : value;
}

}  // namespace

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
    // The base route is read while the pushed pages still stand over it; going to it by name then
    // drops them.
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
    // The entity is copied, so the answer outlives the page that carried it.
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
        // The last piece has no "/" after it, so a failed find is cut to the text's end.
        // "/central_conhecimento/avaliacao" gives an empty piece at 0, which is skipped, then
        // "Conhecimentos" from 1 to 21 and "Metodologias" from 22 to 31; start becomes 32 and the
        // loop ends.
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
    // try_emplace leaves a parameter the location already has, even an empty one.
    completed.try_emplace("immediate_measurement", environmentFlag("TAVRI_IMMEDIATE_MEASUREMENT"));
    completed.try_emplace("autoMeasure", environmentFlag("TAVRI_AUTO_MEASURE"));
    return completed;
}

HomePageFlags homePageFlags(const QueryParameters& queryParameters) {
    const QueryParameters completed = updateQueryParamsWithEnvironment(queryParameters);
    return {completed.at("immediate_measurement") == "true", completed.at("autoMeasure") == "true"};
}

}  // namespace tavri
