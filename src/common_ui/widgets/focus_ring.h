// common_ui/widgets/focus_ring: the outline a tappable card draws while it has the keyboard focus.
#pragma once

#include "tavri_design_system/tavri_card.h"

namespace tavri {

// Gives `card` a thin outline inside its rounded edge, in the set's main text colour, shown
// while the card has the focus. It lies over the card's children and lets every input through.
void installFocusRing(TavriCard* card);

}  // namespace tavri
