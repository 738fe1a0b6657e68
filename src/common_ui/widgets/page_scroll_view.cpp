#include "common_ui/widgets/page_scroll_view.h"

#include "tavri_design_system/controls/focus_ring.h"

#include <QEvent>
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
    setWidget(content);
    // setWidget fills the content with the palette's window colour: the page's own shows.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    makeScrollStop(this);
}

bool PageScrollView::eventFilter(QObject* watched, QEvent* event) {
    // The scroll area sizes its content by the content's minimum, not by the height its
    // wrapping texts need at the width it gives: hold the minimum at that height.
    if (watched == widget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        QWidget* content = widget();
        const int needed = heightForWidth(content->width());
        if (needed > 0 && needed != content->minimumHeight()) {
            content->setMinimumHeight(needed);
            // A frame that holds this view keeps asking for the old height otherwise.
            updateGeometry();
        }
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
