// tavri_ui/chrome/route_app_bar: a route's top bar, with the router's default navigation.
#pragma once

#include "tavri_ui/navigation/routes.h"

namespace tavri {

class TavriAppBar;

TavriAppBar* renderAppBar(Routes route);

}  // namespace tavri
