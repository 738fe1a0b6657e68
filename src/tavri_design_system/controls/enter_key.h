// tavri_design_system/controls/enter_key: Enter presses a focused control, as Space does.
#pragma once

class QAbstractButton;
class QKeyEvent;

namespace tavri {

// Clicks `button` and accepts the event when it is Return or Enter; a disabled button takes the
// key without a click. False for every other key, which the caller hands on.
bool clickOnEnterKey(QAbstractButton& button, QKeyEvent* event);

}  // namespace tavri
