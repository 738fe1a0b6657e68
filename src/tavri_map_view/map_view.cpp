/*
 * Ties the camera, tile layer, marker layer and gestures into one widget. Input goes to the
 * gestures, which call back into the view; the resulting camera changes pass through moveTo and
 * cameraMoved, which request tiles, schedule a repaint and emit the signal. Painting builds a
 * Viewport from the current camera and hands it to the layers in turn. keyMarker_ holds the
 * keyboard's place as a marker index, and is empty while the walk stands on the map itself.
 */
#include "tavri_map_view/map_view.h"

#include <algorithm>
#include <cmath>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "tavri_map_view/attribution.h"

namespace tavri::map {

namespace {

const QColor kBackground(0xf2, 0xef, 0xe9);

// Device pixels per logical pixel. A widget rendered into an image of a higher pixel ratio
// (QWidget::render) is painted through a scaled transform while its device still reports
// the screen's ratio: only the transform tells.
double devicePixelScale(const QPainter& painter) {
    const QTransform transform = painter.deviceTransform();
    const double reported = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The length of the transformed x axis stays right under rotation as well. Taking the larger
    // value covers both cases: a device reporting 1 painted through a doubled transform gives 2.
    return std::max(reported, std::hypot(transform.m11(), transform.m12()));
}

}  // namespace

MapView::MapView(const MapTileSettings& settings, QWidget* parent)
    : MapView(TileLoaderOptions::fromSettings(settings),
              QString::fromStdString(settings.attribution), parent) {}

MapView::MapView(TileLoaderOptions loaderOptions, QString attribution, QWidget* parent)
    : QWidget(parent),
      tileLayer_(std::move(loaderOptions)),
      attribution_(std::move(attribution)),
      gestures_(*this, *this) {
    setFocusPolicy(Qt::StrongFocus);
    // paintFrame fills the whole rectangle, so Qt need not erase it first. setClipShape turns this
    // off for shaped views.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
    // An arriving tile only schedules a repaint; update() merges several arrivals into one paint.
    connect(&tileLayer_.loader(), &TileLoader::tileArrived, this, qOverload<>(&QWidget::update));
    connect(&tileLayer_.loader(), &TileLoader::tilesSettled, this, &MapView::tilesSettled);
}

MapView::~MapView() = default;

// Camera -------------------------------------------------------------------

void MapView::setCentre(const GeoPoint& centre) {
    moveTo(centre, zoom());
}

void MapView::setZoom(double zoom) {
    moveTo(centre(), zoom);
}

void MapView::moveTo(const GeoPoint& point, double zoom) {
    // The camera moves first, so cameraMoved already sees the new viewport. It runs even when the
    // position ends up the same.
    cameraMoved(camera_.moveTo(point, zoom));
}

void MapView::fitPoints(const std::vector<GeoPoint>& points, double maxZoom, double padding) {
    // Without points the bounds in fitting would stay infinite.
    if (points.empty())
        return;
    const CameraTarget target = MapCamera::fitting(points, maxZoom, padding, QSizeF(size()));
    moveTo(target.centre, target.zoom);
}

void MapView::setZoomLimits(double minZoom, double maxZoom) {
    camera_.setZoomLimits(minZoom, maxZoom);
    // Moving to the same place applies the new limits: at zoom 12, a maximum of 10 brings the view
    // to 10.
    moveTo(centre(), zoom());
}

int MapView::tileZoom() const {
    return camera_.tileZoom();
}

QPointF MapView::screenPoint(const GeoPoint& point) const {
    return viewport().screenPoint(point);
}

GeoPoint MapView::geoPointAt(const QPointF& spot) const {
    return viewport().geoPointAt(spot);
}

void MapView::cameraMoved(bool zoomChanged) {
    // The ring was laid out for the zoom it opened at.
    if (zoomChanged)
        markerLayer_.closeRing();
    // Panning reaches this too, with the ring left open.
    tileLayer_.want(viewport());
    update();
    // Emitted last, once the ring, the tiles and the repaint are dealt with, because a listener
    // may move the camera again and re-enter this method.
    emit cameraChanged();
}

void MapView::zoomAround(const QPointF& spot, double zoom) {
    const CameraTarget target = camera_.zoomedAround(spot, zoom, QSizeF(size()));
    moveTo(target.centre, target.zoom);
}

void MapView::panBy(const QPointF& delta) {
    const CameraTarget target = camera_.pannedBy(delta);
    moveTo(target.centre, target.zoom);
}

// Tiles ----------------------------------------------------------------------

bool MapView::areTilesSettled() {
    return tileLayer_.settled(viewport());
}

// Markers and clusters ---------------------------------------------------------

void MapView::setMarkers(std::vector<MapMarker> markers) {
    // keyMarker_ is an index, so after the swap it means whatever marker now has that number. With
    // four markers left, index 4 is out of range and the walk returns to the map.
    markerLayer_.setMarkers(std::move(markers));
    // A marker's callback that sets the markers anew (a selection redrawn) keeps the walk
    // where it was.
    if (keyMarker_ && *keyMarker_ >= int(markerLayer_.markers().size()))
        keyMarker_.reset();
    update();
}

void MapView::setClusterRadius(double radius) {
    markerLayer_.setClusterRadius(radius);
    update();
}

void MapView::setClusterStyle(ClusterStyle style) {
    markerLayer_.setClusterStyle(std::move(style));
    update();
}

const std::vector<PointCluster>& MapView::clusters() {
    return markerLayer_.clusters(zoom());
}

std::vector<QPointF> MapView::ringSpots() const {
    return markerLayer_.ringSpots(viewport());
}

void MapView::tapAt(const QPointF& spot) {
    apply(markerLayer_.tapAt(spot, viewport(), maxZoom()));
}

// Fitting repaints by way of cameraMoved, so only the other branch asks for an update. The cluster
// radius serves as the padding around the fitted points.
void MapView::apply(const MarkerTap& tap) {
    // Nothing of the view is touched after a marker's callback: it may replace the markers.
    if (!tap.fit.empty())
        fitPoints(tap.fit, maxZoom(), markerLayer_.clusterRadius());
    else if (tap.repaint)
        update();
}

// The keyboard's walk ------------------------------------------------------------

std::vector<MarkerStop> MapView::stops() {
    return markerLayer_.stops(viewport());
}

// Looks the marker up by membership because stops are worked out anew for the current viewport:
// marker 3 may be a stop of its own at one zoom and part of a cluster at another. Empty when the
// walk is on the map or its marker is in none of the stops.
std::optional<MarkerStop> MapView::currentStop() {
    if (!keyMarker_)
        return std::nullopt;
    for (MarkerStop& stop : stops()) {
        // The list is a temporary of this loop, so the stop can be moved out of it instead of
        // copied.
        if (std::find(stop.members.begin(), stop.members.end(), *keyMarker_) != stop.members.end())
            return std::move(stop);
    }
    return std::nullopt;
}

// Tells focusNextPrevChild whether the step stayed inside the view; false lets the focus go to
// another widget.
bool MapView::stepStop(bool forward) {
    const std::vector<MarkerStop> all = stops();
    // -1 stands for the map itself, before the first stop.
    int at = -1;
    if (keyMarker_) {
        for (int i = 0; i < int(all.size()); ++i) {
            const auto& members = all[i].members;
            if (std::find(members.begin(), members.end(), *keyMarker_) != members.end())
                at = i;
        }
    }
    // A marker scrolled out of view leaves the walk at the map.
    const int next = at < 0 ? (forward ? 0 : -2) : at + (forward ? 1 : -1);
    // Scheduled ahead of the branches, since the focus ring changes whether the walk goes on or
    // ends.
    update();
    // With three stops, going back from stop 0 gives -1: the walk is on the map and the focus
    // stays. Going back from the map gives -2 and forward from stop 2 gives 3; both reset the walk
    // and return false. Without stops, forward gives 0 and leaves at once.
    if (next < 0 || next >= int(all.size())) {
        keyMarker_.reset();
        return next == -1;
    }
    // One member stands for the whole stop, so when a cluster splits the walk goes on from the
    // stop holding that marker.
    keyMarker_ = all[next].members.front();
    return true;
}

bool MapView::activateCurrentStop() {
    // Held by value, so it outlives a callback that replaces the markers during activation.
    const std::optional<MarkerStop> stop = currentStop();
    if (!stop)
        return false;
    apply(markerLayer_.activate(stop->hit, viewport(), maxZoom()));
    return true;
}

void MapView::setStopRingPainter(StopRingPainter painter) {
    stopRing_ = std::move(painter);
    update();
}

bool MapView::takesTapAt(const QPointF& spot) {
    // The gestures ask this on a double click, to choose between a second tap and a zoom.
    return markerLayer_.hitAt(spot, viewport()).kind != MarkerHit::Kind::none;
}

// Position and attribution -------------------------------------------------------

void MapView::setPosition(std::optional<MapPosition> position) {
    position_ = position;
    update();
}

void MapView::setAttribution(QString attribution) {
    attribution_ = std::move(attribution);
    update();
}

// Compositing --------------------------------------------------------------------

void MapView::setClipShape(ClipShape shape) {
    clipShape_ = std::move(shape);
    // A shaped view leaves its corners to what holds it.
    setAttribute(Qt::WA_OpaquePaintEvent, !clipShape_);
    // Drops the buffer, which frees its memory when the shape is removed; paintEvent allocates it
    // again when needed.
    frame_ = QImage();
    update();
}

// Paints back to front: background, tiles, position, markers, focus ring, attribution. Both the
// direct and the shaped path of paintEvent use it, so the painter must already work in logical
// pixels.
void MapView::paintFrame(QPainter& painter, double pixelRatio, const QPainterPath* outline) {
    const Viewport view = viewport();
    painter.fillRect(rect(), kBackground);
    tileLayer_.paint(painter, view, pixelRatio);
    if (position_)
        paintPosition(painter, view, *position_);
    markerLayer_.paint(painter, view, pixelRatio);
    if (hasFocus()) {
        // The box is found anew at each paint, so the ring follows its marker as the map moves.
        if (const std::optional<MarkerStop> stop = currentStop()) {
            // Keeps the pen, brush and hints set for the ring, also by a custom painter, from
            // reaching the attribution.
            painter.save();
            if (stopRing_) {
                stopRing_(painter, stop->box);
            } else {
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 2));
                painter.setBrush(Qt::NoBrush);
                // Leaves a gap around the stop: a box from 100 to 130 gets a frame from 97 to 133.
                painter.drawRect(stop->box.adjusted(-3, -3, 3, 3));
            }
            painter.restore();
        }
    }
    paintAttribution(painter, attribution_, width(), outline);
}

void MapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double pixelRatio = devicePixelScale(painter);
    if (!clipShape_) {
        paintFrame(painter, pixelRatio, nullptr);
        return;
    }
    // A painter's clip has hard, stepped edges: the frame is drawn apart and then filled
    // into the shape with antialiasing, as a texture in device pixels.
    const QPainterPath outline = clipShape_(QRectF(rect()));
    // Rounded to whole pixels: 301 logical pixels at a ratio of 1.5 are 451.5, so the image is 452
    // wide.
    const QSize pixels = (QSizeF(size()) * pixelRatio).toSize();
    // The image is kept between paints and replaced only when its size in device pixels changes.
    if (frame_.size() != pixels)
        frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends this painter before the image is used as a texture.
        QPainter framePainter(&frame_);
        framePainter.scale(pixelRatio, pixelRatio);
        paintFrame(framePainter, pixelRatio, &outline);
    }
    QBrush texture(frame_);
    // Undoes the frame's scale: an 800 pixel image at ratio 2 covers 400 logical pixels, and the
    // painter's own scaling brings it back to one image pixel per device pixel.
    texture.setTransform(QTransform::fromScale(1 / pixelRatio, 1 / pixelRatio));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, texture);
}

void MapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The camera stays put, but a new size brings other tiles into view. cameraChanged is not
    // emitted for this.
    tileLayer_.want(viewport());
}

void MapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asks again for the tiles that hideEvent gave up.
    tileLayer_.want(viewport());
}

// Nothing is in view while hidden: what is on its way is cancelled.
void MapView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    tileLayer_.wantNothing();
}

// Gestures -----------------------------------------------------------------------

void MapView::mousePressEvent(QMouseEvent* event) {
    // What the gestures decline goes to QWidget, whose default handler ignores it so that the
    // parent can have it. The other mouse handlers do the same.
    if (!gestures_.press(*event))
        QWidget::mousePressEvent(event);
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    if (!gestures_.move(*event))
        QWidget::mouseMoveEvent(event);
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
    if (!gestures_.release(*event))
        QWidget::mouseReleaseEvent(event);
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!gestures_.doubleClick(*event))
        QWidget::mouseDoubleClickEvent(event);
}

void MapView::wheelEvent(QWheelEvent* event) {
    gestures_.wheel(*event);
}

void MapView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With no current stop the key falls through to the gestures and then to QWidget, so a
            // dialog can still act on Enter.
            if (activateCurrentStop())
                return;
            break;
        case Qt::Key_Escape:
            // Escape is used up only if a ring was open; otherwise it travels on, for example to
            // close a dialog.
            if (markerLayer_.closeRing()) {
                update();
                return;
            }
            break;
        default:
            break;
    }
    if (!gestures_.key(*event))
        QWidget::keyPressEvent(event);
}

void MapView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Tab starts the walk at the map, Shift+Tab from the control after it at the last stop; a
    // click starts it afresh, and the focus handed back by the program keeps it.
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::MouseFocusReason:
            keyMarker_.reset();
            break;
        case Qt::BacktabFocusReason: {
            keyMarker_.reset();
            // Worked out after the reset, for the view as it is now. If there are no stops, the
            // walk simply begins at the map.
            const std::vector<MarkerStop> all = stops();
            if (!all.empty())
                keyMarker_ = all.back().members.front();
            break;
        }
        default:
            break;
    }
    update();
}

void MapView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The ring shows only with focus, so it must be painted away. keyMarker_ is kept, which lets
    // focus handed back by the program resume the walk.
    update();
}

bool MapView::focusNextPrevChild(bool next) {
    // Qt calls this for Tab and Shift+Tab, and also when a child passes the request up, hence the
    // focus check. Each step is used up here until stepStop reports that the walk has left the
    // view.
    if (hasFocus() && stepStop(next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

bool MapView::event(QEvent* event) {
    // Gesture events are offered here first because QWidget has no separate handler for them; the
    // rest, mouse and keys included, is dispatched by QWidget::event.
    return gestures_.gesture(*event) || QWidget::event(event);
}

}  // namespace tavri::map
