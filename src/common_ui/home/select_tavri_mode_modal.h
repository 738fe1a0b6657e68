// common_ui/home/select_tavri_mode_modal: the first-run choice between the standard and the expert
// presentation, shown once per installation.
#pragma once

#include <QCoroTask>

class QWidget;

namespace tavri {

class TavriExpertController;

// The preference that says whether the choice is still to be offered ("false": no longer).
inline constexpr const char* kShowSelectTavriModeModalKey = "show_select_tavri_mode_modal";

// The content of the dialog: the invitation, the three explained modes and the two buttons,
// each setting its mode and closing the dialog it is in.
QWidget* buildSelectTavriModeContent(TavriExpertController* controller);

// Shows the choice over `context` unless the preference reads "false", and completes once it
// is closed (at once when it was not shown); then stores "false", also when nothing was shown.
// When `context` is gone before the dialog would open, nothing is shown nor stored. A failed
// store reaches the caller. `controller` must outlive the task.
QCoro::Task<void> onShowSelectTavriModeModal(QWidget* context, TavriExpertController* controller);

}  // namespace tavri
