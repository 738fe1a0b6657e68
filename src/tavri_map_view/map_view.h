// The map widget: a camera over raster tiles (never rotated), gestures,
// painted markers merged into clusters, the device's position and the tile
// service's attribution. Each has a file of its own; the view holds them
// together and draws them into one frame, cut to its outline when it has one.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include "tavri_map_view/clustering.h"
#include "tavri_map_view/map_camera.h"
#include "tavri_map_view/map_gestures.h"
#include "tavri_map_view/map_marker.h"
#include "tavri_map_view/marker_layer.h"
#include "tavri_map_view/position_layer.h"
#include "tavri_map_view/tile_layer.h"
#include "tavri_map_view/tile_loader.h"
#include "tavri_map_view/tile_source.h"
#include "tavri_map_view/web_mercator.h"

namespace tavri::map {

class MapView : public QWidget, private GestureTarget {
    Q_OBJECT

  public:
    static constexpr double minZoomLimit = kMinZoomLimit;
    static constexpr double maxZoomLimit = kMaxZoomLimit;
    static constexpr double defaultClusterRadius = kDefaultClusterRadius;

    // Tiles, cache and attribution as the settings give them.
    explicit MapView(const MapTileSettings& settings, QWidget* parent = nullptr);
    MapView(TileLoaderOptions loaderOptions, QString attribution, QWidget* parent = nullptr);
    ~MapView() override;

    // Camera.
    GeoPoint centre() const { return camera_.centre(); }
    double zoom() const { return camera_.zoom(); }
    void setCentre(const GeoPoint& centre);
    void setZoom(double zoom);
    void moveTo(const GeoPoint& point, double zoom);
    // Shows every point, `padding` logical pixels inside the edges, at no
    // more than maxZoom; one point is centred at maxZoom.
    void fitPoints(const std::vector<GeoPoint>& points, double maxZoom, double padding);
    // Within 0 .. 18.
    void setZoomLimits(double minZoom, double maxZoom);
    double minZoom() const { return camera_.minZoom(); }
    double maxZoom() const { return camera_.maxZoom(); }

    // Markers, clustered within the radius at the current zoom.
    void setMarkers(std::vector<MapMarker> markers);
    const std::vector<MapMarker>& markers() const { return markerLayer_.markers(); }
    void setClusterRadius(double radius);
    // Also drops the cluster pictures painted so far (after a change of colours).
    void setClusterStyle(ClusterStyle style);
    const ClusterStyle& clusterStyle() const { return markerLayer_.clusterStyle(); }
    // The clusters at the current zoom (a lone marker is a cluster of one).
    const std::vector<PointCluster>& clusters();
    // The markers of an opened ring, when one is open.
    const std::vector<int>& ringMembers() const { return markerLayer_.ringMembers(); }
    // Where the ring's markers sit, in the order of ringMembers().
    std::vector<QPointF> ringSpots() const;

    // The keyboard's walk over the markers: Tab and Shift+Tab step through the stops in view,
    // the map itself standing before the first, and leave the map past either end; Enter or
    // Space taps the current stop, as a tap on it would; Escape closes an open ring.
    std::vector<MarkerStop> stops();
    // The stop that holds the walk's marker, while it is in view.
    std::optional<MarkerStop> currentStop();
    // One step of the walk; false when it leaves the map, which starts the next walk at the
    // map again.
    bool stepStop(bool forward);
    // False when no stop is current.
    bool activateCurrentStop();
    // Rings the current stop while the view has the focus; a dark outline unless set.
    using StopRingPainter = std::function<void(QPainter&, const QRectF& box)>;
    void setStopRingPainter(StopRingPainter painter);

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
    TileLoader& tileLoader() { return tileLayer_.loader(); }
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
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

  private:
    Viewport viewport() const { return camera_.viewport(QSizeF(size())); }
    void cameraMoved(bool zoomChanged);
    void apply(const MarkerTap& tap);
    // `outline`: the clip shape of this paint, when there is one.
    void paintFrame(QPainter& painter, double pixelRatio, const QPainterPath* outline);

    // What the gestures do.
    double currentZoom() const override { return zoom(); }
    void panBy(const QPointF& delta) override;
    void zoomAround(const QPointF& spot, double zoom) override;
    void zoomTo(double zoom) override { setZoom(zoom); }
    void tapOn(const QPointF& spot) override { tapAt(spot); }
    bool takesTapAt(const QPointF& spot) override;

    MapCamera camera_;
    TileLayer tileLayer_;
    MarkerLayer markerLayer_;
    std::optional<MapPosition> position_;
    QString attribution_;
    ClipShape clipShape_;
    // The marker the keyboard's walk is on: the stop that holds it is current.
    std::optional<int> keyMarker_;
    StopRingPainter stopRing_;
    // The frame drawn apart when the view is clipped to a shape.
    QImage frame_;
    MapGestures gestures_;
};

}  // namespace tavri::map
