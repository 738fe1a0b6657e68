// The gallery's "controls" page: every general control of the design system, the four
// ready-made tooltips and the empty state.
#pragma once

class QWidget;

namespace tavri::gallery {

// The page for a frame `width` wide: two columns where they fit, else one.
QWidget* makeControlsPage(int width);

}  // namespace tavri::gallery
