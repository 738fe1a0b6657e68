/*
 * Draws one icon glyph over the whole of a fixed square widget, looking its colour up at each
 * paint so that a repaint shows the current one.
 */
#include "tavri_design_system/icons/glyph_view.h"

#include "tavri_design_system/icons/tavri_icons.h"

#include <QPainter>

namespace tavri {

GlyphView::GlyphView(char32_t glyph, int size, ColorRef colour, QWidget* parent)
    : QWidget(parent), glyph_(glyph), colour_(colour) {
    setFixedSize(size, size);
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    TavriIcons::paint(painter, glyph_, QRectF(rect()), colour());
}

}  // namespace tavri
