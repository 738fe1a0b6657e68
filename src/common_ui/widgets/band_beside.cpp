/*
 * Keeps one child widget at the left edge, over the full height, and leaves a free strip at its
 * right. Size hints come straight from the child, so the strip is taken only from the width this
 * widget is given. A new child, band or size, or a layout request, ends in place(), which sets the
 * child's geometry.
 */
#include "common_ui/widgets/band_beside.h"

#include <algorithm>

#include <QEvent>

namespace tavri {

BandBeside::BandBeside(QWidget* parent) : QWidget(parent) {}

void BandBeside::setWidget(QWidget* widget) {
    widget_ = widget;
    if (widget_ != nullptr) {
        widget_->setParent(this);
        setSizePolicy(widget_->sizePolicy());
        widget_->show();
    }
    updateGeometry();
    place();
}

void BandBeside::setBand(int band) {
    // Kept at 0 or more because bandAt() uses it as the upper bound of a clamp from 0.
    band = std::max(0, band);
    if (band == band_)
        return;
    band_ = band;
    updateGeometry();
    place();
}

QSize BandBeside::sizeHint() const {
    return widget_ ? widget_->sizeHint() : QSize();
}

QSize BandBeside::minimumSizeHint() const {
    return widget_ ? widget_->minimumSizeHint() : QSize();
}

bool BandBeside::hasHeightForWidth() const {
    return widget_ && widget_->hasHeightForWidth();
}

int BandBeside::heightForWidth(int width) const {
    return widget_ ? widget_->heightForWidth(width - bandAt(width)) : -1;
}

bool BandBeside::event(QEvent* event) {
    // The widget's wishes reach the holder's own layout through this one.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void BandBeside::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

int BandBeside::bandAt(int width) const {
    if (!widget_)
        return 0;
    // With a least width of 300 and a band of 80, a width of 350 leaves a band of 50, and 280
    // leaves none.
    const int least = std::max(widget_->minimumSizeHint().width(), widget_->minimumWidth());
    return std::clamp(width - least, 0, band_);
}

void BandBeside::place() {
    if (widget_)
        widget_->setGeometry(0, 0, width() - bandAt(width()), height());
}

}  // namespace tavri
