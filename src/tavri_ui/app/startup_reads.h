// tavri_ui/app/startup_reads: the two preferences the root view needs before it is made.
#pragma once

#include <optional>

#include <QCoroTask>

#include "common_ui/state/theme_mode_holder.h"

namespace tavri {

// The stored theme mode: none when nothing is stored, light when it cannot be read.
QCoro::Task<std::optional<ThemeMode>> readStartupThemeMode();

// The stored expert text (absent: the empty text) through expertFlagFromStoredText; false when
// it cannot be read (logged at WARNING on "Main").
QCoro::Task<bool> readStartupExpertFlag();

}  // namespace tavri
