/*
 * Builds the two themes as plain values and applies one to a root widget. The applied copy lives
 * in a ThemeHolder child of the root, and TavriTheme::of climbs the parents to the nearest one.
 * Applying also sets the root's font and palette for standard widgets. It does not touch the
 * TavriColors scope, so token colours are switched separately.
 */
#include "tavri_design_system/tokens/tavri_theme.h"

#include "tavri_design_system/tokens/text_contrast.h"

#include <QObject>
#include <QPalette>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace tavri {

namespace {

TextStyle tabLabel(int weight) {
    return TextStyle{16, weight, 1.5, std::nullopt};
}

// The theme applied to one root, kept as a child object of that root.
class ThemeHolder final : public QObject {
  public:
    ThemeHolder(QWidget* root, const TavriTheme& theme) : QObject(root), theme(theme) {
        setObjectName(QStringLiteral("TavriTheme"));
    }
    TavriTheme theme;
};

// Looks at direct children only, so a theme applied further down is not mistaken for this
// widget's. ThemeHolder has no Q_OBJECT macro, hence dynamic_cast rather than qobject_cast.
ThemeHolder* holderOn(const QWidget* widget) {
    for (QObject* child : widget->children()) {
        if (auto* holder = dynamic_cast<ThemeHolder*>(child))
            return holder;
    }
    return nullptr;
}

}  // namespace

TavriTheme lightTheme() {
    TavriTheme theme;
    theme.brightness = Brightness::light;
    // Filled by position in the order the struct declares, so swapping two fields there would
    // silently swap colours here; the fifth value, 0xFFB00020, is error.
    theme.colorScheme =
        TavriColorScheme{0xFFFFB800, 0xFF000000, 0xFFFFB800, 0xFF000000, 0xFFB00020,
                         0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000};
    theme.pageBackground = 0xFFF4F4F4;
    theme.cardColor = 0xFFFFFFFF;
    theme.appBar = TavriAppBarTheme{.background = 0xFFF4F4F4};
    theme.iconColor = 0xFF000000;
    // The divider colour 0x00000000 has alpha 0 and is therefore invisible.
    theme.tabBar = TavriTabBarTheme{29,         0xFF000000,    0x00000000,   0xFFF4F4F4,
                                    0xFF373737, tabLabel(500), tabLabel(400)};
    return theme;
}

TavriTheme darkTheme() {
    TavriTheme theme;
    theme.brightness = Brightness::dark;
    theme.colorScheme =
        TavriColorScheme{0xFFFFCE00, 0xFFFFFFFF, 0xFFFFCE00, 0xFF000000, 0xFFCF6679,
                         0xFF000000, 0xFF121212, 0xFFFFFFFF, 0xFF121212, 0xFFFFFFFF};
    theme.pageBackground = 0xFF000000;
    theme.cardColor = 0xFF171717;
    theme.appBar = TavriAppBarTheme{.background = 0xFF000000};
    theme.iconColor = 0xFFFFFFFF;
    theme.tabBar = TavriTabBarTheme{29,         0xFFFDFDFD,    0x00000000,   0xFF000000,
                                    0xFFA3A3A3, tabLabel(500), tabLabel(400)};
    return theme;
}

// The reference points into the holder: it shows the new theme after a later applyTheme on the
// same root and dies with that root.
const TavriTheme& TavriTheme::of(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (auto* holder = holderOn(at))
            return holder->theme;
    }
    const std::string className = widget ? widget->metaObject()->className() : "(null widget)";
    throw std::logic_error("TavriTheme: no theme applied above " + className);
}

// The theme is stored before font and palette are set, because those send change events at once
// and a handler may ask TavriTheme::of. A second call overwrites the holder's copy, so a root has
// one holder.
void applyTheme(QWidget* root, const TavriTheme& theme) {
    if (auto* holder = holderOn(root))
        holder->theme = theme;
    else
        new ThemeHolder(root, theme);

    // Takes the text scale of this moment; a scale set later needs the theme applied again to
    // reach this font.
    root->setFont(TextStyle::regular14.font());
    const auto& scheme = theme.colorScheme;
    // Starts from the root's current palette, so roles not set below keep their colours.
    QPalette palette = root->palette();
    const auto set = [&palette](QPalette::ColorRole role, QRgb rgb) {
        palette.setColor(QPalette::All, role, QColor::fromRgba(rgb));
    };
    set(QPalette::Window, theme.pageBackground);
    set(QPalette::WindowText, scheme.onBackground);
    set(QPalette::Base, theme.cardColor);
    set(QPalette::AlternateBase, theme.cardColor);
    set(QPalette::Text, scheme.onSurface);
    set(QPalette::Button, scheme.surface);
    set(QPalette::ButtonText, scheme.onSurface);
    set(QPalette::Highlight, scheme.primary);
    // The dark scheme's white on-primary reads 1.5:1 on its yellow: selected text then takes
    // the colour of the design's texts on a coloured ground, black where that reads.
    const FigmaThemeVariables& tokens = theme.brightness == Brightness::dark
                                            ? static_cast<const FigmaThemeVariables&>(darkColors())
                                            : lightColors();
    // The light scheme keeps its black on 0xFFFFB800, about 12:1. In the dark one white fails on
    // 0xFFFFCE00 while black reads about 14:1, so textTokenOn returns commonBlack.
    const QRgb selected = contrastRatio(scheme.onPrimary, scheme.primary) >= kMinTextContrast
                              ? scheme.onPrimary
                              : tokens.value(textTokenOn(scheme.primary, tokens));
    set(QPalette::HighlightedText, selected);
    root->setPalette(palette);
}

}  // namespace tavri
