#include "common_ui/page_scroll_view.h"

#include <QEvent>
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
    // setWidget fills the content with the palette's window colour: the page's own shows.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
}

bool PageScrollView::eventFilter(QObject* watched, QEvent* event) {
    // The scroll area sizes its content by the content's minimum, not by the height its
    // wrapping texts need at the width it gives: hold the minimum at that height.
    if (watched == widget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        QWidget* content = widget();
        const int needed = heightForWidth(content->width());
        if (needed > 0 && needed != content->minimumHeight())
            content->setMinimumHeight(needed);
    }
    return QScrollArea::eventFilter(watched, event);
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
