#include "tavri_design_system/icons/tavri_icons.h"

#include "tavri_common/logging.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace tavri {

namespace {

std::string codePointText(char32_t codePoint) {
    return QStringLiteral("U+%1")
        .arg(static_cast<uint>(codePoint), 4, 16, QLatin1Char('0'))
        .toUpper()
        .toStdString();
}

void warnUnknown(char32_t codePoint) {
    static QMutex mutex;
    static QSet<char32_t> warned;
    QMutexLocker lock(&mutex);
    if (warned.contains(codePoint))
        return;
    warned.insert(codePoint);
    Logger::get("TavriIcons").warning("No icon for the code point " + codePointText(codePoint));
}

QSvgRenderer* rendererOf(const TavriIcon& icon) {
    static QHash<char32_t, std::shared_ptr<QSvgRenderer>> renderers;
    auto& renderer = renderers[icon.codePoint];
    if (!renderer) {
        renderer = std::make_shared<QSvgRenderer>(
            QString::fromUtf8(icon.file.data(), static_cast<qsizetype>(icon.file.size())));
    }
    return renderer.get();
}

// The black drawing at `pixels` square, tinted: the colour replaces the black where the
// drawing has ink and keeps its coverage.
QImage tinted(const TavriIcon& icon, int pixels, const QColor& colour) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    rendererOf(icon)->render(&painter, QRectF(0, 0, pixels, pixels));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    return image;
}

using PictureKey = std::tuple<char32_t, int, QRgb, int>;

// The pictures made for pixmap(), the least recently used dropped once their pixels pass
// the limit: a colour animation asks for a picture of a new colour every frame.
class PictureCache {
  public:
    explicit PictureCache(qsizetype limitBytes) : limit_(limitBytes) {}

    std::optional<QPixmap> find(const PictureKey& key) {
        const auto found = index_.find(key);
        if (found == index_.end())
            return std::nullopt;
        recent_.splice(recent_.begin(), recent_, found->second);
        return found->second->pixmap;
    }

    void insert(const PictureKey& key, const QPixmap& pixmap) {
        recent_.push_front({key, pixmap});
        index_[key] = recent_.begin();
        bytes_ += bytesOf(pixmap);
        while (bytes_ > limit_ && recent_.size() > 1) {
            bytes_ -= bytesOf(recent_.back().pixmap);
            index_.erase(recent_.back().key);
            recent_.pop_back();
        }
    }

    qsizetype bytes() const { return bytes_; }

  private:
    struct Entry {
        PictureKey key;
        QPixmap pixmap;
    };
    static qsizetype bytesOf(const QPixmap& pixmap) {
        return qsizetype(pixmap.width()) * pixmap.height() * 4;
    }

    qsizetype limit_;
    qsizetype bytes_ = 0;
    std::list<Entry> recent_;  // most recently used first
    std::map<PictureKey, std::list<Entry>::iterator> index_;
};

QMutex pictureMutex;
PictureCache pictures(TavriIcons::kCacheLimitBytes);

}  // namespace

const TavriIcon* TavriIcons::find(char32_t codePoint) {
    for (const auto& icon : catalogue) {
        if (icon.codePoint == codePoint)
            return &icon;
    }
    return nullptr;
}

qsizetype TavriIcons::cachedBytes() {
    QMutexLocker lock(&pictureMutex);
    return pictures.bytes();
}

QPixmap TavriIcons::pixmap(char32_t glyph, int size, const QColor& colour, double dpr) {
    const TavriIcon* icon = find(glyph);
    if (icon == nullptr || size <= 0) {
        if (icon == nullptr)
            warnUnknown(glyph);
        return QPixmap();
    }
    const int pixels = static_cast<int>(std::ceil(size * dpr));
    const PictureKey key{glyph, size, colour.rgba(), pixels};
    QMutexLocker lock(&pictureMutex);
    if (auto found = pictures.find(key))
        return *found;
    QPixmap pixmap = QPixmap::fromImage(tinted(*icon, pixels, colour));
    pixmap.setDevicePixelRatio(dpr);
    pictures.insert(key, pixmap);
    return pixmap;
}

void TavriIcons::paint(QPainter& painter, char32_t glyph, const QRectF& box, const QColor& colour) {
    const TavriIcon* icon = find(glyph);
    if (icon == nullptr) {
        warnUnknown(glyph);
        return;
    }
    if (box.isEmpty())
        return;
    // Drawn at the pixels the box covers on the device, so a scaled painter stays sharp. A
    // widget rendered into an image of a higher pixel ratio (QWidget::render) has a device
    // that reports the screen's ratio: the device transform holds the real scale.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform& transform = painter.worldTransform();
    const double worldScale = std::max(std::abs(transform.m11()), std::abs(transform.m22()));
    const QTransform device = painter.deviceTransform();
    const double deviceScale = std::hypot(device.m11(), device.m12());
    const double scale = std::max({1.0, dpr * worldScale, deviceScale});
    const int size = static_cast<int>(std::ceil(std::max(box.width(), box.height())));
    const QPixmap tintedIcon = pixmap(glyph, size, colour, scale);
    painter.drawPixmap(box, tintedIcon, QRectF(tintedIcon.rect()));
}

}  // namespace tavri
