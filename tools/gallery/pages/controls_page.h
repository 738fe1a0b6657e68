// The gallery's "controls" page: every general control of the design system, the four
// ready-made tooltips and the empty state.
#pragma once

class QWidget;

namespace tavri::gallery {

QWidget* makeControlsPage();

}  // namespace tavri::gallery
