/*
 * Draws a switch from a value that the caller controls. A click passes the opposite value to the
 * callback and leaves value_ alone; the drawing changes once the caller answers with setValue().
 * Track colour, thumb size and thumb position all follow from value_ at paint time.
 */
#include "tavri_design_system/controls/tavri_toggle.h"

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include <QPainter>

namespace tavri {

TavriToggle::TavriToggle(std::function<void(bool)> onChanged, bool value, QWidget* parent)
    : QAbstractButton(parent), onChanged_(std::move(onChanged)), value_(value) {
    setObjectName(QStringLiteral("tavri_toggle"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("tavri_toggle"));
    // A caller that ignores the callback therefore leaves the switch where it was, and the next
    // click reports the same value again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onChanged_)
            onChanged_(!value_);
    });
}

// Emits nothing, so calling it from inside the onChanged_ callback cannot loop.
void TavriToggle::setValue(bool value) {
    if (value == value_)
        return;
    value_ = value;
    update();
}

QColor TavriToggle::trackColor() const {
    const auto& set = colors(this);
    const QRgb meant = value_ ? set.actionGreenPressed() : set.grey9();
    // The white knob on the green track, and on the dark set's grey one, is too faint to tell
    // where it sits: the track darkens until it shows.
    return QColor::fromRgba(shadedToRead(meant, set.commonWhite(), kMinGraphicContrast));
}

QColor TavriToggle::thumbColor() const {
    return QColor::fromRgba(colors(this).commonWhite());
}

QRectF TavriToggle::thumbRect() const {
    const QRectF track((width() - kTrack.width()) / 2.0, (height() - kTrack.height()) / 2.0,
                       kTrack.width(), kTrack.height());
    // The thumb grows when on, as the usual switch's does.
    const double diameter = value_ ? 24 : 16;
    // The centre stays 16, half the track's height, from the nearer end, so the thumb is
    // concentric with the rounded end. In a 60 × 40 widget the track spans x 4 to 56: the centre
    // is at 20 when off and 40 when on, leaving a gap of 8 or 4 around the thumb.
    const double centreX = value_ ? track.right() - 16 : track.left() + 16;
    return QRectF(centreX - diameter / 2, track.center().y() - diameter / 2, diameter, diameter);
}

void TavriToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - kTrack.width()) / 2.0, (height() - kTrack.height()) / 2.0,
                       kTrack.width(), kTrack.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.setBrush(thumbColor());
    painter.drawEllipse(thumbRect());
    // At the hinted size of 60 × 40 the ring's rectangle fills the widget exactly.
    const QRectF ring = track.adjusted(-kRingSpace, -kRingSpace, kRingSpace, kRingSpace);
    paintFocusRing(painter, this, ring, ring.height() / 2);
}

}  // namespace tavri
