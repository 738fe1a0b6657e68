#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "map_test_support.h"
#include "tavri_map_view/clustering.h"

namespace tavri::map {
namespace {

std::vector<std::vector<int>> membersOf(const std::vector<PointCluster>& clusters) {
    std::vector<std::vector<int>> members;
    for (const PointCluster& cluster : clusters)
        members.push_back(cluster.members);
    return members;
}

TEST(Clustering, PointsWithinTheRadiusMergeGreedilyInTheirOrder) {
    using Members = std::vector<std::vector<int>>;
    const struct Case {
        const char* what;
        std::vector<QPointF> points;
        Members clusters;
    } cases[] = {
        {"49 apart merge", {{0, 0}, {49, 0}}, {{0, 1}}},
        {"51 apart do not", {{0, 0}, {51, 0}}, {{0}, {1}}},
        {"diagonally within", {{100, 100}, {130, 140}}, {{0, 1}}},
        // The first point takes all its neighbours; the second's further
        // neighbour is left for a cluster of its own.
        {"a chain is cut at the seed's radius", {{0, 0}, {40, 0}, {80, 0}}, {{0, 1}, {2}}},
        {"the seed is the first in order", {{80, 0}, {40, 0}, {0, 0}}, {{0, 1}, {2}}},
        {"equal points", {{5, 5}, {5, 5}, {5, 5}}, {{0, 1, 2}}},
        {"far apart across cells", {{-1000, 3}, {1000, 3}, {-1010, 3}}, {{0, 2}, {1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(membersOf(clusterPoints(c.points, 50.0)), c.clusters) << c.what;

    const auto clusters = clusterPoints({{0, 0}, {30, 0}, {0, 30}}, 50.0);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].centre, QPointF(10, 10));
}

TEST(Clustering, TheSamePointsAlwaysGiveTheSameClusters) {
    std::vector<QPointF> points;
    for (int i = 0; i < 500; ++i)
        points.push_back({double((i * 7919) % 997), double((i * 104729) % 991)});
    const auto first = membersOf(clusterPoints(points, 50.0));
    EXPECT_EQ(membersOf(clusterPoints(points, 50.0)), first);
    // Every point in exactly one cluster.
    std::vector<int> seen(points.size(), 0);
    for (const auto& members : first) {
        for (int member : members)
            ++seen[member];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 500);
}

TEST(Clustering, RingPositionsAreApartAndAroundTheCentre) {
    const auto spots = ringPositions(12, {100, 100}, 40.0);
    ASSERT_EQ(spots.size(), 12u);
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const QPointF next = spots[(i + 1) % spots.size()];
        EXPECT_GE(std::hypot(next.x() - spots[i].x(), next.y() - spots[i].y()), 39.0);
    }
}

class MapViewClusters : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureApplication(); }

    // Markers 100 x 30, their point 30 from the left on the bottom edge,
    // each counting its taps.
    std::vector<MapMarker> markers(const std::vector<GeoPoint>& points) {
        taps.assign(points.size(), 0);
        std::vector<MapMarker> out;
        for (std::size_t i = 0; i < points.size(); ++i) {
            out.push_back({points[i],
                           {100, 30},
                           {30, 30},
                           [](QPainter&, const QRectF&) {},
                           [this, i] { ++taps[i]; },
                           {}});
        }
        return out;
    }

    std::vector<int> taps;
};

TEST_F(MapViewClusters, AClusterSplitsWhenTheMapZoomsIn) {
    MapView view(TileLoaderOptions{}, QString());
    view.resize(400, 300);
    view.moveTo({0, 0}, 10);
    // 40 logical pixels apart at zoom 10, 80 at zoom 11.
    const double step = 40.0 * 360.0 / WebMercator::worldSize(10);
    view.setMarkers(markers({{0, 0}, {0, step}}));
    EXPECT_EQ(view.clusters().size(), 1u);
    view.setZoom(11);
    EXPECT_EQ(view.clusters().size(), 2u);
    view.setZoom(10);
    EXPECT_EQ(view.clusters().size(), 1u);
}

TEST_F(MapViewClusters, ATappedClusterFitsItsMembersAndAMarkerTapRunsItsCallback) {
    MapView view(TileLoaderOptions{}, QString());
    view.resize(400, 300);
    view.moveTo({-23.55, -46.63}, 5);
    view.setMarkers(markers({{-23.55, -46.63}, {-23.56, -46.64}, {-23.50, -46.60}}));
    ASSERT_EQ(view.clusters().size(), 1u);
    view.tapAt(view.screenPoint({-23.5367, -46.6233}));
    EXPECT_GT(view.zoom(), 5);
    EXPECT_LE(view.zoom(), 18);
    EXPECT_GT(view.clusters().size(), 1u);
    // The marker's point is 30 from its left on its bottom edge.
    view.tapAt(view.screenPoint({-23.50, -46.60}) + QPointF(40, -10));
    EXPECT_EQ(taps, (std::vector<int>{0, 0, 1}));
}

TEST_F(MapViewClusters, EqualPointsOpenIntoARingOfTappableMarkers) {
    MapView view(TileLoaderOptions{}, QString());
    view.resize(600, 500);
    view.moveTo({10, 10}, 18);
    view.setMarkers(markers({{10, 10}, {10, 10}, {10, 10}, {10, 10}}));
    ASSERT_EQ(view.clusters().size(), 1u);
    view.tapAt(view.screenPoint({10, 10}));
    EXPECT_EQ(view.zoom(), 18);
    ASSERT_EQ(view.ringMembers(), (std::vector<int>{0, 1, 2, 3}));
    const auto spots = view.ringSpots();
    ASSERT_EQ(spots.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            const auto box = [&](int k) {
                return QRectF(spots[k] - QPointF(30, 30), QSizeF(100, 30));
            };
            EXPECT_FALSE(box(i).intersects(box(j))) << i << " " << j;
        }
    }
    for (int i = 0; i < 4; ++i)
        view.tapAt(spots[i] + QPointF(5, -15));
    EXPECT_EQ(taps, (std::vector<int>{1, 1, 1, 1}));
    // A tap beside them closes the ring; a zoom step too.
    view.tapAt({5, 5});
    EXPECT_TRUE(view.ringMembers().empty());
}

// The keyboard reaches every marker and cluster in view: Tab walks them with the map itself
// before the first and the next control after the last, Enter taps, Escape closes a ring.
class MapViewKeyboard : public MapViewClusters {
  protected:
    void SetUp() override {
        MapViewClusters::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(620, 540);
        view = new MapView(TileLoaderOptions{}, QString(), window.get());
        view->setGeometry(0, 0, 400, 300);
        after = new QPushButton(QStringLiteral("depois"), window.get());
        after->setGeometry(0, 500, 100, 30);
        after->setFocusPolicy(Qt::StrongFocus);
        QWidget::setTabOrder(view, after);
        window->show();
        QApplication::setActiveWindow(window.get());
        view->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(target, &event);
    }
    // The markers the current stop holds; empty when the map itself is current.
    std::vector<int> current() {
        const auto stop = view->currentStop();
        return stop ? stop->members : std::vector<int>{};
    }

    std::unique_ptr<QWidget> window;
    MapView* view = nullptr;
    QPushButton* after = nullptr;
};

TEST_F(MapViewKeyboard, TabWalksTheStopsInViewInReadingOrderAndEnterTapsThem) {
    view->moveTo({0, 0}, 10);
    // A lone marker up left, two that merge down right, one far out of view.
    view->setMarkers(markers({{-0.05, 0.1}, {0.05, -0.1}, {-0.05, 0.12}, {5, 5}}));
    ASSERT_TRUE(view->hasFocus());
    ASSERT_EQ(view->stops().size(), 2u);
    EXPECT_TRUE(current().empty());

    press(Qt::Key_Tab);
    EXPECT_EQ(current(), (std::vector<int>{1}));
    press(Qt::Key_Tab);
    EXPECT_EQ(current(), (std::vector<int>{0, 2}));
    // The ring shows on the current stop only, and only while the map has the focus.
    const auto inked = [&](const QRectF& box) {
        const QImage image = test::render(*view, 1.0);
        const QPoint spot = (box.topLeft() + QPointF(-3, box.height() / 2)).toPoint();
        return qGray(image.pixel(spot)) < 0x40;
    };
    const QRectF clusterBox = view->currentStop()->box;
    const QRectF loneBox = view->stops()[0].box;
    EXPECT_TRUE(inked(clusterBox));
    EXPECT_FALSE(inked(loneBox));
    press(Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_FALSE(inked(clusterBox));

    // Back in, the walk goes on from the last stop and out before the map.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(view->hasFocus());
    EXPECT_EQ(current(), (std::vector<int>{0, 2}));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(current(), (std::vector<int>{1}));
    press(Qt::Key_Return);
    EXPECT_EQ(taps, (std::vector<int>{0, 1, 0, 0}));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(view->hasFocus());
    EXPECT_TRUE(current().empty());
    // Enter on the map itself taps nothing.
    press(Qt::Key_Enter);
    EXPECT_EQ(taps, (std::vector<int>{0, 1, 0, 0}));

    // Enter on a cluster zooms it apart; the walk stays on the part that holds its first marker.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(current(), (std::vector<int>{0, 2}));
    press(Qt::Key_Enter);
    EXPECT_GT(view->zoom(), 10);
    EXPECT_EQ(current(), (std::vector<int>{0}));
    press(Qt::Key_Space);
    EXPECT_EQ(taps, (std::vector<int>{1, 1, 0, 0}));
    // Markers set anew (a selection redrawn) keep the walk in place.
    view->setMarkers(markers({{-0.05, 0.1}, {0.05, -0.1}, {-0.05, 0.12}, {5, 5}}));
    EXPECT_EQ(current(), (std::vector<int>{0}));
}

TEST_F(MapViewKeyboard, EnterOpensARingItsMarkersAreStopsAndEscapeClosesIt) {
    view->moveTo({10, 10}, 18);
    view->setMarkers(markers({{10, 10}, {10, 10}, {10, 10}}));
    press(Qt::Key_Tab);
    ASSERT_EQ(current(), (std::vector<int>{0, 1, 2}));
    press(Qt::Key_Return);
    ASSERT_EQ(view->ringMembers(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(view->stops().size(), 3u);
    std::vector<int> walked = current();
    for (int i = 0; i < 2; ++i) {
        press(Qt::Key_Tab);
        const std::vector<int> now = current();
        walked.insert(walked.end(), now.begin(), now.end());
    }
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, (std::vector<int>{0, 1, 2}));
    press(Qt::Key_Enter);
    EXPECT_EQ(std::count(taps.begin(), taps.end(), 1), 1);

    press(Qt::Key_Escape);
    EXPECT_TRUE(view->ringMembers().empty());
    EXPECT_EQ(current(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(view->hasFocus());
}

}  // namespace
}  // namespace tavri::map
