#include "tavri_map_view/map_view.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QFont>
#include <QFontMetricsF>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QWheelEvent>

namespace tavri::map {

namespace {

const QColor kBackground(0xf2, 0xef, 0xe9);
const QColor kGridLine(0xd9, 0xd5, 0xcc);
// A press that moves less than this is a tap, not a drag.
constexpr double kTapSlop = 4.0;
// Ancestors further up than this are too blurred to be worth drawing.
constexpr int kMaxAncestorLevels = 8;

double snapped(double value, double pixelRatio) {
    return std::round(value * pixelRatio) / pixelRatio;
}

// Device pixels per logical pixel. A widget rendered into an image of a higher pixel ratio
// (QWidget::render) is painted through a scaled transform while its device still reports
// the screen's ratio: only the transform tells.
double devicePixelScale(const QPainter& painter) {
    const QTransform transform = painter.deviceTransform();
    const double reported = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return std::max(reported, std::hypot(transform.m11(), transform.m12()));
}

}  // namespace

ClusterStyle defaultClusterStyle() {
    ClusterStyle style;
    style.paint = [](QPainter& painter, const QRectF& rect, int count) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x20, 0x20, 0x20));
        painter.drawEllipse(rect);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(rect, Qt::AlignCenter, QString::number(count));
    };
    return style;
}

MapView::MapView(const MapTileSettings& settings, QWidget* parent)
    : MapView(TileLoaderOptions::fromSettings(settings),
              QString::fromStdString(settings.attribution), parent) {}

MapView::MapView(TileLoaderOptions loaderOptions, QString attribution, QWidget* parent)
    : QWidget(parent),
      loader_(std::make_unique<TileLoader>(std::move(loaderOptions))),
      clusterStyle_(defaultClusterStyle()),
      attribution_(std::move(attribution)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
    connect(loader_.get(), &TileLoader::tileArrived, this, qOverload<>(&QWidget::update));
    connect(loader_.get(), &TileLoader::tilesSettled, this, &MapView::tilesSettled);
}

MapView::~MapView() = default;

// Camera -------------------------------------------------------------------

void MapView::setCentre(const GeoPoint& centre) {
    moveTo(centre, zoom_);
}

void MapView::setZoom(double zoom) {
    moveTo(centre_, zoom);
}

void MapView::moveTo(const GeoPoint& point, double zoom) {
    const double clamped = std::clamp(zoom, minZoom_, maxZoom_);
    const bool zoomChanged = clamped != zoom_;
    // The tiles repeat east and west, but the places are laid out around one world:
    // the centre stays in it however far the map is dragged.
    centre_ = {WebMercator::clampLatitude(point.latitude),
               WebMercator::wrapLongitude(point.longitude)};
    zoom_ = clamped;
    cameraMoved(zoomChanged);
}

void MapView::fitPoints(const std::vector<GeoPoint>& points, double maxZoom, double padding) {
    if (points.empty())
        return;
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const GeoPoint& point : points) {
        const QPointF world = WebMercator::toWorld(point, 0);
        left = std::min(left, world.x());
        right = std::max(right, world.x());
        top = std::min(top, world.y());
        bottom = std::max(bottom, world.y());
    }
    const double width = std::max(1.0, this->width() - 2 * padding);
    const double height = std::max(1.0, this->height() - 2 * padding);
    double zoom = maxZoom;
    if (right > left)
        zoom = std::min(zoom, std::log2(width / (right - left)));
    if (bottom > top)
        zoom = std::min(zoom, std::log2(height / (bottom - top)));
    moveTo(WebMercator::fromWorld({(left + right) / 2, (top + bottom) / 2}, 0), zoom);
}

void MapView::setZoomLimits(double minZoom, double maxZoom) {
    minZoom_ = std::clamp(minZoom, minZoomLimit, maxZoomLimit);
    maxZoom_ = std::clamp(maxZoom, minZoom_, maxZoomLimit);
    moveTo(centre_, zoom_);
}

int MapView::tileZoom() const {
    return static_cast<int>(std::clamp(std::round(zoom_), minZoomLimit, maxZoomLimit));
}

QPointF MapView::centreWorld() const {
    return WebMercator::toWorld(centre_, zoom_);
}

QPointF MapView::screenPoint(const GeoPoint& point) const {
    QPointF offset = WebMercator::toWorld(point, zoom_) - centreWorld();
    const double world = WebMercator::worldSize(zoom_);
    offset.rx() -= world * std::round(offset.x() / world);
    return offset + QPointF(width(), height()) / 2.0;
}

GeoPoint MapView::geoPointAt(const QPointF& spot) const {
    const GeoPoint point =
        WebMercator::fromWorld(centreWorld() + spot - QPointF(width(), height()) / 2.0, zoom_);
    return {point.latitude, WebMercator::wrapLongitude(point.longitude)};
}

std::vector<double> MapView::worldCopies(const QRectF& box) const {
    const double world = WebMercator::worldSize(zoom_);
    std::vector<double> shifts;
    const auto first = static_cast<int64_t>(std::floor(-box.right() / world));
    const auto last = static_cast<int64_t>(std::ceil((width() - box.left()) / world));
    for (int64_t copy = first; copy <= last; ++copy) {
        const double shift = double(copy) * world;
        if (box.right() + shift > 0 && box.left() + shift < width())
            shifts.push_back(shift);
    }
    return shifts;
}

void MapView::cameraMoved(bool zoomChanged) {
    if (zoomChanged)
        ring_ = {};
    updateWantedTiles();
    update();
    emit cameraChanged();
}

void MapView::zoomAround(const QPointF& spot, double zoom) {
    const double clamped = std::clamp(zoom, minZoom_, maxZoom_);
    const GeoPoint under = geoPointAt(spot);
    const QPointF world = WebMercator::toWorld(under, clamped);
    const QPointF centre = world - (spot - QPointF(width(), height()) / 2.0);
    moveTo(WebMercator::fromWorld(centre, clamped), clamped);
}

void MapView::panBy(const QPointF& delta) {
    moveTo(WebMercator::fromWorld(centreWorld() - delta, zoom_), zoom_);
}

// Tiles ----------------------------------------------------------------------

void MapView::updateWantedTiles() {
    wantedSize_ = size();
    const int z = tileZoom();
    const int count = 1 << z;
    const double scale = std::exp2(zoom_ - z);
    const QPointF centre = WebMercator::toWorld(centre_, z);
    const QPointF half = QPointF(width(), height()) / (2.0 * scale);
    const QPointF topLeft = centre - half;
    const QPointF bottomRight = centre + half;
    const int x0 = static_cast<int>(std::floor(topLeft.x() / WebMercator::tileSize));
    const int x1 = static_cast<int>(std::floor(bottomRight.x() / WebMercator::tileSize));
    const int y0 = std::max(0, static_cast<int>(std::floor(topLeft.y() / WebMercator::tileSize)));
    const int y1 =
        std::min(count - 1, static_cast<int>(std::floor(bottomRight.y() / WebMercator::tileSize)));
    struct Candidate {
        TileKey key;
        double distance;
    };
    std::vector<Candidate> candidates;
    std::set<std::pair<int, int>> seen;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const int wrapped = ((x % count) + count) % count;
            if (!seen.insert({wrapped, y}).second)
                continue;
            const QPointF middle((x + 0.5) * WebMercator::tileSize,
                                 (y + 0.5) * WebMercator::tileSize);
            const QPointF offset = middle - centre;
            candidates.push_back({{z, wrapped, y}, std::hypot(offset.x(), offset.y())});
        }
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<TileKey> keys;
    keys.reserve(candidates.size());
    for (const Candidate& candidate : candidates)
        keys.push_back(candidate.key);
    loader_->setWanted(keys);
}

bool MapView::areTilesSettled() {
    // A hidden widget gets its resize event only when it is shown or rendered.
    if (size() != wantedSize_)
        updateWantedTiles();
    return loader_->settled();
}

void MapView::paintTiles(QPainter& painter, double pixelRatio) {
    const int z = tileZoom();
    const int count = 1 << z;
    const double scale = std::exp2(zoom_ - z);
    const double cell = WebMercator::tileSize * scale;
    const QPointF topLeft =
        WebMercator::toWorld(centre_, z) - QPointF(width(), height()) / (2.0 * scale);
    const int x0 = static_cast<int>(std::floor(topLeft.x() / WebMercator::tileSize));
    const int y0 = static_cast<int>(std::floor(topLeft.y() / WebMercator::tileSize));
    const double left0 = (x0 * WebMercator::tileSize - topLeft.x()) * scale;
    const double top0 = (y0 * WebMercator::tileSize - topLeft.y()) * scale;
    const bool exact = scale == 1.0 && std::abs(pixelRatio - 2.0) < 1e-9;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);

    std::vector<QRectF> gridCells;
    for (int row = 0; top0 + row * cell < height(); ++row) {
        const int y = y0 + row;
        if (y < 0 || y >= count)
            continue;
        const double top = snapped(top0 + row * cell, pixelRatio);
        const double bottom = snapped(top0 + (row + 1) * cell, pixelRatio);
        for (int column = 0; left0 + column * cell < width(); ++column) {
            const int x = ((x0 + column) % count + count) % count;
            const double left = snapped(left0 + column * cell, pixelRatio);
            const double right = snapped(left0 + (column + 1) * cell, pixelRatio);
            const QRectF target(left, top, right - left, bottom - top);
            const TileKey key{z, x, y};
            if (const QImage* image = loader_->tile(key)) {
                painter.drawImage(target, *image);
                continue;
            }
            bool drawn = false;
            for (int levels = 1; levels <= std::min(z, kMaxAncestorLevels) && !drawn; ++levels) {
                const TileKey ancestor = key.ancestor(levels);
                const QImage* image = loader_->peekTile(ancestor);
                if (!image)
                    continue;
                const double part = double(image->width()) / (1 << levels);
                const QRectF source((key.x - (ancestor.x << levels)) * part,
                                    (key.y - (ancestor.y << levels)) * part, part, part);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(target, *image, source);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
                drawn = true;
            }
            if (!drawn)
                gridCells.push_back(target);
        }
    }
    if (gridCells.empty())
        return;
    // A light grid where nothing has arrived yet: the map still shows how it moves.
    painter.setPen(QPen(kGridLine, 1.0));
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& target : gridCells) {
        painter.drawRect(target);
        const QPointF middle = target.center();
        painter.drawLine(QPointF(middle.x(), target.top()), QPointF(middle.x(), target.bottom()));
        painter.drawLine(QPointF(target.left(), middle.y()), QPointF(target.right(), middle.y()));
    }
}

// Markers and clusters ---------------------------------------------------------

void MapView::setMarkers(std::vector<MapMarker> markers) {
    markers_ = std::move(markers);
    markerImages_.clear();
    clusteredAtZoom_.reset();
    ring_ = {};
    update();
}

void MapView::setClusterRadius(double radius) {
    clusterRadius_ = radius;
    clusteredAtZoom_.reset();
    update();
}

void MapView::setClusterStyle(ClusterStyle style) {
    clusterStyle_ = std::move(style);
    clusterImages_.clear();
    update();
}

void MapView::ensureClusters() {
    if (clusteredAtZoom_ && *clusteredAtZoom_ == zoom_)
        return;
    std::vector<QPointF> points;
    points.reserve(markers_.size());
    for (const MapMarker& marker : markers_) {
        const GeoPoint point{marker.point.latitude,
                             WebMercator::wrapLongitude(marker.point.longitude)};
        points.push_back(WebMercator::toWorld(point, zoom_));
    }
    clusters_ = clusterPoints(points, clusterRadius_);
    clusteredAtZoom_ = zoom_;
}

const std::vector<PointCluster>& MapView::clusters() {
    ensureClusters();
    return clusters_;
}

QRectF MapView::markerRect(const MapMarker& marker, const QPointF& at) const {
    return QRectF(at - marker.anchor, marker.size);
}

QRectF MapView::clusterRect(const QPointF& at) const {
    const QSizeF size = clusterStyle_.size;
    return QRectF(at - QPointF(size.width(), size.height()) / 2.0, size);
}

const QImage& MapView::clusterImage(int count, double pixelRatio) {
    const qint64 key = (qint64(count) << 8) | qint64(std::lround(pixelRatio * 16));
    auto found = clusterImages_.find(key);
    if (found != clusterImages_.end())
        return *found;
    const QSizeF size = clusterStyle_.size;
    QImage image((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        if (clusterStyle_.paint)
            clusterStyle_.paint(painter, QRectF(QPointF(0, 0), size), count);
    }
    return *clusterImages_.insert(key, std::move(image));
}

const QImage& MapView::markerImage(int index, double pixelRatio) {
    auto found = markerImages_.find(index);
    if (found != markerImages_.end() && found->image.devicePixelRatio() == pixelRatio) {
        found->frame = markerFrame_;
        return found->image;
    }
    const MapMarker& marker = markers_[index];
    const QRectF area = QRectF(QPointF(0, 0), marker.size) + marker.overflow;
    QImage image((area.size() * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.translate(-area.topLeft());
        marker.paint(painter, QRectF(QPointF(0, 0), marker.size));
    }
    return markerImages_.insert(index, {std::move(image), markerFrame_})->image;
}

void MapView::paintMarkers(QPainter& painter, double pixelRatio) {
    if (markers_.empty())
        return;
    ensureClusters();
    ++markerFrame_;
    const QPointF origin = QPointF(width(), height()) / 2.0 - centreWorld();
    std::set<int> inRing(ring_.members.begin(), ring_.members.end());
    for (const PointCluster& cluster : clusters_) {
        if (inRing.count(cluster.members.front()))
            continue;
        const QPointF at = cluster.centre + origin;
        if (cluster.members.size() == 1) {
            const MapMarker& marker = markers_[cluster.members.front()];
            if (!marker.paint)
                continue;
            const QRectF box = markerRect(marker, at) + marker.overflow;
            // Painting a label is slow; its picture is copied on whole device pixels.
            for (double shift : worldCopies(box))
                painter.drawImage(QPointF(snapped(box.left() + shift, pixelRatio),
                                          snapped(box.top(), pixelRatio)),
                                  markerImage(cluster.members.front(), pixelRatio));
            continue;
        }
        const QRectF box = clusterRect(at);
        // On whole device pixels the picture is copied, not resampled.
        for (double shift : worldCopies(box))
            painter.drawImage(
                QPointF(snapped(box.left() + shift, pixelRatio), snapped(box.top(), pixelRatio)),
                clusterImage(int(cluster.members.size()), pixelRatio));
    }
    for (auto it = markerImages_.begin(); it != markerImages_.end();)
        it = it->frame == markerFrame_ ? std::next(it) : markerImages_.erase(it);
    if (ring_.members.empty())
        return;
    const QPointF centre = screenPoint(ring_.centre);
    const auto spots = ringSpots();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 1.5));
    for (const QPointF& spot : spots)
        painter.drawLine(centre, spot);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawEllipse(centre, 4, 4);
    painter.restore();
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const MapMarker& marker = markers_[ring_.members[i]];
        if (!marker.paint)
            continue;
        painter.save();
        marker.paint(painter, markerRect(marker, spots[i]));
        painter.restore();
    }
}

std::vector<QPointF> MapView::ringSpots() const {
    double diagonal = 0.0;
    for (int member : ring_.members) {
        const QSizeF size = markers_[member].size;
        diagonal = std::max(diagonal, std::hypot(size.width(), size.height()));
    }
    return ringPositions(int(ring_.members.size()), screenPoint(ring_.centre), diagonal + 4.0);
}

MapView::Hit MapView::hitAt(const QPointF& spot) {
    if (!ring_.members.empty()) {
        const auto spots = ringSpots();
        for (int i = int(spots.size()) - 1; i >= 0; --i) {
            if (markerRect(markers_[ring_.members[i]], spots[i]).contains(spot))
                return {Hit::Kind::marker, ring_.members[i]};
        }
    }
    ensureClusters();
    const QPointF origin = QPointF(width(), height()) / 2.0 - centreWorld();
    std::set<int> inRing(ring_.members.begin(), ring_.members.end());
    for (int i = int(clusters_.size()) - 1; i >= 0; --i) {
        const PointCluster& cluster = clusters_[i];
        if (inRing.count(cluster.members.front()))
            continue;
        const QPointF at = cluster.centre + origin;
        const bool lone = cluster.members.size() == 1;
        const QRectF box =
            lone ? markerRect(markers_[cluster.members.front()], at) : clusterRect(at);
        for (double shift : worldCopies(box)) {
            if (box.translated(shift, 0).contains(spot))
                return lone ? Hit{Hit::Kind::marker, cluster.members.front()}
                            : Hit{Hit::Kind::cluster, i};
        }
    }
    return {};
}

void MapView::tapAt(const QPointF& spot) {
    const Hit hit = hitAt(spot);
    if (hit.kind == Hit::Kind::marker) {
        // Copied: the callback may replace the markers.
        const auto onTap = markers_[hit.index].onTap;
        if (onTap)
            onTap();
        return;
    }
    if (hit.kind == Hit::Kind::none) {
        if (!ring_.members.empty()) {
            ring_ = {};
            update();
        }
        return;
    }
    const std::vector<int> members = clusters_[hit.index].members;
    std::vector<GeoPoint> points;
    std::vector<QPointF> atMaxZoom;
    for (int member : members) {
        points.push_back(markers_[member].point);
        atMaxZoom.push_back(WebMercator::toWorld(markers_[member].point, maxZoom_));
    }
    if (clusterPoints(atMaxZoom, clusterRadius_).size() > 1) {
        fitPoints(points, maxZoom_, clusterRadius_);
        return;
    }
    // They never part, however far in: lay them out around the cluster.
    const QPointF centre = clusters_[hit.index].centre;
    ring_ = {members, WebMercator::fromWorld(centre, zoom_)};
    update();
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

void MapView::paintPosition(QPainter& painter) {
    if (!position_)
        return;
    const QPointF at = screenPoint(position_->point);
    const double radius =
        position_->accuracyMetres / WebMercator::metresPerPixel(position_->point.latitude, zoom_);
    constexpr double dotRadius = 7.0;
    const double reach = std::max(radius, dotRadius) + 1.0;
    const QRectF box(at - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x1a, 0x73, 0xe8);
    for (double shift : worldCopies(box)) {
        const QPointF copy = at + QPointF(shift, 0);
        if (radius > 1.0) {
            QColor fill = blue;
            fill.setAlpha(40);
            QColor edge = blue;
            edge.setAlpha(110);
            painter.setPen(QPen(edge, 1.0));
            painter.setBrush(fill);
            painter.drawEllipse(copy, radius, radius);
        }
        painter.setPen(QPen(Qt::white, 2.0));
        painter.setBrush(blue);
        painter.drawEllipse(copy, dotRadius, dotRadius);
    }
    painter.restore();
}

void MapView::paintAttribution(QPainter& painter, const QPainterPath* outline) {
    if (attribution_.isEmpty())
        return;
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double padX = 5.0, padY = 2.0;
    const QSizeF text(metrics.horizontalAdvance(attribution_), metrics.height());
    QRectF box(width() - text.width() - 2 * padX, 0, text.width() + 2 * padX,
               text.height() + 2 * padY);
    // In a shaped view the corner is cut away: the box moves left until it is whole.
    if (outline) {
        // (Inset by half a pixel: an edge that lies on the outline does not count as inside.)
        while (box.left() > 0 && !outline->contains(box.adjusted(0.5, 0.5, -0.5, -0.5)))
            box.translate(-1, 0);
    }
    painter.fillRect(box, QColor(255, 255, 255, 190));
    painter.setPen(QColor(0x33, 0x33, 0x33));
    painter.drawText(box, Qt::AlignCenter, attribution_);
    painter.restore();
}

void MapView::setClipShape(ClipShape shape) {
    clipShape_ = std::move(shape);
    // A shaped view leaves its corners to what holds it.
    setAttribute(Qt::WA_OpaquePaintEvent, !clipShape_);
    frame_ = QImage();
    update();
}

void MapView::paintFrame(QPainter& painter, double pixelRatio, const QPainterPath* outline) {
    painter.fillRect(rect(), kBackground);
    paintTiles(painter, pixelRatio);
    paintPosition(painter);
    paintMarkers(painter, pixelRatio);
    paintAttribution(painter, outline);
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
    const QSize pixels = (QSizeF(size()) * pixelRatio).toSize();
    if (frame_.size() != pixels)
        frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter framePainter(&frame_);
        framePainter.scale(pixelRatio, pixelRatio);
        paintFrame(framePainter, pixelRatio, &outline);
    }
    QBrush texture(frame_);
    texture.setTransform(QTransform::fromScale(1 / pixelRatio, 1 / pixelRatio));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline, texture);
}

void MapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateWantedTiles();
}

void MapView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateWantedTiles();
}

// Nothing is in view while hidden: what is on its way is cancelled.
void MapView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    loader_->setWanted({});
}

// Gestures -----------------------------------------------------------------------

void MapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragging_ = false;
    pressSpot_ = lastSpot_ = event->position();
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_)
        return QWidget::mouseMoveEvent(event);
    const QPointF spot = event->position();
    if (!dragging_) {
        const QPointF moved = spot - pressSpot_;
        if (std::hypot(moved.x(), moved.y()) < kTapSlop)
            return;
        dragging_ = true;
        setCursor(Qt::ClosedHandCursor);
    }
    panBy(spot - lastSpot_);
    lastSpot_ = spot;
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        unsetCursor();
        return;
    }
    tapAt(event->position());
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // The second press of a double click on a marker is a tap on it.
    if (hitAt(event->position()).kind != Hit::Kind::none) {
        pressed_ = true;
        dragging_ = false;
        pressSpot_ = lastSpot_ = event->position();
        return;
    }
    zoomAround(event->position(), std::round(zoom_) + 1.0);
}

void MapView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0.0)
        zoomAround(event->position(), zoom_ + steps / 2.0);
    event->accept();
}

void MapView::keyPressEvent(QKeyEvent* event) {
    constexpr double step = 80.0;
    switch (event->key()) {
        case Qt::Key_Left:
            panBy({step, 0});
            break;
        case Qt::Key_Right:
            panBy({-step, 0});
            break;
        case Qt::Key_Up:
            panBy({0, step});
            break;
        case Qt::Key_Down:
            panBy({0, -step});
            break;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            setZoom(std::round(zoom_) + 1.0);
            break;
        case Qt::Key_Minus:
            setZoom(std::round(zoom_) - 1.0);
            break;
        default:
            QWidget::keyPressEvent(event);
    }
}

bool MapView::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        handleGesture(static_cast<QGestureEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            zoomAround(gesture->position(), zoom_ + std::log2(1.0 + gesture->value()));
            return true;
        }
    }
    return QWidget::event(event);
}

void MapView::handleGesture(QGestureEvent* event) {
    auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
    if (!pinch)
        return;
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) {
        const double factor = pinch->scaleFactor();
        if (factor > 0)
            zoomAround(mapFromGlobal(pinch->centerPoint()), zoom_ + std::log2(factor));
    }
    event->accept(pinch);
}

}  // namespace tavri::map
