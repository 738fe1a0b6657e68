#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavri::map
