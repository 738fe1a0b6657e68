/*
 * Finds a named picture among the Qt resources, renders it at the pixel size the screen needs and
 * paints it in a widget that can also act as a button. Each paint asks assetPixmap for the
 * picture, which looks in the shared pixmap cache before it renders. A change of name or of scale
 * therefore needs no more than a repaint.
 */
#include "common_ui/widgets/asset_image.h"

#include "tavri_common/logging.h"
#include "tavri_design_system/controls/focus_ring.h"

#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace tavri {

namespace {

QString resourceOf(const QString& name) {
    return QStringLiteral(":/") + name;
}

// Both "icons/a.png" and "icons/a" lead to ":/icons/a.svg".
QString drawingOf(const QString& name) {
    QString svg = name;
    if (svg.endsWith(QStringLiteral(".png")))
        svg.chop(4);
    return resourceOf(svg + QStringLiteral(".svg"));
}

}  // namespace

bool assetExists(const QString& name) {
    return QFile::exists(resourceOf(name)) || QFile::exists(drawingOf(name));
}

QPixmap assetPixmap(const QString& name, QSize size, double dpr) {
    // Logical size times ratio, rounded: 24 by 24 at 1.5 gives 36 by 36. The key carries these
    // pixels, so each scale gets a rendering of its own.
    const QSize pixels(int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr)));
    const QString key =
        QStringLiteral("asset:%1:%2x%3").arg(name).arg(pixels.width()).arg(pixels.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QImage image;
    // The drawing wins over the bitmap even when the name ends in ".png", as it stays sharp at any
    // size.
    if (QFile::exists(drawingOf(name))) {
        QSvgRenderer renderer(drawingOf(name));
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, which would show wherever the drawing paints
        // nothing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    } else if (QFile::exists(resourceOf(name))) {
        image =
            QImage(resourceOf(name)).scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else {
        Logger::get("AssetImage").warning("No asset " + name.toStdString());
        return QPixmap();
    }
    pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

AssetImage::AssetImage(QString name, QSize size, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), onTap_(std::move(onTap)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(size_);
    // Without a tap handler the picture is mere decoration: no hand cursor and no Tab stop.
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
}

void AssetImage::setName(QString name) {
    // The same name again costs no repaint. The size is fixed, so a new name never changes the
    // layout.
    if (name == name_)
        return;
    name_ = std::move(name);
    update();
}

void AssetImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter's own scale: rendering into an image of another ratio paints through it.
    const double dpr = std::max(1.0, painter.deviceTransform().m11());
    const QPixmap pixmap = assetPixmap(name_, size_, dpr);
    if (!pixmap.isNull())
        painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(size_)), pixmap, QRectF(pixmap.rect()));
    paintFocusRing(painter, this, 8);
}

void AssetImage::mouseReleaseEvent(QMouseEvent* event) {
    // The release must lie inside the picture, so dragging off it cancels the tap.
    if (onTap_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        onTap_();
}

void AssetImage::keyPressEvent(QKeyEvent* event) {
    if (onTap_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                   event->key() == Qt::Key_Space)) {
        onTap_();
        return;
    }
    // Other keys, and every key when there is no tap handler, go to the base class, which leaves
    // them for the parent.
    QWidget::keyPressEvent(event);
}

}  // namespace tavri
