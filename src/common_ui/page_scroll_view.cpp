#include "common_ui/page_scroll_view.h"

#include <QScrollBar>

namespace tavri {

PageScrollView::PageScrollView(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No translucent flags here or on the content: the content is drawn on its own in the
    // viewport, and a translucent one clears what lies under it (render() shows holes). It
    // shows the window background; content meant for a card paints the card's colour itself.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content->setAttribute(Qt::WA_TranslucentBackground, false);
    content->setAttribute(Qt::WA_NoSystemBackground, false);
    content->setAutoFillBackground(false);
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
