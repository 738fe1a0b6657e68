// The gallery's "navigation" page: the floating bar at each window class, the three top-bar
// variants, the collapsing bar and the activity strip.
#pragma once

class QWidget;

namespace tavri::gallery {

QWidget* makeNavigationPage();

}  // namespace tavri::gallery
