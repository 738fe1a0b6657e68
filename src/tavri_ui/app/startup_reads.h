// tavri_ui/app/startup_reads: the expert flag the root view needs before it is made (the theme
// mode it needs too is ThemeModeHolder::readStoredMode).
#pragma once

#include <QCoroTask>

namespace tavri {

// The stored expert text (absent: the empty text) through expertFlagFromStoredText; false when
// it cannot be read (logged at WARNING on "Main").
QCoro::Task<bool> readStartupExpertFlag();

}  // namespace tavri
