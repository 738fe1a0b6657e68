// Helpers of the widget tests: one application on the offscreen platform with the design
// system set up and animations at their end state, scoped time zone and locale, rendering a
// widget to an image, colour probes and saved images for a person to look at.
#pragma once

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tavri::test {

// The process's QApplication, made on first call: offscreen platform (unless the
// developer asked for another), initialiseDesignSystem, motion scale 0.
void ensureGuiApplication();

// Sets TZ for its lifetime.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Sets QLocale's default for its lifetime.
class ScopedDefaultLocale {
  public:
    explicit ScopedDefaultLocale(const QLocale& locale);
    ~ScopedDefaultLocale();
    ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
    ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

  private:
    QLocale previous_;
};

// Lays `widget` out at `size` (its own size when empty) and paints it, with its
// background, into an image of that logical size at the pixel ratio `dpr`.
QImage renderWidget(QWidget* widget, QSize size = QSize(), double dpr = 1.0);

// The colour at a logical point of an image (any pixel ratio).
QColor colourAt(const QImage& image, QPointF point);
// Whether each channel (alpha included) differs by at most `tolerance`.
bool colourNear(QColor actual, QColor expected, int tolerance = 8);
bool colourNearAt(const QImage& image, QPointF point, QColor expected, int tolerance = 8);

struct Ink {
    QRect bounds;  // logical pixels; empty when there is none
    int pixels = 0;
};
// Where a colour appears within a logical rectangle (the whole image when empty).
Ink inkOf(const QImage& image, QColor colour, QRectF within = QRectF(), int tolerance = 8);
// Pixels differing from `background` by more than the tolerance.
Ink inkOtherThan(const QImage& image, QColor background, QRectF within = QRectF(),
                 int tolerance = 8);

// The strongest contrast ratio any pixel of `within` makes with `against`: for a text, how
// its ink reads on its ground, whatever its anti-aliased edges do.
double strongestContrast(const QImage& image, QRectF within, QColor against);

// Shown widgets below `widget` whose geometry leaves their parent's rectangle, each as
// "Class at x,y wxh in Parent wxh" (a scroll area's viewport shows part of its content by
// design, and what lies in it is measured against the content).
std::vector<std::string> widgetsOutsideTheirParent(const QWidget* widget);
// Shown texts below `widget` (the design system's TavriText) that do not show whole: cut to
// an ellipsis, or needing more width or height than their box, each as
// "“text” wxh needs wxh".
std::vector<std::string> clippedTexts(const QWidget* widget);

// Saves a PNG under the build's test-artefacts/<test binary>/ and returns its path.
QString saveArtefact(const QImage& image, const QString& name);

// Renders `window`, expects each text below it whole and each widget inside its parent, and
// saves the picture as `name` for a person to look at.
void expectWholeAndSave(QWidget* window, const QString& name);

}  // namespace tavri::test
