// What the map's markers and clusters are made of: a marker's place, size
// and painting, and the look of a cluster.
#pragma once

#include <functional>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "tavri_map_view/web_mercator.h"

class QPainter;

namespace tavri::map {

struct MapMarker {
    GeoPoint point;
    QSizeF size;
    // The spot of the marker that sits on its point, in logical pixels from
    // the marker's top-left corner.
    QPointF anchor;
    // Paints the marker into the rectangle (logical pixels); the painter's
    // state is restored afterwards. A marker on its own is painted once into
    // a picture, which is drawn until the markers are set again.
    std::function<void(QPainter&, const QRectF&)> paint;
    std::function<void()> onTap;
    // How far the painting may reach beyond the rectangle (a pointer under a label);
    // taps count only inside the rectangle.
    QMarginsF overflow;
};

// How clusters look: painted once per count and pixel ratio, then reused.
struct ClusterStyle {
    QSizeF size{30, 30};
    std::function<void(QPainter&, const QRectF&, int count)> paint;
};

// The default look of a cluster: a dark disc with the count in white.
ClusterStyle defaultClusterStyle();

// Where the marker is drawn with its anchor at the spot; taps count inside it.
inline QRectF markerRect(const MapMarker& marker, const QPointF& at) {
    return QRectF(at - marker.anchor, marker.size);
}

}  // namespace tavri::map
