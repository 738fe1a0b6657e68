/*
 * Draws the position dot in each visible copy of the world, over an accuracy circle converted from
 * metres to pixels at the position's own latitude.
 */
#include "tavri_map_view/position_layer.h"

#include <algorithm>

#include <QColor>
#include <QPainter>
#include <QPen>

namespace tavri::map {

void paintPosition(QPainter& painter, const Viewport& view, const MapPosition& position) {
    const QPointF at = view.screenPoint(position.point);
    // The scale changes with latitude as well as zoom; 50 metres at 2 metres a pixel give a radius
    // of 25.
    const double radius =
        position.accuracyMetres / WebMercator::metresPerPixel(position.point.latitude, view.zoom());
    constexpr double dotRadius = 7.0;
    // The extra pixel is the outer half of the dot's 2 pixel outline, so a copy that shows only
    // its rim is still drawn.
    const double reach = std::max(radius, dotRadius) + 1.0;
    const QRectF box(at - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x1a, 0x73, 0xe8);
    for (double shift : view.worldCopies(box)) {
        const QPointF copy = at + QPointF(shift, 0);
        // A circle this small would lie wholly under the dot.
        if (radius > 1.0) {
            QColor fill = blue;
            fill.setAlpha(40);
            QColor edge = blue;
            edge.setAlpha(110);
            painter.setPen(QPen(edge, 1.0));
            painter.setBrush(fill);
            painter.drawEllipse(copy, radius, radius);
        }
        painter.setPen(QPen(Qt::white, 2.0));
        painter.setBrush(blue);
        painter.drawEllipse(copy, dotRadius, dotRadius);
    }
    painter.restore();
}

}  // namespace tavri::map
