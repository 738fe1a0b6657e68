/*
 * Draws one glyph in the middle of a fixed-size button, with a faint disc behind it under the
 * pointer and a focus ring on top. The setters and the enter and leave handlers change a field and
 * request a repaint, and paintEvent() derives the whole look from those fields. Clicking is left
 * to QAbstractButton, with Enter added in keyPressEvent().
 */
#include "tavri_design_system/controls/tavri_icon_button.h"

#include "tavri_design_system/controls/enter_key.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/icons/tavri_icons.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace tavri {

TavriIconButton::TavriIconButton(char32_t glyph, int box, int iconSize, ColorRef colour,
                                 QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), box_(box), iconSize_(iconSize), colour_(colour) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TavriIconButton::setGlyph(char32_t glyph) {
    glyph_ = glyph;
    update();
}

void TavriIconButton::setColor(ColorRef colour) {
    colour_ = colour;
    update();
}

void TavriIconButton::setRotation(double degrees) {
    rotation_ = degrees;
    update();
}

void TavriIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = iconColor();
    // A button that cannot be pressed must not look as if it could.
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.38f);
    // The enabled test is needed as well, since Qt delivers enter and leave events to disabled
    // widgets too.
    if (hovered_ && isEnabled()) {
        // The usual faint disc of an icon button under the pointer.
        QColor halo = colour;
        // This replaces the alpha instead of scaling it, so a translucent icon colour gets the
        // same 8 % disc.
        halo.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    const QRectF icon((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_,
                      iconSize_);
    painter.save();
    if (rotation_ != 0) {
        // Moves the origin to the glyph's centre, turns, and moves back; a bare rotate() would
        // swing the glyph round the widget's top-left corner. The surrounding save and restore
        // keep the turn away from the focus ring.
        painter.translate(icon.center());
        painter.rotate(rotation_);
        painter.translate(-icon.center());
    }
    TavriIcons::paint(painter, glyph_, icon, colour);
    painter.restore();
    paintFocusRing(painter, this, std::min(width(), height()) / 2.0);
}

void TavriIconButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TavriIconButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TavriIconButton::keyPressEvent(QKeyEvent* event) {
    // A key that clickOnEnterKey() does not take goes to the base class, which handles Space.
    if (!clickOnEnterKey(*this, event))
        QAbstractButton::keyPressEvent(event);
}

}  // namespace tavri
