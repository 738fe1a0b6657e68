/*
 * Converts between places, world pixels and screen spots, and works out where the camera should
 * go. Viewport answers for one fixed centre, zoom and size. In MapCamera only moveTo changes the
 * centre and zoom; the methods that return a CameraTarget just compute it, and the caller passes
 * it to moveTo, which applies the limits.
 */
#include "tavri_map_view/map_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavri::map {

int tileZoomAt(double zoom) {
    return static_cast<int>(std::clamp(std::round(zoom), kMinZoomLimit, kMaxZoomLimit));
}

QPointF Viewport::centreWorld() const {
    return WebMercator::toWorld(centre_, zoom_);
}

// Adding a world position to this gives its screen position, without the wrapping that screenPoint
// does.
QPointF Viewport::worldOrigin() const {
    return halfSize() - centreWorld();
}

QPointF Viewport::screenPoint(const GeoPoint& point) const {
    QPointF offset = WebMercator::toWorld(point, zoom_) - centreWorld();
    const double world = WebMercator::worldSize(zoom_);
    // Removes whole worlds until the offset is at most half a world: if a world is 1000 wide, 900
    // becomes -100.
    offset.rx() -= world * std::round(offset.x() / world);
    return offset + halfSize();
}

GeoPoint Viewport::geoPointAt(const QPointF& spot) const {
    const GeoPoint point = WebMercator::fromWorld(centreWorld() + spot - halfSize(), zoom_);
    return {point.latitude, WebMercator::wrapLongitude(point.longitude)};
}

std::vector<double> Viewport::worldCopies(const QRectF& box) const {
    const double world = WebMercator::worldSize(zoom_);
    std::vector<double> shifts;
    // The range may be one copy too wide at either end; the test in the loop drops those. With a
    // world of 256, a view of 600 and a box from 10 to 30, copies -1 to 3 are tried and 0, 256 and
    // 512 are kept.
    const auto first = static_cast<int64_t>(std::floor(-box.right() / world));
    const auto last = static_cast<int64_t>(std::ceil((width() - box.left()) / world));
    for (int64_t copy = first; copy <= last; ++copy) {
        const double shift = double(copy) * world;
        if (box.right() + shift > 0 && box.left() + shift < width())
            shifts.push_back(shift);
    }
    return shifts;
}

bool MapCamera::moveTo(const GeoPoint& point, double zoom) {
    const double clamped = std::clamp(zoom, minZoom_, maxZoom_);
    // Compared after clamping, so zooming further in at the limit counts as no change.
    const bool zoomChanged = clamped != zoom_;
    // The tiles repeat east and west, but the places are laid out around one world:
    // the centre stays in it however far the map is dragged.
    centre_ = {WebMercator::clampLatitude(point.latitude),
               WebMercator::wrapLongitude(point.longitude)};
    zoom_ = clamped;
    return zoomChanged;
}

void MapCamera::setZoomLimits(double minZoom, double maxZoom) {
    minZoom_ = std::clamp(minZoom, kMinZoomLimit, kMaxZoomLimit);
    // The upper limit is clamped against the new lower one, so the two can't cross: 10 and 5
    // become 10 and 10.
    maxZoom_ = std::clamp(maxZoom, minZoom_, kMaxZoomLimit);
}

CameraTarget MapCamera::zoomedAround(const QPointF& spot, double zoom, const QSizeF& size) const {
    // Clamped before the centre is computed; otherwise moveTo would cut the zoom later and the
    // place would slip from under the spot.
    const double clamped = std::clamp(zoom, minZoom_, maxZoom_);
    const GeoPoint under = viewport(size).geoPointAt(spot);
    const QPointF world = WebMercator::toWorld(under, clamped);
    const QPointF centre = world - (spot - QPointF(size.width(), size.height()) / 2.0);
    return {WebMercator::fromWorld(centre, clamped), clamped};
}

CameraTarget MapCamera::pannedBy(const QPointF& delta) const {
    return {WebMercator::fromWorld(WebMercator::toWorld(centre_, zoom_) - delta, zoom_), zoom_};
}

CameraTarget MapCamera::fitting(const std::vector<GeoPoint>& points, double maxZoom, double padding,
                                const QSizeF& size) {
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const GeoPoint& point : points) {
        const QPointF world = WebMercator::toWorld(point, 0);
        left = std::min(left, world.x());
        right = std::max(right, world.x());
        top = std::min(top, world.y());
        bottom = std::max(bottom, world.y());
    }
    const double width = std::max(1.0, size.width() - 2 * padding);
    const double height = std::max(1.0, size.height() - 2 * padding);
    double zoom = maxZoom;
    // The extent is measured at zoom 0 and doubles with each level: 2 units into 512 pixels gives
    // log2(256) = 8. An axis without extent sets no bound, and the tighter axis wins.
    if (right > left)
        zoom = std::min(zoom, std::log2(width / (right - left)));
    if (bottom > top)
        zoom = std::min(zoom, std::log2(height / (bottom - top)));
    return {WebMercator::fromWorld({(left + right) / 2, (top + bottom) / 2}, 0), zoom};
}

}  // namespace tavri::map
