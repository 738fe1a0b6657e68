/*
 * Sizes the stack by its current page alone, and as 0 × 0 when it has none.
 */
#include "tavri_ui/navigation/page_stack.h"

#include <QWidgetItem>

namespace tavri {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    // Both hints change with the page, so the parent layout must ask again.
    connect(this, &QStackedWidget::currentChanged, this, &QWidget::updateGeometry);
}

QSize PageStack::sizeHint() const {
    QWidget* page = currentWidget();
    return page ? QWidgetItem(page).sizeHint() : QSize(0, 0);
}

QSize PageStack::minimumSizeHint() const {
    QWidget* page = currentWidget();
    return page ? QWidgetItem(page).minimumSize() : QSize(0, 0);
}

}  // namespace tavri
