// tavri_common/app_bar_args: how the top bar behaves on one route.
#pragma once

#include <string>

namespace tavri {

struct AppBarBehaviorArgs {
    std::string routeName;  // the route's name in PascalCase, such as "Report"
    std::string title;
    bool showBreadcrumb = false;
    // The title carries the expert badge while expert mode is on.
    bool expertBadge = false;
    bool closeButtonOnMobile = false;
    // Shown on mobile widths while the measurement controller is in its initial state.
    bool menuButton = false;

    bool operator==(const AppBarBehaviorArgs&) const = default;
};

}  // namespace tavri
