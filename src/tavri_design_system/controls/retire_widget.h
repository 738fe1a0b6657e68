// tavri_design_system/controls/retire_widget: the one way a widget leaves: out of its tree (and its
// layout) at once, deleted later, so that a control may replace itself from its own click.
#pragma once

#include <QWidget>

namespace tavri {

inline void retireWidget(QWidget* widget) {
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace tavri
