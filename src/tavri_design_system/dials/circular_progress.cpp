/*
 * Paints a faint full ring with a stronger arc over it, whose length shows the value or which
 * circles when there is none. A looping animation writes phase_ and requests repaints;
 * updateTurning() starts or stops it and has to run whenever the value or the visibility changes,
 * as setValue() and the show and hide handlers do.
 */
#include "tavri_design_system/dials/circular_progress.h"

#include "tavri_design_system/tokens/motion.h"

#include <QPainter>

#include <algorithm>

namespace tavri {

CircularProgressIndicator::CircularProgressIndicator(ColorRef colour, int size, double strokeWidth,
                                                     QWidget* parent)
    : QWidget(parent), colour_(colour), size_(size), strokeWidth_(strokeWidth) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    turn_.setStartValue(0.0);
    turn_.setEndValue(1.0);
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& phase) {
        phase_ = phase.toDouble();
        update();
    });
}

void CircularProgressIndicator::setValue(std::optional<double> value) {
    if (value)
        value = std::clamp(*value, 0.0, 1.0);
    value_ = value;
    // Comes after value_ is stored, because updateTurning() reads it to decide whether to spin.
    updateTurning();
    update();
}

void CircularProgressIndicator::setColor(ColorRef colour) {
    colour_ = colour;
    update();
}

void CircularProgressIndicator::updateTurning() {
    // With animations switched off (tests) the arc stands still rather than spinning with a
    // zero-length loop.
    const int duration = Motion::duration(kTurnMs);
    if (!value_ && isVisible() && duration > 0) {
        // A running turn is left alone, so clearing an already empty value does not disturb its
        // phase.
        if (turn_.state() != QAbstractAnimation::Running) {
            turn_.setDuration(duration);
            turn_.start();
        }
    } else {
        turn_.stop();
    }
}

void CircularProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt updates isVisible() before it delivers the show or hide event, so updateTurning() already
    // sees the new state.
    updateTurning();
}

void CircularProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTurning();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    // A stroke lies half outside its path, so the ring is inset by half its width: a 36 square
    // with stroke 4 gives a 32 square starting at 2. In an oblong widget the ring is centred.
    const QRectF ring(strokeWidth_ / 2 + (width() - side) / 2,
                      strokeWidth_ / 2 + (height() - side) / 2, side - strokeWidth_,
                      side - strokeWidth_);
    const QColor colour = color();
    QColor track = colour;
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, strokeWidth_));
    painter.drawEllipse(ring);
    painter.setPen(QPen(colour, strokeWidth_, Qt::SolidLine, Qt::FlatCap));
    // Qt's angles: sixteenths of a degree, counter-clockwise from three o'clock.
    if (value_) {
        // The negative span fills clockwise from twelve o'clock: 0.25 gives -1440, a quarter turn
        // ending at three o'clock.
        painter.drawArc(ring, 90 * 16, -int(*value_ * 360 * 16));
        return;
    }
    // One phase is one clockwise turn of a 100 degree arc. At phase 0.25 the start is 1440 - 1440
    // = 0, three o'clock.
    const int start = 90 * 16 - int(phase_ * 360 * 16);
    painter.drawArc(ring, start, -100 * 16);
}

}  // namespace tavri
