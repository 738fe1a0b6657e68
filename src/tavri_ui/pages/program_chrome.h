// tavri_ui/pages/program_chrome: what the program's frames and bars are given by the screens: the
// report's share button and the menu's dialog content.
#pragma once

#include "tavri_ui/chrome/chrome_builders.h"

namespace tavri {

ChromeBuilders programChromeBuilders();

}  // namespace tavri
