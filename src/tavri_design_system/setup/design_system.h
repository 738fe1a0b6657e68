// tavri_design_system/setup/design_system: the design system's one set-up step, run by the
// program, the gallery and the GUI tests before any widget is made.
#pragma once

class QApplication;

namespace tavri {

// Selects the Fusion style (the embedded standard widgets draw from the palette there)
// with the design system's scroll bars, the default font and the keyboard-focus tracking, and
// checks that Inter resolves at weights 400, 500 and 700; when it does not, text falls back to
// DejaVu Sans and one WARNING says so. Returns whether Inter resolved. Safe to call more than once.
bool initialiseDesignSystem(QApplication& application);

// Whether the font system gives Inter itself, not a substitute, at this weight.
bool interResolves(int weight);

}  // namespace tavri
