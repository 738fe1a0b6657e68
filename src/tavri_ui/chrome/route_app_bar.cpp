/*
 * Fills a new top bar from a route's properties and wires its buttons to the router's default
 * functions.
 */
#include "tavri_ui/chrome/route_app_bar.h"

#include <utility>

#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/navigation/router_functions.h"

namespace tavri {

TavriAppBar* renderAppBar(Routes route) {
    AppBarBehaviorArgs args;
    args.routeName = route.name();
    args.title = route.title();
    args.showBreadcrumb = route.showBreadcrumb();
    args.expertBadge = route.expertBadge();
    args.closeButtonOnMobile = route.closeButtonOnMobile();
    args.menuButton = route.menuButton();
    // These are matched to the fields by position, so their order must follow the declaration of
    // AppBarCallbacks.
    AppBarCallbacks callbacks{defaultCanPop,
                              defaultOnBack,
                              defaultOnMenu,
                              defaultOnClose,
                              onBackHome,
                              defaultGetCurrentMeasurement,
                              defaultGetBreadcrumbSegments};
    // The bar has no parent yet; the caller has to give it one.
    return new TavriAppBar(std::move(args), std::move(callbacks));
}

}  // namespace tavri
