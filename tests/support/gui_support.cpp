/*
 * Draws widgets into images without showing them and inspects them in two ways: by the colours of
 * the pixels and by the geometry of the widget tree. Points and rectangles come in logical units
 * and are turned into device pixels with the image's own ratio. The geometry checks read sizes as
 * they stand, so the layout has to be done first; expectWholeAndSave() gets that from
 * renderWidget(). ensureGuiApplication() has to run before a widget is made.
 */
#include "support/gui_support.h"

#include "tavri_design_system/setup/design_system.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace tavri::test {

void ensureGuiApplication() {
    if (QApplication::instance() == nullptr) {
        // The 0 keeps a platform already set in the environment, so a test can be run on a real
        // display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication refers to argc and argv for as long as it lives, hence the statics.
        static int argc = 1;
        static char name[] = "tavri_gui_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives until the process ends
    }
    initialiseDesignSystem(*qApp);
    Motion::setScale(0);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    // Remembers whether TZ was set at all: the destructor restores the old value or removes the
    // variable.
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
    // A widget never shown may have had neither its style applied nor its layout run; both would
    // otherwise wait for the show, and the picture would have the wrong geometry.
    widget->ensurePolished();
    widget->resize(size);
    if (auto* layout = widget->layout())
        layout->activate();
    // Device pixels: 100x40 at a ratio of 2 gives an image of 200x80, on which the painter still
    // works in logical units.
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
    // Floor, not a plain cast: at a ratio of 1, x = -0.3 becomes -1 and lies outside the image,
    // where a cast would give 0 and read the edge pixel.
    const QPoint pixel(static_cast<int>(std::floor(point.x() * dpr)),
                       static_cast<int>(std::floor(point.y() * dpr)));
    if (!image.rect().contains(pixel))
        return QColor();
    return QColor::fromRgba(image.pixel(pixel));
}

bool colourNear(QColor actual, QColor expected, int tolerance) {
    // An invalid colour, as colourAt() gives outside the image, matches nothing. The tolerance
    // holds for each channel and includes its end: with 2, 100 matches 102 but not 103.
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
    // An empty `within` means the whole image. Any other is widened to whole pixels and clipped,
    // so one wholly outside yields no ink.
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
        // right and bottom are the last matching pixels, hence the + 1: at a ratio of 2, columns 5
        // to 7 span 2.5 to 4 and, rounded outwards, 2 to 4.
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

double strongestContrast(const QImage& image, QRectF within, QColor against) {
    double best = 1;
    scan(image, within, [&](QColor actual) {
        best = std::max(best, contrastRatio(actual.rgb(), against.rgb()));
        // scan() serves just as the walk over the pixels: nothing is counted, and `best` stays 1
        // when there is no pixel to compare.
        return false;
    });
    return best;
}

namespace {

// A scroll area's viewport shows part of a larger content widget by design.
bool isScrollViewport(const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area != nullptr && area->viewport() == widget;
}

std::string sizeText(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The shown widgets below `widget`, depth first.
void eachShownChild(const QWidget* widget, const std::function<void(const QWidget&)>& visit) {
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        // isHidden() rather than !isVisible(): the children of a window not yet shown are
        // invisible but not hidden, and they are wanted here. A hidden widget is left out with all
        // below it.
        if (childWidget == nullptr || childWidget->isWindow() || childWidget->isHidden())
            continue;
        visit(*childWidget);
        eachShownChild(childWidget, visit);
    }
}

}  // namespace

std::vector<std::string> widgetsOutsideTheirParent(const QWidget* widget) {
    std::vector<std::string> found;
    eachShownChild(widget, [&found](const QWidget& child) {
        const QWidget* parent = child.parentWidget();
        if (isScrollViewport(parent) || parent->rect().contains(child.geometry()))
            return;
        const QRect g = child.geometry();
        found.push_back(std::string(child.metaObject()->className()) + " at " +
                        std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
                        sizeText(g.size()) + " in " + parent->metaObject()->className() + " " +
                        sizeText(parent->size()));
    });
    return found;
}

std::vector<std::string> clippedTexts(const QWidget* widget) {
    std::vector<std::string> found;
    eachShownChild(widget, [&found](const QWidget& child) {
        const auto* text = qobject_cast<const TavriText*>(&child);
        if (text == nullptr || text->text().isEmpty())
            return;
        // The laid-out lines, placed in the box as the text paints them: a wrapping text takes
        // the lines its width gives, any other one line as wide as it needs. The glyphs sit
        // in the middle of each line box, so a box may lose the leading around them.
        const bool wraps = text->hasHeightForWidth();
        const QSize needs =
            wraps ? QSize(text->width(), text->heightForWidth(text->width())) : text->sizeHint();
        const QSize box = text->size();
        const Qt::Alignment align = text->alignment();
        // Negative when the lines are taller than the box: centred text then overflows equally at
        // both ends, bottom-aligned text at the top.
        const double y = align & Qt::AlignVCenter  ? (box.height() - needs.height()) / 2.0
                         : align & Qt::AlignBottom ? box.height() - needs.height()
                                                   : 0.0;
        const TextStyle& style = text->textStyle();
        const double leading = (style.lineBoxHeight() - QFontMetricsF(style.font()).height()) / 2;
        constexpr double kRounding = 1.0;
        // With centred lines of 24 in a box of 20 and a leading of 3, y is -2 and the glyphs run
        // from 1 to 19: whole. Lines of 32 with the same leading start them at -3: cut.
        bool cut =
            y + leading < -kRounding || y + needs.height() - leading > box.height() + kRounding;
        if (!wraps) {
            // A wrapping text is measured at its own width, so only a single line can stick out
            // sideways.
            const double x = align & Qt::AlignHCenter ? (box.width() - needs.width()) / 2.0
                             : align & Qt::AlignRight ? box.width() - needs.width()
                                                      : 0.0;
            cut = cut || x < -kRounding || x + needs.width() > box.width() + kRounding;
        }
        const bool elided = text->elided();
        if (!cut && !elided)
            return;
        found.push_back("\u201c" + text->text().toStdString() + "\u201d " + sizeText(box) +
                        " needs " + sizeText(needs) + (elided ? ", cut to an ellipsis" : ""));
    });
    return found;
}

QString saveArtefact(const QImage& image, const QString& name) {
    // One folder per test program, so that equal names in two of them do not overwrite each other.
    const QString folder = QStringLiteral(TAVRI_TEST_ARTEFACTS_DIR "/") +
                           QString::fromLocal8Bit(program_invocation_short_name);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path, "PNG");
    return path;
}

void expectWholeAndSave(QWidget* window, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    // Comes before the checks, since it polishes and lays out the window. A failed EXPECT does not
    // end the function, so the picture is saved for a failing window too.
    const QImage image = renderWidget(window);
    EXPECT_EQ(clippedTexts(window), std::vector<std::string>{});
    EXPECT_EQ(widgetsOutsideTheirParent(window), std::vector<std::string>{});
    saveArtefact(image, name);
}

}  // namespace tavri::test
