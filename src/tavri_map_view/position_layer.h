// The device's position on the map: a dot with its accuracy circle, in each
// copy of the world in view.
#pragma once

#include "tavri_map_view/map_camera.h"
#include "tavri_map_view/web_mercator.h"

class QPainter;

namespace tavri::map {

struct MapPosition {
    GeoPoint point;
    double accuracyMetres = 0.0;

    bool operator==(const MapPosition&) const = default;
};

void paintPosition(QPainter& painter, const Viewport& view, const MapPosition& position);

}  // namespace tavri::map
