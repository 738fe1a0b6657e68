// Greedy clustering of points on the screen: the first point not yet taken,
// in the given order, takes every later free point within the radius of it,
// so the same points always give the same clusters.
#pragma once

#include <vector>

#include <QPointF>

namespace tavri::map {

struct PointCluster {
    // Indices into the clustered points, ascending.
    std::vector<int> members;
    // The mean of the members.
    QPointF centre;
};

// Points and radius in one unit (the view's logical pixels at its zoom).
// Linear in the number of points: each point only looks at its neighbour cells.
std::vector<PointCluster> clusterPoints(const std::vector<QPointF>& points, double radius);

// Where `count` markers sit around a centre so that each can be told apart:
// evenly on a circle, neighbours `spacing` apart (markers whose diagonal is
// shorter than the spacing never overlap).
std::vector<QPointF> ringPositions(int count, const QPointF& centre, double spacing);

}  // namespace tavri::map
