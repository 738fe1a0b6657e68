// The map's markers: merged into clusters within a radius at the camera's
// zoom, drawn in every copy of the world in view, found under a tap, and the
// ring a cluster opens into when its markers never part.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QPointF>

#include "tavri_map_view/clustering.h"
#include "tavri_map_view/map_camera.h"
#include "tavri_map_view/map_marker.h"
#include "tavri_map_view/marker_pictures.h"

class QPainter;

namespace tavri::map {

inline constexpr double kDefaultClusterRadius = 50.0;

// What is drawn at a spot, the topmost.
struct MarkerHit {
    enum class Kind { none, marker, cluster } kind = Kind::none;
    // Into the markers, or into the clusters at the zoom of the hit.
    int index = -1;
};

// One stop of the keyboard's walk: a cluster in view (a lone marker is a cluster of one) or a
// marker of the open ring, where it is drawn and the markers it holds.
struct MarkerStop {
    MarkerHit hit;
    QRectF box;
    std::vector<int> members;
};

// What a tap asks of the view, besides what the layer did itself.
struct MarkerTap {
    bool repaint = false;
    // The members of a tapped cluster, which part further in: the view fits them.
    std::vector<GeoPoint> fit;
};

class MarkerLayer {
  public:
    MarkerLayer();

    // Also drops the pictures of the markers set before and closes the ring.
    void setMarkers(std::vector<MapMarker> markers);
    const std::vector<MapMarker>& markers() const { return markers_; }
    void setClusterRadius(double radius);
    double clusterRadius() const { return clusterRadius_; }
    // Also drops the cluster pictures painted so far.
    void setClusterStyle(ClusterStyle style);
    const ClusterStyle& clusterStyle() const { return clusterStyle_; }
    // A lone marker is a cluster of one.
    const std::vector<PointCluster>& clusters(double zoom);

    const std::vector<int>& ringMembers() const { return ring_.members; }
    // Where the ring's markers sit, in the order of ringMembers().
    std::vector<QPointF> ringSpots(const Viewport& view) const;
    // True when a ring was open.
    bool closeRing();

    MarkerHit hitAt(const QPointF& spot, const Viewport& view);
    // Runs the tapped marker's callback, opens a ring or asks for the cluster
    // to be fitted, or closes an open ring. `maxZoom`: the camera's.
    MarkerTap tapAt(const QPointF& spot, const Viewport& view, double maxZoom);
    // What a tap on that marker or cluster does, wherever it is drawn.
    MarkerTap activate(const MarkerHit& hit, const Viewport& view, double maxZoom);
    // What is in view, row by row from the top and left to right in a row: overlapping
    // balloons cannot all be reached by a tap, but each is a stop.
    std::vector<MarkerStop> stops(const Viewport& view);
    void paint(QPainter& painter, const Viewport& view, double pixelRatio);

  private:
    struct Ring {
        std::vector<int> members;
        GeoPoint centre;
    };

    void ensureClusters(double zoom);
    QRectF clusterRect(const QPointF& at) const;
    // What cluster `i` is and where it is drawn in the copy of the world at `origin`; none
    // while its markers stand in the ring.
    std::optional<std::pair<MarkerHit, QRectF>> clusterDrawn(int i, const QPointF& origin,
                                                             const std::set<int>& inRing) const;
    std::set<int> ringSet() const { return {ring_.members.begin(), ring_.members.end()}; }
    MarkerTap tapCluster(int index, double zoom, double maxZoom);
    void paintCluster(QPainter& painter, const Viewport& view, const PointCluster& cluster,
                      double pixelRatio);
    void paintRing(QPainter& painter, const Viewport& view) const;

    std::vector<MapMarker> markers_;
    double clusterRadius_ = kDefaultClusterRadius;
    ClusterStyle clusterStyle_;
    std::vector<PointCluster> clusters_;
    std::optional<double> clusteredAtZoom_;
    MarkerPictures pictures_;
    Ring ring_;
};

}  // namespace tavri::map
