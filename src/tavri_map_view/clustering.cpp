/*
 * Groups screen points through a hash grid, and places spots evenly on a circle. clusterPoints
 * files each index under its grid cell, then walks the points in order: a point still free becomes
 * a seed and claims free points from the nine cells around it. The two public functions share no
 * state.
 */
#include "tavri_map_view/clustering.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>

namespace tavri::map {

namespace {

// Masking the row keeps a negative one from flooding the column's half with sign bits: row -1
// fills only the low 32 bits.
int64_t cellKey(int64_t column, int64_t row) {
    return (column << 32) ^ (row & 0xffffffff);
}

}  // namespace

std::vector<PointCluster> clusterPoints(const std::vector<QPointF>& points, double radius) {
    std::vector<PointCluster> clusters;
    if (points.empty())
        return clusters;
    // The grid needs a positive cell size to divide by. At radius 0 only points that coincide with
    // the seed join it.
    const double cell = radius > 0 ? radius : 1.0;
    // Floor, not truncation, keeps cells equally wide across zero: with cells of 40, -10 falls in
    // cell -1. Rows use it too.
    auto column = [&](double v) { return static_cast<int64_t>(std::floor(v / cell)); };
    // Each cell's points in ascending order, as they were added.
    std::unordered_map<int64_t, std::vector<int>> cells;
    cells.reserve(points.size());
    for (int i = 0; i < static_cast<int>(points.size()); ++i)
        cells[cellKey(column(points[i].x()), column(points[i].y()))].push_back(i);

    std::vector<char> taken(points.size(), 0);
    const double radiusSquared = radius * radius;
    for (int i = 0; i < static_cast<int>(points.size()); ++i) {
        if (taken[i])
            continue;
        taken[i] = 1;
        PointCluster cluster;
        cluster.members.push_back(i);
        const QPointF seed = points[i];
        const int64_t seedColumn = column(seed.x());
        const int64_t seedRow = column(seed.y());
        // A cell is as wide as the radius, so a point in reach is at most one cell away: with
        // radius 40, a seed at 35 reaches 75, in column 1.
        for (int64_t dc = -1; dc <= 1; ++dc) {
            for (int64_t dr = -1; dr <= 1; ++dr) {
                auto found = cells.find(cellKey(seedColumn + dc, seedRow + dr));
                if (found == cells.end())
                    continue;
                for (int j : found->second) {
                    if (taken[j])
                        continue;
                    const double dx = points[j].x() - seed.x();
                    const double dy = points[j].y() - seed.y();
                    if (dx * dx + dy * dy <= radiusSquared) {
                        taken[j] = 1;
                        cluster.members.push_back(j);
                    }
                }
            }
        }
        // Cells are visited by column and row, which mixes the indices.
        std::sort(cluster.members.begin(), cluster.members.end());
        QPointF sum;
        for (int member : cluster.members)
            sum += points[member];
        cluster.centre = sum / static_cast<double>(cluster.members.size());
        clusters.push_back(std::move(cluster));
    }
    return clusters;
}

std::vector<QPointF> ringPositions(int count, const QPointF& centre, double spacing) {
    std::vector<QPointF> positions;
    if (count <= 0)
        return positions;
    // Neighbours on a circle are 2 * radius * sin(pi / count) apart; six markers give a radius
    // equal to the spacing. A single marker skips the formula, whose sine would be almost zero.
    const double radius =
        count == 1 ? 0.0
                   : std::max(spacing / 2.0, spacing / (2.0 * std::sin(std::numbers::pi / count)));
    for (int i = 0; i < count; ++i) {
        // Clockwise from the top.
        const double angle = -std::numbers::pi / 2 + 2.0 * std::numbers::pi * i / count;
        positions.push_back(centre + QPointF(std::cos(angle), std::sin(angle)) * radius);
    }
    return positions;
}

}  // namespace tavri::map
