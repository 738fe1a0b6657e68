// What the map view's tests share: the widget application, the tile lab with
// a cache folder of the test's own, and rendering a view to an image.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QImage>
#include <QRgb>

#include "support/temp_dir.h"
#include "tavri_common/http_client.h"
#include "tavri_map_view/map_view.h"
#include "tile_server/tile_lab_server.h"

namespace tavri::map::test {

// The process's QApplication, made on first use (before any QCoreApplication).
void ensureApplication();

// The view's pixels at a device pixel ratio, as the screen would show them.
QImage render(MapView& view, double pixelRatio);

// Shows the view and processes events until no visible tile is on its way.
bool waitSettled(MapView& view);

inline constexpr const char* kAppId = "org.example.maptest";

// A running tile lab and the loader options that point at it, over a cache
// folder of the test's own.
struct LabFixture {
    explicit LabFixture(lab::TileLabOptions options = {});

    TileLoaderOptions loaderOptions() const;
    std::unique_ptr<MapView> makeView(int width = 512, int height = 384,
                                      TileLoaderOptions options = {});

    lab::TileLabServer lab;
    tavri::test::TempDir cache;
    std::string key;
};

// A transport that counts what reaches it and answers every request with a
// connection error.
class CountingTransport final : public HttpTransport {
  public:
    void start(HttpRequest, HttpTransportHandler handler) override {
        ++started;
        HttpOutcome outcome;
        outcome.error = std::make_exception_ptr(HttpError(HttpErrorKind::connectionError, "no"));
        handler.onDone(std::move(outcome));
    }
    std::atomic<int> started{0};
};

// The lab's colour of the tile the view draws at a spot.
QRgb expectedColour(const MapView& view, const QPointF& spot);
// How far a spot is from the nearest tile edge, in logical pixels.
double distanceToTileEdge(const MapView& view, const QPointF& spot);

}  // namespace tavri::map::test
