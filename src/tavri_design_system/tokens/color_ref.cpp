/*
 * Looks a token up in the set the widget paints with, which needs a colour scope on or above it; a
 * fixed colour ignores the widget.
 */
#include "tavri_design_system/tokens/color_ref.h"

#include "tavri_design_system/tokens/tavri_colors.h"

namespace tavri {

QColor ColorRef::resolve(const QWidget* widget) const {
    if (const auto* token = std::get_if<ColorToken>(&value_))
        return QColor::fromRgba(colors(widget).value(*token));
    return QColor::fromRgba(std::get<QRgb>(value_));
}

}  // namespace tavri
