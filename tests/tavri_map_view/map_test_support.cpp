/*
 * Lets tests run a MapView against a tile lab and judge its pixels. The fixture starts the lab and
 * gives out loader options that point at it; a test then makes a view, waits for its tiles to
 * settle, renders it and compares a pixel with the lab's colour for the tile there.
 */
#include "map_test_support.h"

#include <cmath>

#include <QApplication>
#include <QPainter>

#include "support/wait_until.h"

namespace tavri::map::test {

void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "tavri_map_view_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

QImage render(MapView& view, double pixelRatio) {
    QImage image(view.size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    // Shows up wherever the view paints nothing.
    image.fill(Qt::magenta);
    view.render(&image);
    return image;
}

bool waitSettled(MapView& view) {
    view.show();
    return tavri::test::waitUntil([&] { return view.areTilesSettled(); }, std::chrono::seconds(20));
}

LabFixture::LabFixture(lab::TileLabOptions options) : lab(options), key(options.key) {
    ensureApplication();
    lab.start();
}

TileLoaderOptions LabFixture::loaderOptions() const {
    TileLoaderOptions options;
    options.source = TileSource::make(lab.baseUrl(), key);
    options.userAgent = MapTileSettings{std::nullopt, "", kAppId, cache.path()}.userAgent();
    options.cacheRoot = cache.path();
    return options;
}

std::unique_ptr<MapView> LabFixture::makeView(int width, int height, TileLoaderOptions options) {
    // Options without a source are replaced whole, so other fields set by the caller are dropped
    // with them.
    if (!options.source)
        options = loaderOptions();
    auto view = std::make_unique<MapView>(std::move(options), QString());
    view->resize(width, height);
    return view;
}

QRgb expectedColour(const MapView& view, const QPointF& spot) {
    const TileKey key = WebMercator::tileAt(view.geoPointAt(spot), view.tileZoom());
    return lab::tileColour(key.z, key.x, key.y);
}

double distanceToTileEdge(const MapView& view, const QPointF& spot) {
    const double scale = std::exp2(view.zoom() - view.tileZoom());
    const QPointF world = WebMercator::toWorld(view.geoPointAt(spot), view.tileZoom());
    auto edge = [&](double v) {
        const double inTile = std::fmod(v, WebMercator::tileSize);
        // A spot at tileSize - 6 is 6 from the next edge, or 12 on screen when zoom is one above
        // tileZoom.
        return std::min(inTile, WebMercator::tileSize - inTile) * scale;
    };
    return std::min(edge(world.x()), edge(world.y()));
}

}  // namespace tavri::map::test
