/*
 * Paints one glyph in the middle of a widget that lets mouse input through, resolving its colour
 * at each paint.
 */
#include "common_ui/widgets/icon_glyph.h"

#include "tavri_design_system/icons/tavri_icons.h"

#include <QPainter>

namespace tavri {

IconGlyph::IconGlyph(char32_t glyph, int size, ColorRef colour, QWidget* parent)
    : QWidget(parent), glyph_(glyph), size_(size), colour_(colour) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(size, size);
}

void IconGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A glyph of 24 in a width of 40 starts at 8; the minimum size keeps this offset from going
    // negative.
    const QRectF box((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
    TavriIcons::paint(painter, glyph_, box, colour_.resolve(this));
}

}  // namespace tavri
