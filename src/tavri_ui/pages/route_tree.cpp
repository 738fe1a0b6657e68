#include "tavri_ui/pages/route_tree.h"

#include "tavri_ui/chrome/scaffolds.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/pages/page_builders.h"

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
    definition.page = [route, build = pageBuilder(route)](QWidget* parent,
                                                          const RouteState& state) -> QWidget* {
        QWidget* screen = build(parent, state);
        if (route.place() == RoutePlace::framed)
            return new ScaffoldWithNestedNavigation(route, screen, parent);
        if (screen)
            screen->setParent(parent);
        return screen;
    };
    return definition;
}

}  // namespace

RouterConfiguration routeTree() {
    RouterConfiguration configuration;
    for (Routes route : Routes::values()) {
        if (route.place() == RoutePlace::shellBranch)
            configuration.branches.push_back(ShellBranch{route, pageBuilder(route)});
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

}  // namespace tavri
