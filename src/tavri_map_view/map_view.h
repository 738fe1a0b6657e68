// The map widget: a camera over raster tiles (never rotated), gestures,
// painted markers merged into clusters, the device's position and the tile
// service's attribution.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include "tavri_map_view/clustering.h"
#include "tavri_map_view/tile_loader.h"
#include "tavri_map_view/tile_source.h"
#include "tavri_map_view/web_mercator.h"

class QGestureEvent;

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

struct MapPosition {
    GeoPoint point;
    double accuracyMetres = 0.0;

    bool operator==(const MapPosition&) const = default;
};

// How clusters look: painted once per count and pixel ratio, then reused.
struct ClusterStyle {
    QSizeF size{30, 30};
    std::function<void(QPainter&, const QRectF&, int count)> paint;
};

class MapView : public QWidget {
    Q_OBJECT

  public:
    static constexpr double minZoomLimit = 0.0;
    static constexpr double maxZoomLimit = 18.0;
    static constexpr double defaultClusterRadius = 50.0;

    // Tiles, cache and attribution as the settings give them.
    explicit MapView(const MapTileSettings& settings, QWidget* parent = nullptr);
    MapView(TileLoaderOptions loaderOptions, QString attribution, QWidget* parent = nullptr);
    ~MapView() override;

    // Camera.
    GeoPoint centre() const { return centre_; }
    double zoom() const { return zoom_; }
    void setCentre(const GeoPoint& centre);
    void setZoom(double zoom);
    void moveTo(const GeoPoint& point, double zoom);
    // Shows every point, `padding` logical pixels inside the edges, at no
    // more than maxZoom; one point is centred at maxZoom.
    void fitPoints(const std::vector<GeoPoint>& points, double maxZoom, double padding);
    // Within 0 .. 18.
    void setZoomLimits(double minZoom, double maxZoom);
    double minZoom() const { return minZoom_; }
    double maxZoom() const { return maxZoom_; }

    // Markers, clustered within the radius at the current zoom.
    void setMarkers(std::vector<MapMarker> markers);
    const std::vector<MapMarker>& markers() const { return markers_; }
    void setClusterRadius(double radius);
    // Also drops the cluster pictures painted so far (after a change of colours).
    void setClusterStyle(ClusterStyle style);
    const ClusterStyle& clusterStyle() const { return clusterStyle_; }
    // The clusters at the current zoom (a lone marker is a cluster of one).
    const std::vector<PointCluster>& clusters();
    // The markers of an opened ring, when one is open.
    const std::vector<int>& ringMembers() const { return ring_.members; }
    // Where the ring's markers sit, in the order of ringMembers().
    std::vector<QPointF> ringSpots() const;

    // The device's position: a dot with its accuracy circle; the camera
    // never follows it.
    void setPosition(std::optional<MapPosition> position);
    void setAttribution(QString attribution);

    // The outline the view is drawn inside, for a view that sits in a shaped holder (such as
    // a rounded card): given the view's rectangle, it gives the shape to fill. None paints
    // the whole rectangle.
    using ClipShape = std::function<QPainterPath(const QRectF&)>;
    void setClipShape(ClipShape shape);

    // Where a point is on the widget, in the copy of the world nearest the
    // view's centre, and which point is under a spot.
    QPointF screenPoint(const GeoPoint& point) const;
    GeoPoint geoPointAt(const QPointF& spot) const;
    // What a tap at the spot does: runs the tapped marker's callback, opens
    // or fits a cluster, or closes an open ring.
    void tapAt(const QPointF& spot);

    // No visible tile is on its way.
    bool areTilesSettled();
    TileLoader& tileLoader() { return *loader_; }
    // The tile zoom level drawn at the current zoom.
    int tileZoom() const;

    QSize sizeHint() const override { return {640, 480}; }

  signals:
    void cameraChanged();
    // No visible tile is in flight any more.
    void tilesSettled();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct Ring {
        std::vector<int> members;
        GeoPoint centre;
    };
    // What is drawn at a spot, topmost first.
    struct Hit {
        enum class Kind { none, marker, cluster } kind = Kind::none;
        int index = -1;
    };

    QPointF centreWorld() const;
    void cameraMoved(bool zoomChanged);
    void zoomAround(const QPointF& spot, double zoom);
    void panBy(const QPointF& delta);
    void updateWantedTiles();
    void ensureClusters();
    Hit hitAt(const QPointF& spot);
    QRectF markerRect(const MapMarker& marker, const QPointF& at) const;
    QRectF clusterRect(const QPointF& at) const;
    // The horizontal shifts, whole worlds apart, that bring the box into view:
    // at low zoom one place shows in several copies of the world.
    std::vector<double> worldCopies(const QRectF& box) const;
    // `outline`: the clip shape of this paint, when there is one.
    void paintFrame(QPainter& painter, double pixelRatio, const QPainterPath* outline);
    void paintTiles(QPainter& painter, double pixelRatio);
    void paintPosition(QPainter& painter);
    void paintMarkers(QPainter& painter, double pixelRatio);
    void paintAttribution(QPainter& painter, const QPainterPath* outline);
    const QImage& clusterImage(int count, double pixelRatio);
    const QImage& markerImage(int index, double pixelRatio);
    void handleGesture(QGestureEvent* event);

    std::unique_ptr<TileLoader> loader_;
    // The size the wanted tiles were worked out for.
    QSize wantedSize_;
    GeoPoint centre_{0.0, 0.0};
    double zoom_ = 3.0;
    double minZoom_ = minZoomLimit;
    double maxZoom_ = maxZoomLimit;

    std::vector<MapMarker> markers_;
    double clusterRadius_ = defaultClusterRadius;
    ClusterStyle clusterStyle_;
    std::vector<PointCluster> clusters_;
    std::optional<double> clusteredAtZoom_;
    QHash<qint64, QImage> clusterImages_;
    // Pictures of the lone markers drawn in the last frame; the others are dropped, so
    // the pictures kept are bounded by what the view shows.
    struct MarkerPicture {
        QImage image;
        quint64 frame = 0;
    };
    QHash<int, MarkerPicture> markerImages_;
    quint64 markerFrame_ = 0;
    Ring ring_;

    std::optional<MapPosition> position_;
    QString attribution_;
    ClipShape clipShape_;
    // The frame drawn apart when the view is clipped to a shape.
    QImage frame_;

    QPointF pressSpot_;
    QPointF lastSpot_;
    bool pressed_ = false;
    bool dragging_ = false;
};

// The default look of a cluster: a dark disc with the count in white.
ClusterStyle defaultClusterStyle();

}  // namespace tavri::map
