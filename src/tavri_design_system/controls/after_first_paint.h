// tavri_design_system/controls/after_first_paint: work that waits until a widget's first frame
// is on the screen, so that the frame does not wait for it.
#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace tavri {

// Runs `then` once, on the turn of the loop after `widget` or a visible widget inside it first
// paints, when that frame is out. A widget drawn while hidden (rendered ahead, to lay it out)
// or before its window is on the screen does not count. The returned watch is a child of `widget`;
// deleting it first cancels `then`.
QObject* afterFirstPaint(QWidget* widget, std::function<void()> then);

}  // namespace tavri
