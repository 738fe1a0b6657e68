/*
 * Paints a ring around a wordmark and sweeps an arc over it once. The first show starts the
 * animation, whose value goes into progress_ and requests a repaint; paintEvent derives the arc
 * from progress_ and the sizes from the widget.
 */
#include "tavri_ui/update/splash_animation.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/text_style.h"

namespace tavri {
namespace {

constexpr double kArcWidth = 8;

}  // namespace

SplashAnimation::SplashAnimation(QWidget* parent)
    : QWidget(parent), animation_(new QVariantAnimation(this)) {
    setAccessibleName(QStringLiteral("TAVRI"));
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(Motion::easeInOut());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
}

void SplashAnimation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the widget again neither restarts a running sweep nor replays a finished one.
    if (animation_->state() != QAbstractAnimation::Stopped || progress_ > 0)
        return;
    const int duration = Motion::duration(kDurationMs);
    // With no duration the finished picture shows at once.
    if (duration == 0) {
        progress_ = 1;
        update();
        return;
    }
    animation_->setDuration(duration);
    animation_->start();
}

void SplashAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& set = colors(this);
    // A stroke straddles its path, so the ring is inset to keep the outer half inside the widget.
    // At 240 by 240 the ring is 224 wide and the stroke's outer edge lies 4 px from the border.
    const double side = std::min(width(), height()) - 2 * kArcWidth;
    if (side <= 0)
        return;
    const QRectF ring(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));

    // The track, then the sweep: it grows from the top clockwise and turns as it grows.
    QColor track = QColor::fromRgba(set.grey5());
    painter.setPen(QPen(track, kArcWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(ring);
    // QPainter counts in sixteenths of a degree, counter-clockwise from three o'clock, so a
    // negative span runs clockwise. At progress 0.5 the span is -2880 (half the ring) and the
    // start 0; at 1 they are -5760 and -1440, a full ring from six o'clock.
    const int span = static_cast<int>(std::lround(-360.0 * 16 * progress_));
    const int start = static_cast<int>(std::lround(90.0 * 16 - 180.0 * 16 * progress_));
    if (span != 0) {
        painter.setPen(
            QPen(QColor::fromRgba(set.primaryYellow()), kArcWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(ring, start, span);
    }

    TextStyle wordmark = TextStyle::bold18;
    // A side of 224 gives 44; below 80 the floor of 16 holds.
    wordmark.pixelSize = std::max(16, static_cast<int>(side * 0.2));
    QFont font = wordmark.font();
    font.setLetterSpacing(QFont::PercentageSpacing, 108);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(set.commonText()));
    painter.drawText(ring, Qt::AlignCenter, QStringLiteral("TAVRI"));
}

}  // namespace tavri
