// tavri_ui/app/retire: takes a widget out of its tree at once and deletes it later, so that a
// control may replace itself from its own click.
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
