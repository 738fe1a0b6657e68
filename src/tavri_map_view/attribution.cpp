#include "tavri_map_view/attribution.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace tavri::map {

void paintAttribution(QPainter& painter, const QString& attribution, double viewWidth,
                      const QPainterPath* outline) {
    if (attribution.isEmpty())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double padX = 5.0, padY = 2.0;
    const QSizeF text(metrics.horizontalAdvance(attribution), metrics.height());
    QRectF box(viewWidth - text.width() - 2 * padX, 0, text.width() + 2 * padX,
               text.height() + 2 * padY);
    // In a shaped view the corner is cut away: the box moves left until it is whole.
    if (outline) {
        // (Inset by half a pixel: an edge that lies on the outline does not count as inside.)
        while (box.left() > 0 && !outline->contains(box.adjusted(0.5, 0.5, -0.5, -0.5)))
            box.translate(-1, 0);
    }
    painter.fillRect(box, QColor(255, 255, 255, 190));
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(box, Qt::AlignCenter, attribution);
    painter.restore();
}

}  // namespace tavri::map
