// How fast the map paints: a 1300 x 900 view at device pixel ratio 2 with
// every tile of the view in memory, (a) with tiles only, (b) with 2,000
// clustered places, and (c) re-clustering the 2,000 places after a zoom step.
// The three are measured in turns, in the same run, and compared by median.
//
// map_view_bench [--rounds N] [--png FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include "tavri_map_view/map_view.h"
#include "tile_server/tile_lab_server.h"

using namespace tavri;
using namespace tavri::map;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A place marker much like the application's: a rounded label with a
// pointer under it.
void paintPlace(QPainter& painter, const QRectF& rect, const QString& label) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(rect.topLeft(), QSizeF(rect.width(), 30)), 15, 15);
    QPainterPath tip;
    tip.moveTo(rect.topLeft() + QPointF(22, 25));
    tip.lineTo(rect.topLeft() + QPointF(32, 35));
    tip.lineTo(rect.topLeft() + QPointF(42, 25));
    painter.drawPath(tip);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(rect.topLeft() + QPointF(8, 4), QSizeF(rect.width() - 16, 22)),
                     Qt::AlignCenter, label);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    int rounds = 40;
    QString pngFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(3, std::atoi(argv[++i]));
        } else if (argument == "--png" && i + 1 < argc) {
            pngFolder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: map_view_bench [--rounds N] [--png FOLDER]\n");
            return 2;
        }
    }

    lab::TileLabServer lab;
    lab.start();
    QTemporaryDir cache;
    TileLoaderOptions options;
    options.source = TileSource::make(lab.baseUrl(), "lab-key");
    options.userAgent = "tavri_map_view/bench (org.quorel.tavri)";
    options.cacheRoot = cache.path().toStdString();
    // Room for the tiles of both zoom levels the benchmark shows, so that no
    // frame waits for a tile and no zoom step fetches one.
    options.memoryBudgetBytes = 256u * 1024 * 1024;
    MapView view(options, "(c) Lab tiles");
    view.resize(1300, 900);
    view.show();
    for (double zoom : {6.0, 5.0}) {
        view.moveTo({-15.0, -50.0}, zoom);
        QElapsedTimer wait;
        wait.start();
        while (!view.areTilesSettled() && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!view.areTilesSettled() || view.tileLoader().stats().failed > 0) {
            std::fprintf(stderr, "map_view_bench: the tiles did not arrive\n");
            return 1;
        }
    }
    const int requestsBefore = view.tileLoader().stats().requests;

    std::mt19937 random(2024);
    std::uniform_real_distribution<double> latitude(-33.0, 5.0);
    std::uniform_real_distribution<double> longitude(-73.0, -35.0);
    std::vector<MapMarker> places;
    for (int i = 0; i < 2000; ++i) {
        const QString label = QStringLiteral("Lugar %1").arg(i);
        places.push_back(
            {{latitude(random), longitude(random)},
             {100, 35},
             {30, 30},
             [label](QPainter& painter, const QRectF& rect) { paintPlace(painter, rect, label); },
             {},
             {}});
    }

    QImage frame(QSize(1300, 900) * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2.0);
    const auto paintFrame = [&] {
        QElapsedTimer timer;
        timer.start();
        view.render(&frame);
        return timer.nsecsElapsed() / 1e6;
    };

    // The first round of each loop warms the caches up and is not counted.
    std::vector<double> tilesOnly, withPlaces, recluster;
    std::vector<MapMarker> none;
    view.setMarkers(none);
    for (int round = -1; round < rounds; ++round) {
        const double a = paintFrame();
        if (round >= 0)
            tilesOnly.push_back(a);
    }
    // Lone markers are painted into pictures on the first frame after they are set, and
    // drawn from them while the view pans or zooms.
    view.setMarkers(places);
    view.clusters();
    const double firstWithPlaces = paintFrame();
    for (int round = -1; round < rounds; ++round) {
        const double b = paintFrame();
        QElapsedTimer timer;
        timer.start();
        view.setZoom(round % 2 ? 6.0 : 5.0);
        view.clusters();
        const double c = timer.nsecsElapsed() / 1e6;
        view.setZoom(5.0);
        view.clusters();
        if (round < 0)
            continue;
        withPlaces.push_back(b);
        recluster.push_back(c);
    }
    // The places map sits in a rounded card: the same tiles-only frame, cut to its outline.
    std::vector<double> clipped;
    view.setMarkers(none);
    view.setClipShape([](const QRectF& rect) {
        QPainterPath path;
        path.addRoundedRect(rect, 24, 24);
        return path;
    });
    for (int round = -1; round < rounds; ++round) {
        const double d = paintFrame();
        if (round >= 0)
            clipped.push_back(d);
    }
    view.setClipShape({});
    view.setMarkers(places);
    if (!pngFolder.isEmpty()) {
        view.setMarkers(none);
        view.render(&frame);
        frame.save(pngFolder + "/map_view_tiles.png");
        view.setMarkers(places);
        view.render(&frame);
        frame.save(pngFolder + "/map_view_places.png");
    }

    const double a = median(tilesOnly);
    const double b = median(withPlaces);
    const double c = median(recluster);
    const double d = median(clipped);
    if (view.tileLoader().stats().requests != requestsBefore) {
        std::fprintf(stderr, "map_view_bench: a tile was fetched while measuring\n");
        return 1;
    }
    std::printf("clusters at zoom 5: %zu of 2000 places\n", view.clusters().size());
    std::printf("(a) frame, tiles only:            %8.3f ms (median of %d)\n", a, rounds);
    std::printf(
        "(b) frame, 2000 places clustered: %8.3f ms (the first after setting them: %.3f ms)\n", b,
        firstWithPlaces);
    std::printf("(c) re-clustering after a zoom:   %8.3f ms\n", c);
    std::printf("(d) frame (a) in a rounded card:  %8.3f ms, (d)/(a) = %.3f (no target)\n", d,
                d / a);
    std::printf("ratios: (b)/(a) = %.3f (target <= 1.5), (c)/(a) = %.3f (target <= 1.0)\n", b / a,
                c / a);
    return 0;
}
