#include "support/gui_support.h"

#include "tavri_design_system/design_system.h"
#include "tavri_design_system/motion.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace tavri::test {

void ensureGuiApplication() {
    if (QApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "tavri_gui_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives until the process ends
    }
    initialiseDesignSystem(*qApp);
    Motion::setScale(0);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ"))
        previous_ = current;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_)
        setenv("TZ", previous_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

ScopedDefaultLocale::ScopedDefaultLocale(const QLocale& locale) : previous_(QLocale()) {
    QLocale::setDefault(locale);
}

ScopedDefaultLocale::~ScopedDefaultLocale() {
    QLocale::setDefault(previous_);
}

QImage renderWidget(QWidget* widget, QSize size, double dpr) {
    if (size.isEmpty())
        size = widget->size().isEmpty() ? widget->sizeHint() : widget->size();
    widget->ensurePolished();
    widget->resize(size);
    if (auto* layout = widget->layout())
        layout->activate();
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget->render(&painter, QPoint(), QRegion(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return image;
}

QColor colourAt(const QImage& image, QPointF point) {
    const double dpr = image.devicePixelRatio();
    const QPoint pixel(static_cast<int>(std::floor(point.x() * dpr)),
                       static_cast<int>(std::floor(point.y() * dpr)));
    if (!image.rect().contains(pixel))
        return QColor();
    return QColor::fromRgba(image.pixel(pixel));
}

bool colourNear(QColor actual, QColor expected, int tolerance) {
    return actual.isValid() && std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

bool colourNearAt(const QImage& image, QPointF point, QColor expected, int tolerance) {
    return colourNear(colourAt(image, point), expected, tolerance);
}

namespace {

template <typename Match>
Ink scan(const QImage& image, QRectF within, Match match) {
    const double dpr = image.devicePixelRatio();
    QRect pixels = within.isEmpty() ? image.rect()
                                    : QRectF(within.topLeft() * dpr, within.size() * dpr)
                                          .toAlignedRect()
                                          .intersected(image.rect());
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    Ink ink;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (!match(QColor::fromRgba(image.pixel(x, y))))
                continue;
            ++ink.pixels;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    if (ink.pixels > 0) {
        ink.bounds =
            QRectF(QPointF(left / dpr, top / dpr), QPointF((right + 1) / dpr, (bottom + 1) / dpr))
                .toAlignedRect();
    }
    return ink;
}

}  // namespace

Ink inkOf(const QImage& image, QColor colour, QRectF within, int tolerance) {
    return scan(image, within,
                [&](QColor actual) { return colourNear(actual, colour, tolerance); });
}

Ink inkOtherThan(const QImage& image, QColor background, QRectF within, int tolerance) {
    return scan(image, within,
                [&](QColor actual) { return !colourNear(actual, background, tolerance); });
}

QString saveArtefact(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(TAVRI_TEST_ARTEFACTS_DIR "/") +
                           QString::fromLocal8Bit(program_invocation_short_name);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path, "PNG");
    return path;
}

}  // namespace tavri::test
