// The map's pixels against the tile lab, whose tiles carry their coordinates
// in their colour.
#include <gtest/gtest.h>

#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "map_test_support.h"

namespace tavri::map {
namespace {

using test::LabFixture;

// Spots all over the view, each far enough from tile edges that no border
// or smoothing reaches it; every one shows its tile's colour.
int checkProbes(const MapView& view, const QImage& image, double pixelRatio) {
    // The count goes back to the caller, who must check it: a view whose spots were all skipped
    // would otherwise pass. A 512 by 384 view gives 22 columns and 20 rows, so 440 spots before
    // the ones near an edge drop out.
    int checked = 0;
    for (double x = 7; x < view.width(); x += 23) {
        for (double y = 5; y < view.height(); y += 19) {
            const QPointF spot(x, y);
            if (test::distanceToTileEdge(view, spot) < 3.0)
                continue;
            // Spots are in logical pixels and the image is in device pixels: spot (7, 5) at ratio
            // 2 is read at (14, 10).
            const QRgb pixel = image.pixel(int(x * pixelRatio), int(y * pixelRatio));
            const QRgb expected = test::expectedColour(view, spot);
            EXPECT_EQ(pixel, expected)
                << "at " << x << "," << y << " zoom " << view.zoom() << " ratio " << pixelRatio;
            // One wrong spot ends the walk, so a picture that is wrong throughout gives one
            // message instead of hundreds.
            if (pixel != expected)
                return checked;
            ++checked;
        }
    }
    return checked;
}

TEST(MapViewPixels, EachSpotShowsTheTileWebMercatorPutsThere) {
    LabFixture fixture;
    for (double pixelRatio : {1.0, 2.0}) {
        auto view = fixture.makeView(512, 384);
        view->moveTo({-23.5505, -46.6333}, 11);
        // Rendering must wait until the tiles are in, since a spot whose tile is still on its way
        // would not have that tile's colour.
        ASSERT_TRUE(test::waitSettled(*view));
        const QImage image = test::render(*view, pixelRatio);
        EXPECT_GT(checkProbes(*view, image, pixelRatio), 300);
    }
}

TEST(MapViewPixels, AtAFractionalZoomTheTilesAreScaledAroundTheCentre) {
    LabFixture fixture;
    auto view = fixture.makeView(512, 384);
    view->moveTo({52.52, 13.405}, 12.4);
    ASSERT_TRUE(test::waitSettled(*view));
    // The tiles come from the whole level below the camera's zoom; the remaining 0.4 is left to
    // scaling.
    EXPECT_EQ(view->tileZoom(), 12);
    EXPECT_GT(checkProbes(*view, test::render(*view, 2.0), 2.0), 300);

    // A tile's edge sits where the scale puts it: 256 * 2^0.4 pixels apart.
    const TileKey tile = WebMercator::tileAt({52.52, 13.405}, 12);
    // World coordinates are pixels at the given zoom, so tile number times tile size is the tile's
    // north-west corner. It lands near (81, 89) here, which keeps the four spots read below inside
    // the image; another place or view size may not.
    const GeoPoint corner = WebMercator::fromWorld(
        QPointF(tile.x * WebMercator::tileSize, tile.y * WebMercator::tileSize), 12);
    const QPointF edge = view->screenPoint(corner);
    // About 337.8 pixels. Tiles drawn unscaled would end at 256 and fail the check just inside the
    // far edge.
    const double cell = 256 * std::exp2(0.4);
    const QImage image = test::render(*view, 1.0);
    const auto pixelAt = [&](QPointF p) { return image.pixel(int(p.x()), int(p.y())); };
    // Four pixels to either side of an edge is clear of smoothing, yet near enough to pin the edge
    // down. Tile rows count southwards, so the spot above the corner belongs to row y - 1.
    EXPECT_EQ(pixelAt(edge + QPointF(4, 4)), lab::tileColour(12, tile.x, tile.y));
    EXPECT_EQ(pixelAt(edge + QPointF(cell - 4, 4)), lab::tileColour(12, tile.x, tile.y));
    EXPECT_EQ(pixelAt(edge + QPointF(cell + 4, 4)), lab::tileColour(12, tile.x + 1, tile.y));
    EXPECT_EQ(pixelAt(edge + QPointF(4, -4)), lab::tileColour(12, tile.x, tile.y - 1));
}

TEST(MapViewPixels, TheAttributionInksTheTopRightCornerOnlyWhenSet) {
    LabFixture fixture;
    auto view = fixture.makeView(512, 384);
    view->moveTo({35.6762, 139.6503}, 9);
    ASSERT_TRUE(test::waitSettled(*view));
    // Spots of the corner that differ from the tile under them.
    const auto inked = [&](const QImage& image) {
        // The box is 120 by 18, or 2160 pixels. Reading the image at (x, y) without scaling works
        // because both renders use ratio 1, and the added half is the pixel's centre.
        int count = 0;
        for (int x = view->width() - 120; x < view->width(); ++x) {
            for (int y = 0; y < 18; ++y) {
                const QPointF spot(x + 0.5, y + 0.5);
                // Smoothing along a tile edge also changes colours, so spots near one are left out
                // and the count without attribution can be exactly zero.
                if (test::distanceToTileEdge(*view, spot) >= 2.0 &&
                    image.pixel(x, y) != test::expectedColour(*view, spot))
                    ++count;
            }
        }
        return count;
    };
    EXPECT_EQ(inked(test::render(*view, 1.0)), 0);
    // The same view is rendered before and after, with its tiles already loaded, so the
    // attribution is the one thing that differs between the two counts.
    view->setAttribution("(c) Lab tile makers");
    EXPECT_GT(inked(test::render(*view, 1.0)), 200);
    // The far corners stay tiles.
    const QImage image = test::render(*view, 1.0);
    EXPECT_EQ(image.pixel(3, 3), test::expectedColour(*view, {3.5, 3.5}));
}

TEST(MapViewPixels, AMissingTileShowsItsAncestorScaledOrElseTheGrid) {
    LabFixture fixture;
    auto view = fixture.makeView(256, 256);
    view->moveTo({0.1, 0.1}, 5);
    ASSERT_TRUE(test::waitSettled(*view));
    // One level in, the tile under the centre will not come.
    const TileKey child = WebMercator::tileAt({0.1, 0.1}, 6);
    // The refusal has to be in place before the zoom changes, or the child tile could arrive and
    // hide its ancestor. The settled view at zoom 5 has already loaded that ancestor: the child is
    // 6/32/31, its parent 5/16/15.
    fixture.lab.setMisbehaviour(child.z, child.x, child.y, lab::TileMisbehaviour::notFound);
    view->setZoom(6);
    ASSERT_TRUE(test::waitSettled(*view));
    const QPointF centre(128, 128);
    const TileKey parent = child.ancestor(1);
    EXPECT_EQ(test::render(*view, 1.0).pixel(128, 128),
              lab::tileColour(parent.z, parent.x, parent.y));

    // A fresh view over an empty cache has no ancestor to show: the light grid.
    test::LabFixture other;
    other.lab.setMisbehaviour(child.z, child.x, child.y, lab::TileMisbehaviour::notFound);
    auto fresh = other.makeView(256, 256);
    fresh->moveTo({0.1, 0.1}, 6);
    ASSERT_TRUE(test::waitSettled(*fresh));
    // The place lies about 4.6 pixels from the west and south edges of its tile. Three pixels
    // right and down is still inside; five would reach the tile below, which the lab does serve.
    const QPointF inside = fresh->screenPoint({0.1, 0.1}) + QPointF(3, 3);
    EXPECT_EQ(test::render(*fresh, 1.0).pixel(inside.toPoint()), qRgb(0xf2, 0xef, 0xe9));
}

TEST(MapViewPixels, APositionShowsADotAndItsAccuracyCircle) {
    LabFixture fixture;
    auto view = fixture.makeView(400, 400);
    // 140 pixels north-east of a tile corner.
    const GeoPoint place{0.003, 0.003};
    view->moveTo(place, 16);
    ASSERT_TRUE(test::waitSettled(*view));
    // The accuracy is given in metres, and the metres in a pixel depend on the latitude.
    // Multiplying by 100 makes the circle 100 pixels in radius, so the spots at 60 and 130 pixels
    // fall on either side of its rim.
    const double metresPerPixel = WebMercator::metresPerPixel(place.latitude, 16);
    view->setPosition(MapPosition{place, 100 * metresPerPixel});
    const QImage image = test::render(*view, 1.0);
    const QPointF at = view->screenPoint(place);
    EXPECT_EQ(image.pixel(at.toPoint()), qRgb(0x1a, 0x73, 0xe8));
    // Inside the circle the tiles are tinted; outside they are not.
    const QPointF inside = at + QPointF(60, 0);
    const QPointF outside = at + QPointF(130, 0);
    EXPECT_NE(image.pixel(inside.toPoint()), test::expectedColour(*view, inside));
    EXPECT_EQ(image.pixel(outside.toPoint()), test::expectedColour(*view, outside));
}

TEST(MapViewGestures, DragPansWheelZoomsAroundThePointerKeysStep) {
    test::ensureApplication();
    // With no tile source the view asks for nothing, so these camera checks need no lab. The
    // application has to exist first, as no widget can be built without one.
    MapView view(TileLoaderOptions{}, QString());
    view.resize(400, 300);
    view.moveTo({10, 20}, 8);
    view.setZoomLimits(0, 18);
    const GeoPoint start = view.centre();

    const auto mouse = [&](QEvent::Type type, QPointF spot, Qt::MouseButtons buttons) {
        // Events sent this way are handled before the call returns, so the camera can be checked
        // straight after without running the event loop.
        QMouseEvent event(type, spot, view.mapToGlobal(spot), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    // What lay under (200, 150) now lies under (260, 110).
    const GeoPoint grabbed = view.geoPointAt({200, 150});
    mouse(QEvent::MouseButtonPress, {200, 150}, Qt::LeftButton);
    // Two moves of (30, -20) add up to (60, -40). Applying the total distance again at the second
    // move would carry the grabbed point too far.
    mouse(QEvent::MouseMove, {230, 130}, Qt::LeftButton);
    mouse(QEvent::MouseMove, {260, 110}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {260, 110}, Qt::NoButton);
    const QPointF moved = view.screenPoint(grabbed);
    EXPECT_NEAR(moved.x(), 260, 1e-6);
    EXPECT_NEAR(moved.y(), 110, 1e-6);
    EXPECT_NE(view.centre(), start);

    const QPointF pointer(80, 60);
    const GeoPoint under = view.geoPointAt(pointer);
    // A wheel notch is 120 units, so 240 is two notches, and they raise the zoom by one level,
    // from 8 to 9. The point under the pointer, not the view's centre, must hold still.
    QWheelEvent wheel(pointer, view.mapToGlobal(pointer), {}, {0, 240}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    EXPECT_DOUBLE_EQ(view.zoom(), 9);
    EXPECT_NEAR(view.screenPoint(under).x(), pointer.x(), 1e-6);
    EXPECT_NEAR(view.screenPoint(under).y(), pointer.y(), 1e-6);

    mouse(QEvent::MouseButtonDblClick, {200, 150}, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(view.zoom(), 10);

    QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
    QCoreApplication::sendEvent(&view, &minus);
    EXPECT_DOUBLE_EQ(view.zoom(), 9);
    const QPointF before = view.screenPoint(view.centre());
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    const GeoPoint centre = view.centre();
    QCoreApplication::sendEvent(&view, &right);
    // The right key moves the camera 80 pixels east, so the old centre now shows 80 pixels to the
    // left, at 120 in this 400-wide view.
    EXPECT_NEAR(view.screenPoint(centre).x(), before.x() - 80, 1e-6);

    // The camera stays within its limits and the map never turns.
    view.setZoomLimits(2, 12);
    view.setZoom(40);
    EXPECT_EQ(view.zoom(), 12);
    view.setZoom(-3);
    EXPECT_EQ(view.zoom(), 2);
}

TEST(MapViewWorldCopies, PlacesShowAndAnswerInEveryCopyOfTheWorldInView) {
    test::ensureApplication();
    MapView view(TileLoaderOptions{}, QString());
    // At zoom 1 the world is 512 wide: an 800-wide view shows a place twice.
    view.resize(800, 400);
    view.moveTo({0, 0}, 1);
    const double world = WebMercator::worldSize(1);
    const QRgb markerInk = qRgb(0xd0, 0x10, 0x40);
    const QRgb clusterInk = qRgb(0x20, 0x20, 0x20);
    const QRgb positionInk = qRgb(0x1a, 0x73, 0xe8);
    std::vector<int> taps(3, 0);
    std::vector<MapMarker> markers;
    for (const GeoPoint& point : {GeoPoint{10, 170}, GeoPoint{-40, 175}, GeoPoint{-40.5, 175.5}}) {
        // The index is copied into the tap handler while the counters are shared by reference, so
        // each marker adds to its own counter.
        const int index = int(markers.size());
        markers.push_back({point,
                           {20, 20},
                           {10, 20},
                           [markerInk](QPainter& painter, const QRectF& box) {
                               painter.fillRect(box, QColor(markerInk));
                           },
                           [&taps, index] { ++taps[index]; },
                           {}});
    }
    // Each box is 20 by 20 with its anchor at the middle of the bottom edge. The box therefore
    // stands above its place, and the spot 10 pixels above the place is its middle.
    view.setMarkers(std::move(markers));
    view.setPosition(MapPosition{{-30, -170}, 0});
    // The two southern places merge; the cluster sits at their mean.
    const GeoPoint clusterPoint = WebMercator::fromWorld(
        (WebMercator::toWorld({-40, 175}, 1) + WebMercator::toWorld({-40.5, 175.5}, 1)) / 2, 1);

    // Every spot and the same spot one world further west.
    struct Copies {
        QPointF east, west;
    };
    const auto copiesOf = [&](const GeoPoint& point, QPointF offset) {
        const QPointF at = view.screenPoint(point) + offset;
        // The helper accepts whichever copy screenPoint gives. Longitude 170 has copies at about x
        // 641.8 and 129.8: from the first, subtracting 512 stays in view, so it is the eastern
        // one. From the second it would go negative, so 512 is added instead.
        return at.x() - world >= 0 ? Copies{at, at - QPointF(world, 0)}
                                   : Copies{at + QPointF(world, 0), at};
    };
    const auto checkBothCopies = [&](const char* when) {
        SCOPED_TRACE(when);
        const QImage image = test::render(view, 1.0);
        const auto inkAt = [&](QPointF spot) { return image.pixel(spot.toPoint()); };
        const Copies marker = copiesOf({10, 170}, {0, -10});
        EXPECT_EQ(inkAt(marker.east), markerInk);
        EXPECT_EQ(inkAt(marker.west), markerInk);
        const Copies cluster = copiesOf(clusterPoint, {0, 11});
        EXPECT_EQ(inkAt(cluster.east), clusterInk);
        EXPECT_EQ(inkAt(cluster.west), clusterInk);
        const Copies position = copiesOf({-30, -170}, {});
        EXPECT_EQ(inkAt(position.east), positionInk);
        EXPECT_EQ(inkAt(position.west), positionInk);
    };
    // A marker standing alone counts as a cluster too: one for the northern place and one for the
    // merged southern pair.
    ASSERT_EQ(view.clusters().size(), 2u);
    checkBothCopies("at the start");

    // One world width of drag, in steps, brings the same view back.
    const auto mouse = [&](QEvent::Type type, QPointF spot, Qt::MouseButtons buttons) {
        QMouseEvent event(type, spot, view.mapToGlobal(spot), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    mouse(QEvent::MouseButtonPress, {100, 300}, Qt::LeftButton);
    // Sixteen steps of 32 pixels make 512, one world at zoom 1. The first move repeats the press
    // position and shifts nothing.
    for (double x = 100; x <= 100 + world; x += 32)
        mouse(QEvent::MouseMove, {x, 300}, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {100 + world, 300}, Qt::NoButton);
    // Dragging right takes the camera a full turn west. The longitude has to wrap back to 0 and
    // not run on to -360.
    EXPECT_GE(view.centre().longitude, -180.0);
    EXPECT_LE(view.centre().longitude, 180.0);
    EXPECT_NEAR(view.centre().longitude, 0.0, 1e-6);
    checkBothCopies("after a world of drag");

    const Copies marker = copiesOf({10, 170}, {0, -10});
    // Both copies must reach the same handler, which is why its counter reads 2 and the merged
    // places stay at 0.
    view.tapAt(marker.east);
    view.tapAt(marker.west);
    EXPECT_EQ(taps, (std::vector<int>{2, 0, 0}));
    // The cluster in the western copy opens as the other does.
    view.tapAt(copiesOf(clusterPoint, {}).west);
    EXPECT_GT(view.zoom(), 1.0);
}

TEST(MapViewCamera, FittingPointsShowsThemAllWithinThePadding) {
    test::ensureApplication();
    MapView view(TileLoaderOptions{}, QString());
    view.resize(600, 400);
    const std::vector<GeoPoint> points = {{-23.5, -46.6}, {-22.9, -43.2}, {-19.9, -43.9}};
    // The arguments are the points, the highest zoom and the padding. In a 600 by 400 view, 40
    // pixels of padding leave x from 40 to 560 and y from 40 to 360. The tighter axis may sit
    // right on the padding, hence the small slack for rounding.
    view.fitPoints(points, 18, 40);
    for (const GeoPoint& point : points) {
        const QPointF at = view.screenPoint(point);
        EXPECT_GE(at.x(), 40 - 1e-6);
        EXPECT_LE(at.x(), 560 + 1e-6);
        EXPECT_GE(at.y(), 40 - 1e-6);
        EXPECT_LE(at.y(), 360 + 1e-6);
    }
    // One point: centred at the most zoom allowed.
    view.fitPoints({{48.85, 2.35}}, 16, 0);
    // A single point has no extent to fit, so the zoom limit alone decides the zoom.
    EXPECT_EQ(view.zoom(), 16);
    EXPECT_NEAR(view.centre().latitude, 48.85, 1e-9);
    EXPECT_NEAR(view.centre().longitude, 2.35, 1e-9);
}

}  // namespace
}  // namespace tavri::map
