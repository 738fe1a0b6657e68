// tavri_ui/chrome/chrome_builders: what the frames and the app bar take from the screens: the
// report's share button and the wide frame's menu dialog. The root provides one set down the
// widget tree; without one the bar has no share button and the menu opens no dialog.
#pragma once

#include <functional>
#include <optional>

#include "tavri_database/stored_records.h"

class QWidget;

namespace tavri {

// Makes the share button of the report's bar, given the bar and the measurement the top page
// carries.
using AppBarShareButtonBuilder =
    std::function<QWidget*(QWidget* appBar, const std::optional<TavriMeasurementEntity>&)>;

// Makes what the menu dialog of the wide frame holds, given the dialog's content area (it
// finds the navigator).
using MenuDialogContentBuilder = std::function<QWidget*(QWidget* context)>;

struct ChromeBuilders {
    AppBarShareButtonBuilder shareButton;
    MenuDialogContentBuilder menuDialogContent;
};

}  // namespace tavri
