// tavri_ui/navigation/route_state: what a page knows of where it is, and the shapes of the
// functions that make pages.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tavri_database/stored_records.h"
#include "tavri_ui/navigation/routes.h"

class QWidget;

namespace tavri {

using QueryParameters = std::map<std::string, std::string>;

struct RouteState {
    Routes route = Routes::home;
    // As navigated to, query included ("/?autoMeasure=true").
    std::string location;
    // The route's whole path pattern ("/central_conhecimento/avaliacao").
    std::string fullPath;
    QueryParameters queryParameters;
    // The stored row the page was opened with, shared as it is; null when it carries none.
    std::shared_ptr<const TavriMeasurementEntity> measurement;
};

// One entry of the route tree.
struct RouteDefinition {
    Routes route = Routes::home;
    // Relative for a child route.
    std::string path;
    std::string name;
    // Makes the whole page (its frame included) as a child of `parent`.
    std::function<QWidget*(QWidget* parent, const RouteState& state)> page;
    RouteExitHook onExit;
    std::vector<RouteDefinition> children;
};

// One branch of the two-branch shell: its route and its page (without a frame: the shell's
// frame holds it).
struct ShellBranch {
    Routes route = Routes::home;
    std::function<QWidget*(QWidget* context, const RouteState& state)> page;
};

class NavigationShell;

struct RouterConfiguration {
    std::vector<ShellBranch> branches;
    // Frames the shell's branches (made once); without it the branches stand alone.
    std::function<QWidget*(NavigationShell& shell, QWidget* parent)> shellFrame;
    std::vector<RouteDefinition> routes;
    std::string initialLocation = "/splash";
};

}  // namespace tavri
