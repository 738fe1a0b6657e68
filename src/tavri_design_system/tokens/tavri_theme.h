// tavri_design_system/tokens/tavri_theme: the two application themes (what the standard widgets
// and the frames take from them) and how a widget tree is given one.
#pragma once

#include "tavri_design_system/tokens/text_style.h"

#include <QRgb>

class QWidget;

namespace tavri {

enum class Brightness { light, dark };

struct TavriColorScheme {
    QRgb primary, onPrimary;
    QRgb secondary, onSecondary;
    QRgb error, onError;
    QRgb surface, onSurface;
    QRgb background, onBackground;
    bool operator==(const TavriColorScheme&) const = default;
};

struct TavriAppBarTheme {
    QRgb background;
    double scrolledUnderElevation = 0;
    bool centerTitle = true;
    int toolbarHeight = 52;
    bool operator==(const TavriAppBarTheme&) const = default;
};

struct TavriTabBarTheme {
    double indicatorRadius = 29;  // a filled rounded rectangle
    QRgb indicatorColor;
    QRgb dividerColor;
    QRgb selectedLabelColor;
    QRgb unselectedLabelColor;
    TextStyle selectedLabelStyle;
    TextStyle unselectedLabelStyle;
    bool operator==(const TavriTabBarTheme&) const = default;
};

struct TavriTheme {
    Brightness brightness;
    bool useMaterial3 = true;
    TavriColorScheme colorScheme;
    QRgb pageBackground;
    QRgb cardColor;
    TavriAppBarTheme appBar;
    QRgb iconColor;
    TavriTabBarTheme tabBar;

    bool operator==(const TavriTheme&) const = default;

    // The theme applied to the nearest root above `widget` (applyTheme);
    // std::logic_error naming the widget's class when there is none.
    static const TavriTheme& of(const QWidget* widget);
};

TavriTheme lightTheme();
TavriTheme darkTheme();

// Gives `root` and everything below it the theme: the theme itself (TavriTheme::of),
// the default font (regular 14) and the palette that the few embedded standard widgets
// draw with under the Fusion style: Window the page background, Base the card colour,
// Button the surface, Highlight the primary colour, each with its "on" colour for the
// matching text role.
void applyTheme(QWidget* root, const TavriTheme& theme);

}  // namespace tavri
