/*
 * Groups the markers for one zoom at a time and answers taps, keyboard stops and painting from
 * that grouping. The cluster list is filled on demand by ensureClusters, which hit testing, stops,
 * cluster taps and painting call first, because a cluster index means something only at the zoom
 * it was built for. Clusters and the open ring hold indexes into the marker list, so replacing the
 * markers puts both out of use. Hit testing walks the clusters backwards against the paint order,
 * and the ring, painted last, is searched first.
 */
#include "tavri_map_view/marker_layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFont>
#include <QPainter>
#include <QPen>

#include "tavri_map_view/device_pixels.h"

namespace tavri::map {

ClusterStyle defaultClusterStyle() {
    ClusterStyle style;
    style.paint = [](QPainter& painter, const QRectF& rect, int count) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x20, 0x20, 0x20));
        painter.drawEllipse(rect);
        painter.setPen(Qt::white);
        // The font is sized in pixels, as the balloon is, so the number keeps its proportion to
        // the ellipse whatever the font resolution of the screen.
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(rect, Qt::AlignCenter, QString::number(count));
    };
    return style;
}

MarkerLayer::MarkerLayer() : clusterStyle_(defaultClusterStyle()) {}

// The old clusters stay in clusters_ but count as out of date once the zoom is reset, and the next
// ensureClusters replaces them. The ring must go at once, since its members index the list just
// replaced.
void MarkerLayer::setMarkers(std::vector<MapMarker> markers) {
    markers_ = std::move(markers);
    pictures_.forgetMarkers();
    clusteredAtZoom_.reset();
    ring_ = {};
}

void MarkerLayer::setClusterRadius(double radius) {
    clusterRadius_ = radius;
    // Without this the next call at an unchanged zoom would return the groups made with the old
    // radius.
    clusteredAtZoom_.reset();
}

// Grouping depends on the radius and not on the style, so the clusters stay valid and only their
// pictures go.
void MarkerLayer::setClusterStyle(ClusterStyle style) {
    clusterStyle_ = std::move(style);
    pictures_.forgetClusters();
}

const std::vector<PointCluster>& MarkerLayer::clusters(double zoom) {
    ensureClusters(zoom);
    return clusters_;
}

void MarkerLayer::ensureClusters(double zoom) {
    // The zoom is compared exactly: panning at one zoom reuses the list, while the smallest change
    // of zoom groups all the markers again.
    if (clusteredAtZoom_ && *clusteredAtZoom_ == zoom)
        return;
    std::vector<QPointF> points;
    points.reserve(markers_.size());
    for (const MapMarker& marker : markers_) {
        // Longitudes are wrapped first, so that one place given a full turn apart, such as 10 and
        // 370 degrees, can fall into one cluster.
        const GeoPoint point{marker.point.latitude,
                             WebMercator::wrapLongitude(marker.point.longitude)};
        points.push_back(WebMercator::toWorld(point, zoom));
    }
    clusters_ = clusterPoints(points, clusterRadius_);
    clusteredAtZoom_ = zoom;
}

// `at` is the middle of the balloon: a size of 40 by 30 at (100, 100) gives a box from (80, 85) to
// (120, 115).
QRectF MarkerLayer::clusterRect(const QPointF& at) const {
    const QSizeF size = clusterStyle_.size;
    return QRectF(at - QPointF(size.width(), size.height()) / 2.0, size);
}

// Ring -------------------------------------------------------------------------

std::vector<QPointF> MarkerLayer::ringSpots(const Viewport& view) const {
    // The largest diagonal is used because two boxes of that size with their centres a diagonal
    // apart cannot overlap, whichever way they lie. Markers of 30 by 40 give 50, and 54 with the
    // gap.
    double diagonal = 0.0;
    for (int member : ring_.members) {
        const QSizeF size = markers_[member].size;
        diagonal = std::max(diagonal, std::hypot(size.width(), size.height()));
    }
    // The ring keeps its centre as a geographic point, so the spots are worked out anew for each
    // view and move with the map.
    return ringPositions(int(ring_.members.size()), view.screenPoint(ring_.centre), diagonal + 4.0);
}

bool MarkerLayer::closeRing() {
    if (ring_.members.empty())
        return false;
    ring_ = {};
    return true;
}

// Taps -------------------------------------------------------------------------

MarkerHit MarkerLayer::hitAt(const QPointF& spot, const Viewport& view) {
    if (!ring_.members.empty()) {
        const auto spots = ringSpots(view);
        // The last marker painted lies on top, so it is tried first.
        for (int i = int(spots.size()) - 1; i >= 0; --i) {
            if (markerRect(markers_[ring_.members[i]], spots[i]).contains(spot))
                return {MarkerHit::Kind::marker, ring_.members[i]};
        }
    }
    ensureClusters(view.zoom());
    const QPointF origin = view.worldOrigin();
    const std::set<int> inRing = ringSet();
    for (int i = int(clusters_.size()) - 1; i >= 0; --i) {
        const auto drawn = clusterDrawn(i, origin, inRing);
        if (!drawn)
            continue;
        for (double shift : view.worldCopies(drawn->second)) {
            if (drawn->second.translated(shift, 0).contains(spot))
                return drawn->first;
        }
    }
    return {};
}

std::optional<std::pair<MarkerHit, QRectF>> MarkerLayer::clusterDrawn(
    int i, const QPointF& origin, const std::set<int>& inRing) const {
    const PointCluster& cluster = clusters_[i];
    // tapCluster puts all the members of one cluster into the ring, so at that zoom the first
    // member speaks for the rest.
    if (inRing.count(cluster.members.front()))
        return std::nullopt;
    // Adding the origin turns world pixels into a place on the widget. The other copies of the
    // world are left to the caller, which shifts the box sideways.
    const QPointF at = cluster.centre + origin;
    if (cluster.members.size() == 1) {
        const int marker = cluster.members.front();
        return std::pair{MarkerHit{MarkerHit::Kind::marker, marker},
                         markerRect(markers_[marker], at)};
    }
    return std::pair{MarkerHit{MarkerHit::Kind::cluster, i}, clusterRect(at)};
}

MarkerTap MarkerLayer::tapAt(const QPointF& spot, const Viewport& view, double maxZoom) {
    return activate(hitAt(spot, view), view, maxZoom);
}

MarkerTap MarkerLayer::activate(const MarkerHit& hit, const Viewport& view, double maxZoom) {
    switch (hit.kind) {
        case MarkerHit::Kind::marker: {
            // A hit can outlive the marker list it was taken from, so its index is checked before
            // use.
            if (hit.index < 0 || hit.index >= int(markers_.size()))
                return {};
            // Copied: the callback may replace the markers.
            const auto onTap = markers_[hit.index].onTap;
            if (onTap)
                onTap();
            // The callback may have changed the layer, so nothing of it is read after the call.
            return {};
        }
        case MarkerHit::Kind::none:
            // A tap beside everything asks for a repaint only if it closed a ring.
            return {closeRing(), {}};
        case MarkerHit::Kind::cluster:
            break;
    }
    return tapCluster(hit.index, view.zoom(), maxZoom);
}

// Groups the cluster's own members again at the largest zoom. Several groups mean that zooming in
// parts them, so their points go back to the view to be fitted; a single group opens the ring. Two
// markers 10 pixels apart at zoom 10 are 10 * 256 = 2560 apart at zoom 18, far beyond a radius of
// 50, and are fitted, while two on the same spot open a ring.
MarkerTap MarkerLayer::tapCluster(int index, double zoom, double maxZoom) {
    ensureClusters(zoom);
    if (index < 0 || index >= int(clusters_.size()))
        return {};
    const std::vector<int> members = clusters_[index].members;
    std::vector<GeoPoint> points;
    std::vector<QPointF> atMaxZoom;
    for (int member : members) {
        points.push_back(markers_[member].point);
        atMaxZoom.push_back(WebMercator::toWorld(markers_[member].point, maxZoom));
    }
    if (clusterPoints(atMaxZoom, clusterRadius_).size() > 1)
        return {false, std::move(points)};
    // They never part, however far in: lay them out around the cluster.
    ring_ = {members, WebMercator::fromWorld(clusters_[index].centre, zoom)};
    return {true, {}};
}

// Keyboard stops ------------------------------------------------------------------

std::vector<MarkerStop> MarkerLayer::stops(const Viewport& view) {
    std::vector<MarkerStop> out;
    ensureClusters(view.zoom());
    const QRectF shown(QPointF(0, 0), view.size());
    const QPointF origin = view.worldOrigin();
    const std::set<int> inRing = ringSet();
    for (int i = 0; i < int(clusters_.size()); ++i) {
        const auto drawn = clusterDrawn(i, origin, inRing);
        if (!drawn)
            continue;
        // The copy of the world that shows it, the westernmost where several do.
        for (double shift : view.worldCopies(drawn->second)) {
            const QRectF placed = drawn->second.translated(shift, 0);
            if (placed.intersects(shown)) {
                out.push_back({drawn->first, placed, clusters_[i].members});
                break;
            }
        }
    }
    // The ring's markers are separate stops, each with itself as the only member; the loop above
    // skipped the cluster they came from.
    if (!ring_.members.empty()) {
        const auto spots = ringSpots(view);
        for (std::size_t i = 0; i < spots.size(); ++i) {
            const int member = ring_.members[i];
            const QRectF box = markerRect(markers_[member], spots[i]);
            if (box.intersects(shown))
                out.push_back({{MarkerHit::Kind::marker, member}, box, {member}});
        }
    }
    // Rows as the eye reads them: balloons a few pixels apart in height share one.
    constexpr double kRow = 8.0;
    // Fixed bands keep this a consistent ordering, which a test of how close two centres are would
    // not be. Centres at heights 17 and 23 both fall in band 2 and go by x, while 25 falls in band
    // 3. Stops that compare equal keep the order they were added in.
    std::stable_sort(out.begin(), out.end(), [](const MarkerStop& a, const MarkerStop& b) {
        const double rowA = std::floor(a.box.center().y() / kRow);
        const double rowB = std::floor(b.box.center().y() / kRow);
        return rowA != rowB ? rowA < rowB : a.box.center().x() < b.box.center().x();
    });
    return out;
}

// Painting ---------------------------------------------------------------------

void MarkerLayer::paint(QPainter& painter, const Viewport& view, double pixelRatio) {
    if (markers_.empty())
        return;
    ensureClusters(view.zoom());
    // The frame must start before the first picture is asked for, and the sweep must follow the
    // last: pictures used in between carry the new frame number, and the sweep drops marker
    // pictures with an older one.
    pictures_.startFrame();
    const std::set<int> inRing = ringSet();
    for (const PointCluster& cluster : clusters_) {
        if (!inRing.count(cluster.members.front()))
            paintCluster(painter, view, cluster, pixelRatio);
    }
    pictures_.dropUndrawnMarkers();
    if (!ring_.members.empty())
        paintRing(painter, view);
}

void MarkerLayer::paintCluster(QPainter& painter, const Viewport& view, const PointCluster& cluster,
                               double pixelRatio) {
    const QPointF at = cluster.centre + view.worldOrigin();
    const int first = cluster.members.front();
    const bool lone = cluster.members.size() == 1;
    // A lone marker with no paint function shows nothing, yet hitAt and stops still find it.
    if (lone && !markers_[first].paint)
        return;
    // The overflow is what a marker paints outside its own rectangle. The cached picture covers
    // the same widened area, so its top left corner belongs at the top left of this box.
    const QRectF box =
        lone ? markerRect(markers_[first], at) + markers_[first].overflow : clusterRect(at);
    // Out of view, no picture is made for it.
    const std::vector<double> shifts = view.worldCopies(box);
    if (shifts.empty())
        return;
    // Painting a label is slow: its picture is copied, and on whole device pixels it is
    // not resampled.
    const QImage& picture =
        lone ? pictures_.marker(first, markers_[first], pixelRatio)
             : pictures_.cluster(int(cluster.members.size()), pixelRatio, clusterStyle_);
    for (double shift : shifts)
        painter.drawImage(
            QPointF(snapped(box.left() + shift, pixelRatio), snapped(box.top(), pixelRatio)),
            picture);
}

// The ring's markers are painted as they are, with spokes to the cluster's place.
void MarkerLayer::paintRing(QPainter& painter, const Viewport& view) const {
    const QPointF centre = view.screenPoint(ring_.centre);
    const auto spots = ringSpots(view);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 1.5));
    // The spokes go down before the markers, so no line crosses a marker's face.
    for (const QPointF& spot : spots)
        painter.drawLine(centre, spot);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawEllipse(centre, 4, 4);
    painter.restore();
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const MapMarker& marker = markers_[ring_.members[i]];
        if (!marker.paint)
            continue;
        // Whatever the marker's paint function changes on the painter is undone before the next
        // marker.
        painter.save();
        marker.paint(painter, markerRect(marker, spots[i]));
        painter.restore();
    }
}

}  // namespace tavri::map
