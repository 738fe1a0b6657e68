// A themed window for the controls' tests: the colour scope and theme of either set on a
// top-level widget that is shown and active, so focus, overlays and input behave as in
// the program.
#pragma once

#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"

#include "support/gui_support.h"

#include <QApplication>
#include <QWidget>

namespace tavri::test {

inline const FigmaThemeVariables& tokenSet(bool dark) {
    return dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
}

struct GuiReady {
    GuiReady() { ensureGuiApplication(); }
};

struct ThemedWindow : GuiReady {
    explicit ThemedWindow(bool dark = false, QSize size = QSize(800, 600)) {
        TavriColors::install(&window, tokenSet(dark));
        applyTheme(&window, dark ? darkTheme() : lightTheme());
        window.setAutoFillBackground(true);
        window.resize(size);
    }
    void show() {
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
    const FigmaThemeVariables& set() const { return TavriColors::colors(&window); }
    QColor token(ColorToken t) const { return QColor::fromRgba(set().value(t)); }

    QWidget window;
};

}  // namespace tavri::test
