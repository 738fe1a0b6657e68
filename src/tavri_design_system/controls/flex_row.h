// tavri_design_system/controls/flex_row: how a row or column shares the space its children leave,
// in the terms the layouts are described in (start, end, centre, spread to both ends).
#pragma once

#include <QList>

class QBoxLayout;
class QWidget;

namespace tavri {

enum class MainAxisAlignment { start, end, center, spaceBetween, spaceAround, spaceEvenly };

// Adds `children` to `layout` with stretches that place them as `alignment` says;
// `crossAlignment` aligns each child across the layout.
void addAligned(QBoxLayout* layout, const QList<QWidget*>& children, MainAxisAlignment alignment,
                Qt::Alignment crossAlignment = Qt::AlignVCenter);

}  // namespace tavri
