/*
 * Works out which tiles cover a viewport, asks the loader for them nearest the centre first, and
 * draws what is already in memory. want() and paint() each derive the geometry from the viewport:
 * a whole tile zoom z, a scale of 2^(zoom - z) and the tile under the top left corner. paint()
 * requests nothing, so a moved or zoomed view needs a want() before its new tiles are on their
 * way.
 */
#include "tavri_map_view/tile_layer.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include <QPainter>

#include "tavri_map_view/device_pixels.h"

namespace tavri::map {

namespace {

const QColor kGridLine(0xd9, 0xd5, 0xcc);
// Ancestors further up than this are too blurred to be worth drawing.
constexpr int kMaxAncestorLevels = 8;

// A light grid where nothing has arrived yet: the map still shows how it moves.
void paintGrid(QPainter& painter, const std::vector<QRectF>& cells) {
    painter.setPen(QPen(kGridLine, 1.0));
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& target : cells) {
        painter.drawRect(target);
        const QPointF middle = target.center();
        painter.drawLine(QPointF(middle.x(), target.top()), QPointF(middle.x(), target.bottom()));
        painter.drawLine(QPointF(target.left(), middle.y()), QPointF(target.right(), middle.y()));
    }
}

// The part of the nearest ancestor in memory that covers the tile, scaled up.
bool paintAncestor(QPainter& painter, const TileLoader& loader, const TileKey& key,
                   const QRectF& target, bool exact) {
    // At z 3 this tries levels 1 to 3, ending at the single tile of zoom 0.
    for (int levels = 1; levels <= std::min(key.z, kMaxAncestorLevels); ++levels) {
        const TileKey ancestor = key.ancestor(levels);
        const QImage* image = loader.peekTile(ancestor);
        if (!image)
            continue;
        // With a 512 pixel image two levels up, part is 128; a key.x of 13 under an ancestor.x of
        // 3 gives 13 - 12 = 1, so the source starts at 128.
        const double part = double(image->width()) / (1 << levels);
        const QRectF source((key.x - (ancestor.x << levels)) * part,
                            (key.y - (ancestor.y << levels)) * part, part, part);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, *image, source);
        // Back to what paint() chose, for the tiles drawn after this one.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
        return true;
    }
    return false;
}

}  // namespace

TileLayer::TileLayer(TileLoaderOptions loaderOptions)
    : loader_(std::make_unique<TileLoader>(std::move(loaderOptions))) {}

void TileLayer::want(const Viewport& view) {
    wantedSize_ = view.size();
    const int z = view.tileZoom();
    const int count = 1 << z;
    const double scale = std::exp2(view.zoom() - z);
    const QPointF centre = WebMercator::toWorld(view.centre(), z);
    const QPointF half = QPointF(view.width(), view.height()) / (2.0 * scale);
    const QPointF topLeft = centre - half;
    const QPointF bottomRight = centre + half;
    // Columns may run below 0 or past count, since the map repeats sideways; rows are clamped, as
    // it does not repeat upward or downward.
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
            // In C++ % keeps the sign, hence the second step: with count 8, x = -1 gives -1, then
            // 7.
            const int wrapped = ((x % count) + count) % count;
            if (!seen.insert({wrapped, y}).second)
                continue;
            // Measured with the unwrapped x, so a tile across the map's seam ranks by where it
            // shows.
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

void TileLayer::wantNothing() {
    // Disk lookups and decodes already begun still end and fill the memory cache. wantedSize_
    // stays, so settled() on a view of the same size does not ask again.
    loader_->setWanted({});
}

// Only a changed size is noticed here, not a moved centre or a new zoom.
bool TileLayer::settled(const Viewport& view) {
    // A hidden widget gets its resize event only when it is shown or rendered.
    if (view.size() != wantedSize_)
        want(view);
    return loader_->settled();
}

void TileLayer::paint(QPainter& painter, const Viewport& view, double pixelRatio) {
    const int z = view.tileZoom();
    const int count = 1 << z;
    const double scale = std::exp2(view.zoom() - z);
    const double cell = WebMercator::tileSize * scale;
    const QPointF topLeft = WebMercator::toWorld(view.centre(), z) -
                            QPointF(view.width(), view.height()) / (2.0 * scale);
    const int x0 = static_cast<int>(std::floor(topLeft.x() / WebMercator::tileSize));
    const int y0 = static_cast<int>(std::floor(topLeft.y() / WebMercator::tileSize));
    // At most 0: with tiles of 256 units, scale 1 and topLeft.x() at 300, x0 is 1 and left0 is 256
    // - 300 = -44.
    const double left0 = (x0 * WebMercator::tileSize - topLeft.x()) * scale;
    const double top0 = (y0 * WebMercator::tileSize - topLeft.y()) * scale;
    // An @2x tile then maps one image pixel to one device pixel, and smoothing could only blur it.
    const bool exact = scale == 1.0 && std::abs(pixelRatio - 2.0) < 1e-9;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);

    std::vector<QRectF> gridCells;
    for (int row = 0; top0 + row * cell < view.height(); ++row) {
        const int y = y0 + row;
        if (y < 0 || y >= count)
            continue;
        // Both edges are snapped, not the height: a row's bottom is the same sum as the next row's
        // top, so no seam opens between them.
        const double top = snapped(top0 + row * cell, pixelRatio);
        const double bottom = snapped(top0 + (row + 1) * cell, pixelRatio);
        for (int column = 0; left0 + column * cell < view.width(); ++column) {
            const int x = ((x0 + column) % count + count) % count;
            const double left = snapped(left0 + column * cell, pixelRatio);
            const double right = snapped(left0 + (column + 1) * cell, pixelRatio);
            const QRectF target(left, top, right - left, bottom - top);
            const TileKey key{z, x, y};
            if (const QImage* image = loader_->tile(key)) {
                painter.drawImage(target, *image);
                continue;
            }
            if (!paintAncestor(painter, *loader_, key, target, exact))
                gridCells.push_back(target);
        }
    }
    // Drawn after the images, so that no neighbouring tile covers the lines on a shared edge.
    if (!gridCells.empty())
        paintGrid(painter, gridCells);
}

}  // namespace tavri::map
