/*
 * Gives a page body a fixed margin and, on request, a vertical scroll view. A body that does not
 * scroll gets the margin from the scaffold's own layout; otherwise the margin goes into an inner
 * widget passed to makeVerticalScrollArea, so that it scrolls along with the body.
 */
#include "tavri_ui/chrome/tavri_scaffold.h"

#include "tavri_design_system/controls/focus_ring.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavri {

QScrollArea* makeVerticalScrollArea(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // The holder follows the view's width, but not below its minimum: wider content is cut off,
    // with no bar to reach it.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    // The area owns the holder from here on, and the holder already has its layout.
    area->setWidget(holder);
    // setWidget makes the content fill its background; the frame's colour must show through.
    holder->setAutoFillBackground(false);
    makeScrollStop(area);
    return area;
}

TavriScaffold::TavriScaffold(QWidget* body, bool scroll, QWidget* parent)
    : QWidget(parent), body_(body) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    if (!scroll) {
        layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
        if (body)
            layout->addWidget(body);
        // scrollArea_ stays null on this path, which makes scrolls() false.
        return;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    auto* padded = new QWidget;
    auto* inner = new QVBoxLayout(padded);
    inner->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    inner->setSpacing(0);
    if (body)
        inner->addWidget(body);
    scrollArea_ = makeVerticalScrollArea(padded, this);
    layout->addWidget(scrollArea_);
}

}  // namespace tavri
