/*
 * Keeps painted images of clusters and lone markers, painting one on a miss and handing out a
 * reference into its hash, to be used before the next request can insert another. Each request
 * stamps a marker's picture with the current frame number, which the sweep after painting
 * compares.
 */
#include "tavri_map_view/marker_pictures.h"

#include <cmath>
#include <iterator>
#include <utility>

#include <QPainter>

namespace tavri::map {

namespace {

QImage transparentPicture(const QSizeF& size, double pixelRatio) {
    QImage image((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

const QImage& MarkerPictures::cluster(int count, double pixelRatio, const ClusterStyle& style) {
    // The low 8 bits hold the pixel ratio in sixteenths: 12 markers at a ratio of 1.5 give 12 *
    // 256 + 24 = 3096.
    const qint64 key = (qint64(count) << 8) | qint64(std::lround(pixelRatio * 16));
    auto found = clusters_.find(key);
    if (found != clusters_.end())
        return *found;
    QImage image = transparentPicture(style.size, pixelRatio);
    {
        // The block ends the painter before the image is moved into the hash.
        QPainter painter(&image);
        if (style.paint)
            style.paint(painter, QRectF(QPointF(0, 0), style.size), count);
    }
    return *clusters_.insert(key, std::move(image));
}

const QImage& MarkerPictures::marker(int index, const MapMarker& marker, double pixelRatio) {
    auto found = markers_.find(index);
    if (found != markers_.end() && found->image.devicePixelRatio() == pixelRatio) {
        found->frame = frame_;
        return found->image;
    }
    const QRectF area = QRectF(QPointF(0, 0), marker.size) + marker.overflow;
    QImage image = transparentPicture(area.size(), pixelRatio);
    {
        QPainter painter(&image);
        // With an overflow of 5 on the left and top, the area starts at (-5, -5), and this shift
        // puts the marker at (5, 5) inside the picture.
        painter.translate(-area.topLeft());
        marker.paint(painter, QRectF(QPointF(0, 0), marker.size));
    }
    return markers_.insert(index, {std::move(image), frame_})->image;
}

void MarkerPictures::dropUndrawnMarkers() {
    for (auto it = markers_.begin(); it != markers_.end();)
        it = it->frame == frame_ ? std::next(it) : markers_.erase(it);
}

}  // namespace tavri::map
