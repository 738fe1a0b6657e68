// tavri_design_system/controls/layer_cache: a picture of the part of a widget's painting that stays
// put while the rest moves, drawn again only when what it shows changes.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QSize>

#include <algorithm>
#include <optional>
#include <tuple>

namespace tavri {

// The scale of the device a widget's painter draws on. Rendered into a scaled image, the
// painter scales while the device still says 1.
inline qreal deviceScaleOf(const QPainter& painter) {
    return std::max(1.0, painter.deviceTransform().m11());
}

// `Key` holds what the picture shows besides its size and scale (colours, say).
template <typename Key>
class LayerCache {
  public:
    // The picture of `size` logical pixels at `scale`, drawn by `paint(QPainter&)` on a clear
    // picture when the key, the size or the scale changed since the last one.
    template <typename Paint>
    const QPixmap& picture(const Key& key, QSize size, qreal scale, Paint&& paint) {
        const auto wanted = std::make_tuple(key, size, scale);
        if (drawnFor_ == wanted && !picture_.isNull())
            return picture_;
        QPixmap picture(size * scale);
        picture.setDevicePixelRatio(scale);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(painter);
        painter.end();
        picture_ = picture;
        drawnFor_ = wanted;
        return picture_;
    }

    // Changes each time the picture is drawn again.
    qint64 cacheKey() const { return picture_.cacheKey(); }

  private:
    QPixmap picture_;
    std::optional<std::tuple<Key, QSize, qreal>> drawnFor_;
};

}  // namespace tavri
