// The map's camera: where it looks and how close, within its zoom limits, and
// what it shows in a view of a given size. The camera is never rotated.
#pragma once

#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "tavri_map_view/web_mercator.h"

namespace tavri::map {

inline constexpr double kMinZoomLimit = 0.0;
inline constexpr double kMaxZoomLimit = 18.0;

// The tile zoom level drawn at a (fractional) zoom.
int tileZoomAt(double zoom);

// Where the camera is to go.
struct CameraTarget {
    GeoPoint centre;
    double zoom = 0.0;
};

// The camera over a view of a given size, as it stands now: where places land
// on the screen and which place is under a spot.
class Viewport {
  public:
    Viewport(const GeoPoint& centre, double zoom, const QSizeF& size)
        : centre_(centre), zoom_(zoom), size_(size) {}

    const GeoPoint& centre() const { return centre_; }
    double zoom() const { return zoom_; }
    int tileZoom() const { return tileZoomAt(zoom_); }
    const QSizeF& size() const { return size_; }
    double width() const { return size_.width(); }
    double height() const { return size_.height(); }

    QPointF centreWorld() const;
    // Where the top-left corner of the world the places are laid out in sits on the screen.
    QPointF worldOrigin() const;
    // In the copy of the world nearest the view's centre.
    QPointF screenPoint(const GeoPoint& point) const;
    GeoPoint geoPointAt(const QPointF& spot) const;
    // The horizontal shifts, whole worlds apart, that bring the box into view:
    // at low zoom one place shows in several copies of the world.
    std::vector<double> worldCopies(const QRectF& box) const;

  private:
    QPointF halfSize() const { return QPointF(size_.width(), size_.height()) / 2.0; }

    GeoPoint centre_;
    double zoom_;
    QSizeF size_;
};

class MapCamera {
  public:
    GeoPoint centre() const { return centre_; }
    double zoom() const { return zoom_; }
    double minZoom() const { return minZoom_; }
    double maxZoom() const { return maxZoom_; }
    int tileZoom() const { return tileZoomAt(zoom_); }
    Viewport viewport(const QSizeF& size) const { return {centre_, zoom_, size}; }

    // The zoom is kept within the limits; true when it changed.
    bool moveTo(const GeoPoint& point, double zoom);
    // Within 0 .. 18; the camera is not moved into them here.
    void setZoomLimits(double minZoom, double maxZoom);

    // The place under the spot stays under it.
    CameraTarget zoomedAround(const QPointF& spot, double zoom, const QSizeF& size) const;
    // The map follows the pointer: what was under one spot comes under the other.
    CameraTarget pannedBy(const QPointF& delta) const;
    // Every point in view, `padding` logical pixels inside the edges, at no more
    // than maxZoom; one point is centred at maxZoom. The points are not empty.
    static CameraTarget fitting(const std::vector<GeoPoint>& points, double maxZoom, double padding,
                                const QSizeF& size);

  private:
    GeoPoint centre_{0.0, 0.0};
    double zoom_ = 3.0;
    double minZoom_ = kMinZoomLimit;
    double maxZoom_ = kMaxZoomLimit;
};

}  // namespace tavri::map
