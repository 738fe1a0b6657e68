// The map's raster tiles: which tiles the view wants, nearest its centre
// first, and drawing them, with an ancestor scaled up or a light grid where a
// tile has not arrived.
#pragma once

#include <memory>

#include <QSize>

#include "tavri_map_view/map_camera.h"
#include "tavri_map_view/tile_loader.h"

class QPainter;

namespace tavri::map {

class TileLayer {
  public:
    explicit TileLayer(TileLoaderOptions loaderOptions);

    TileLoader& loader() { return *loader_; }
    // The tiles in view, asked of the loader.
    void want(const Viewport& view);
    // Nothing is in view: what is on its way is cancelled.
    void wantNothing();
    // No tile in view is on its way.
    bool settled(const Viewport& view);
    void paint(QPainter& painter, const Viewport& view, double pixelRatio);

  private:
    std::unique_ptr<TileLoader> loader_;
    // The size the wanted tiles were worked out for.
    QSizeF wantedSize_;
};

}  // namespace tavri::map
