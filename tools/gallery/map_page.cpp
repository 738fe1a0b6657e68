// The gallery's "map" page: the map of measuring places over the tile lab, started in
// this process on first use, so that a developer sees a map with no network (or over a
// real tile service, with --tiles); and the balloons and the place button on their own.
#include "gallery_registry.h"

#include "tavri_common/settings.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/map/maps.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tile_server/tile_lab_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdlib>
#include <memory>
#include <optional>

namespace tavri::gallery {

namespace {

std::optional<std::string>& realTileBase() {
    static std::optional<std::string> base;
    return base;
}

// Never the user's cache: one temporary folder for the gallery's run.
const QTemporaryDir& cacheFolder() {
    static const QTemporaryDir folder;
    return folder;
}

lab::TileLabServer*& labServer() {
    static lab::TileLabServer* server = nullptr;
    return server;
}

map::MapTileSettings galleryTiles() {
    map::MapTileSettings tiles;
    tiles.appId = "org.quorel.tavri.gallery";
    tiles.cacheDir = cacheFolder().path().toStdString();
    if (realTileBase()) {
        tiles.source = map::TileSource::make(*realTileBase(), setting("TAVRI_TILE_KEY"));
        tiles.attribution = setting("TAVRI_TILE_ATTRIBUTION");
        return tiles;
    }
    static lab::TileLabServer* const server = [] {
        auto* made = new lab::TileLabServer();
        made->start();
        labServer() = made;
        // Stopped before the statics made so far are destroyed: no answer is under way
        // while the process takes itself down.
        std::atexit([] { labServer()->stop(); });
        return made;
    }();
    tiles.source = map::TileSource::make(server->baseUrl(), "lab-key");
    tiles.attribution = "Mapa: laboratório de blocos do Tavri";
    return tiles;
}

PlaceLabels samplePlaces() {
    const struct {
        const char* geohash;
        double latitude;
        double longitude;
        const char* label;
    } places[] = {
        {"6gycfq", -23.5505, -46.6333, "Casa"},
        {"6gycfr", -23.5610, -46.6560, "Trabalho"},
        {"6gycfm", -23.5870, -46.6820, "Academia"},
        {"6gycg0", -23.5330, -46.6250, "Lugar 4"},
        {"6gyf4b", -23.5000, -46.8500, "Casa da praia com um nome comprido"},
        {"6gycc7", -23.6500, -46.5300, "Escola"},
        {"75cm2r", -22.9068, -43.1729, "Rio"},
        {"6gzm2b", -22.9100, -47.0600, "Campinas"},
    };
    PlaceLabels labels;
    for (const auto& place : places)
        labels.push_back({place.geohash, place.latitude, place.longitude, place.label});
    return labels;
}

QWidget* buildMapPage(int width) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* maps = new Maps({-23.45, -46.20}, map::MapPosition{{-23.5489, -46.6388}, 900},
                          PlaceLabelSource::fixed(samplePlaces()), {}, {}, galleryTiles());
    maps->setFixedSize(width, 480);
    maps->mapView().setZoom(8.4);
    layout->addWidget(maps);

    // The balloons and the place button by themselves.
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(24);
    for (auto variant : {GeoTooltipVariant::default_, GeoTooltipVariant::main}) {
        auto* tooltip =
            new GeoTooltip(variant == GeoTooltipVariant::main ? "main" : "default_", variant);
        tooltip->setFixedSize(100, 35);
        rowLayout->addWidget(tooltip);
    }
    auto* button = new MapButton("Selecione um lugar", {}, tavri_icons::placePicker, Qt::white);
    button->setFixedSize(std::min(360, width - 260), 44);
    rowLayout->addWidget(button);
    rowLayout->addStretch(1);
    layout->addWidget(row);
    return page;
}

}  // namespace

void useRealTiles(std::string baseUrl) {
    realTileBase() = std::move(baseUrl);
}

void registerMapPage(GalleryRegistry& registry) {
    registry.add({QStringLiteral("map"), QStringLiteral("Mapa dos lugares"), buildMapPage});
}

bool waitForMaps(QWidget* frame, std::chrono::milliseconds limit) {
    // A widget never shown gets its final size only when it is first painted.
    renderFrame(frame);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool settled = true;
        for (auto* view : frame->findChildren<map::MapView*>())
            settled = view->areTilesSettled() && settled;
        if (settled)
            return true;
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

}  // namespace tavri::gallery
