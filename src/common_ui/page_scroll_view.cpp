#include "common_ui/page_scroll_view.h"

#include <QScrollBar>

namespace tavri {

PageScrollView::PageScrollView(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground);
    setWidget(content);
}

int PageScrollView::heightForWidth(int width) const {
    const QWidget* content = widget();
    if (!content)
        return 0;
    if (content->hasHeightForWidth())
        return content->heightForWidth(width);
    return content->sizeHint().height();
}

QSize PageScrollView::sizeHint() const {
    const QWidget* content = widget();
    if (!content)
        return QSize();
    const QSize hint = content->sizeHint();
    return QSize(hint.width(), heightForWidth(hint.width()));
}

QSize PageScrollView::minimumSizeHint() const {
    const QWidget* content = widget();
    return QSize(content ? content->minimumSizeHint().width() : 0, 0);
}

}  // namespace tavri
