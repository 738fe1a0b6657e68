// Pictures of what the marker layer draws: a cluster is painted once per
// count and pixel ratio, a lone marker once until the markers change, and
// both are then copied on whole device pixels, which is much faster than
// painting a label again every frame.
#pragma once

#include <QHash>
#include <QImage>

#include "tavri_map_view/map_marker.h"

namespace tavri::map {

class MarkerPictures {
  public:
    const QImage& cluster(int count, double pixelRatio, const ClusterStyle& style);
    // The picture of markers[index]; it counts as drawn in this frame.
    const QImage& marker(int index, const MapMarker& marker, double pixelRatio);

    void startFrame() { ++frame_; }
    // Drops the pictures of the markers not drawn since startFrame(), so the
    // pictures kept are bounded by what the view shows.
    void dropUndrawnMarkers();
    void forgetClusters() { clusters_.clear(); }
    void forgetMarkers() { markers_.clear(); }

  private:
    struct MarkerPicture {
        QImage image;
        quint64 frame = 0;
    };

    QHash<qint64, QImage> clusters_;
    QHash<int, MarkerPicture> markers_;
    quint64 frame_ = 0;
};

}  // namespace tavri::map
