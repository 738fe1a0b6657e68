// A window of the screens' tests: shown and active, with the colour scope and theme of either
// set, so that focus, overlays and painting behave as in the program.
#pragma once

#include <ostream>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "support/gui_support.h"
#include "tavri_design_system/color_tokens.h"
#include "tavri_design_system/tavri_colors.h"
#include "tavri_design_system/tavri_theme.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral("\", \"")).prepend('"').append('"').toStdString()
         << ']';
}

namespace tavri::test {

// Made before the window: a widget needs the application.
struct GuiApplicationFirst {
    GuiApplicationFirst() { ensureGuiApplication(); }
};

struct ViewScene : GuiApplicationFirst {
    explicit ViewScene(bool dark = false, QSize size = QSize(800, 600)) {
        const FigmaThemeVariables& set =
            dark ? static_cast<const FigmaThemeVariables&>(darkColors())
                 : static_cast<const FigmaThemeVariables&>(lightColors());
        TavriColors::install(&window, set);
        applyTheme(&window, dark ? darkTheme() : lightTheme());
        window.setAutoFillBackground(true);
        window.resize(size);
    }
    void show() {
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
    QColor token(ColorToken t) const {
        return QColor::fromRgba(TavriColors::colors(&window).value(t));
    }

    QWidget window;
};

}  // namespace tavri::test
