/*
 * Sets up the application's look in sequence: the style, the default font, focus tracking, then a
 * check of the Inter font. The check runs once per process and its answer is kept, so later calls
 * return the first result without probing again. interResolves does the probing, one weight at a
 * time.
 */
#include "tavri_design_system/setup/design_system.h"

#include "tavri_common/logging.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/scroll_bar_style.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>

#include <string>

namespace tavri {

bool interResolves(int weight) {
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(14);
    font.setWeight(static_cast<QFont::Weight>(weight));
    // QFont only repeats what was asked for; QFontInfo reports the font actually matched, so a
    // substitute family or a neighbouring weight shows up here.
    const QFontInfo info(font);
    return info.family() == QLatin1String("Inter") && info.weight() == weight;
}

bool initialiseDesignSystem(QApplication& application) {
    // The application takes ownership of the style. A repeated call finds it installed and does
    // not replace it.
    if (qobject_cast<ScrollBarStyle*>(QApplication::style()) == nullptr)
        application.setStyle(new ScrollBarStyle);
    application.setFont(TextStyle::regular14.font());
    trackKeyboardFocus(application);

    // The static initialiser also limits the warning to one per process, with the failed weights
    // joined as in "400, 700".
    static const bool interFound = [] {
        std::string missing;
        for (int weight : {400, 500, 700}) {
            if (!interResolves(weight))
                missing += (missing.empty() ? "" : ", ") + std::to_string(weight);
        }
        if (!missing.empty()) {
            Logger::get("DesignSystem")
                .warning("The font Inter does not resolve at weight " + missing +
                         "; text falls back to DejaVu Sans (install fonts-inter)");
        }
        return missing.empty();
    }();
    return interFound;
}

}  // namespace tavri
