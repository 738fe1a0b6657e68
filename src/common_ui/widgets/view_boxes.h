// common_ui/widgets/view_boxes: the plain boxes the pages lay their views out in. Each is a widget
// without a background of its own that takes its views over.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"

#include <QList>
#include <QMargins>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tavri {

class TavriCard;

QWidget* transparentBox();
// A column laid straight into `box`, without margins, `spacing` apart.
QVBoxLayout* stackIn(QWidget* box, int spacing = 0);
// `views` in a column, `spacing` apart, inside `margins`.
QWidget* columnBox(const QList<QWidget*>& views, QMargins margins = {}, int spacing = 0);
// `views` in a row, `spacing` apart, inside `margins`; the last one takes the extra width.
QWidget* rowBox(const QList<QWidget*>& views, QMargins margins = {}, int spacing = 0);

// The texts of a settings card, inset 16 from its side and 12 from top and bottom.
QWidget* settingsTexts(const QList<QWidget*>& lines);
// The control at a settings card's end, 16 from its edge.
QWidget* settingsTrailing(QWidget* control);
// Fills `host` with a settings card (makeSettingsInfoContainer) of `children` in `colour`, the
// theme's card colour without one.
TavriCard* fillWithSettingsCard(QWidget* host, const QList<QWidget*>& children,
                                std::optional<ColorRef> colour = std::nullopt);

}  // namespace tavri
