/*
 * Turns a text style into a QFont and lays text out in line boxes of equal height.
 * StyledTextLayout takes its font when constructed, so a later text scale does not change that
 * font. layout() breaks the text, shortens it to the allowed lines and positions them, and draw()
 * then paints the result. layout() starts from the stored text each time, so it may be called
 * again with another width.
 */
#include "tavri_design_system/tokens/text_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavri {

namespace {

// Being constexpr lets the constants below be initialised at compile time, before any start-up
// code could read them.
constexpr TextStyle style(int size, int weight) {
    return TextStyle{size, weight, 1.5, std::nullopt};
}

// Wide enough for any line of the program when a text is laid out without wrapping.
constexpr double kUnbounded = 1.0e6;

// A plain global without locking, read each time font() builds a font.
double gTextScale = 1.0;

}  // namespace

const TextStyle TextStyle::regular12 = style(12, 400);
const TextStyle TextStyle::regular14 = style(14, 400);
const TextStyle TextStyle::regular16 = style(16, 400);
const TextStyle TextStyle::regular32 = style(32, 400);
const TextStyle TextStyle::medium14 = style(14, 500);
const TextStyle TextStyle::medium16 = style(16, 500);
const TextStyle TextStyle::medium18 = style(18, 500);
const TextStyle TextStyle::medium20 = style(20, 500);
const TextStyle TextStyle::medium24 = style(24, 500);
const TextStyle TextStyle::bold14 = style(14, 700);
const TextStyle TextStyle::bold16 = style(16, 700);
const TextStyle TextStyle::bold18 = style(18, 700);

QFont TextStyle::font() const {
    QFont font;
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    // 14 px at scale 1.25 is 17.5 and becomes 18. The floor of 1 is there because QFont accepts
    // only sizes above 0.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize * gTextScale))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    // Unhinted outlines look the same in a window and off screen.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setUnderline(underline);
    return font;
}

void TextStyle::setTextScale(double scale) {
    gTextScale = scale;
}

double TextStyle::textScale() {
    return gTextScale;
}

TextStyle TextStyle::underlined() const {
    TextStyle copy = *this;
    copy.underline = true;
    return copy;
}

TextStyle TextStyle::withColor(QRgb rgb) const {
    TextStyle copy = *this;
    copy.color = rgb;
    return copy;
}

StyledTextLayout::StyledTextLayout(const QString& text, const TextStyle& style, Options options)
    : text_(text), style_(style), options_(options), font_(style.font()) {}

void StyledTextLayout::build(const QString& text) {
    layout_ = std::make_unique<QTextLayout>(text, font_);
    QTextOption option;
    option.setWrapMode(options_.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                     : QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout_->setTextOption(option);
}

// A negative width means no limit: lines get kUnbounded and the box shrinks to the widest one. A
// maxLines of 0 or less sets no limit on lines.
QSizeF StyledTextLayout::layout(double width) {
    const double lineWidth = width >= 0 ? width : kUnbounded;
    QString text = text_;
    // QTextLayout breaks a line at LineSeparator, not at a newline character.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    elided_ = false;
    if (!options_.wrap && width >= 0 && options_.maxLines > 0 && options_.ellipsis) {
        // One unwrapped line that must fit.
        const QString fitted = QFontMetricsF(font_).elidedText(text, Qt::ElideRight, width);
        elided_ = fitted != text;
        text = fitted;
    }
    build(text);

    layout_->beginLayout();
    for (int count = 0;; ++count) {
        QTextLine line = layout_->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        // Reached only when a line beyond the limit exists. With maxLines 2 and text for three
        // lines, count is 2 at the third, and lastStart is where the second begins.
        if (options_.maxLines > 0 && count == options_.maxLines) {
            // More text than lines: the last allowed line ends in an ellipsis (or is cut
            // where it breaks, without one); lines past the limit are never laid out.
            const int lastStart = layout_->lineAt(count - 1).textStart();
            layout_->endLayout();
            if (options_.ellipsis) {
                QString rest = text.mid(lastStart);
                // Forced breaks in the remainder become spaces, so it can be shortened as one
                // line.
                rest.replace(QChar::LineSeparator, QLatin1Char(' '));
                // The text before lastStart is unchanged and breaks as it did the first time; only
                // the last allowed line is replaced.
                build(text.left(lastStart) +
                      QFontMetricsF(font_).elidedText(rest, Qt::ElideRight, lineWidth));
            } else {
                build(text);
            }
            layout_->beginLayout();
            // The new layout has to be broken again from its first line, stopping early if the
            // shortened text needs fewer lines.
            for (int kept = 0; kept < options_.maxLines; ++kept) {
                QTextLine again = layout_->createLine();
                if (!again.isValid())
                    break;
                again.setLineWidth(lineWidth);
            }
            elided_ = true;
            break;
        }
    }
    layout_->endLayout();

    double widest = 0;
    for (int i = 0; i < layout_->lineCount(); ++i)
        widest = std::max(widest, layout_->lineAt(i).naturalTextWidth());
    // Alignment works within this box, so without a width shorter lines align against the widest.
    const double boxWidth = width >= 0 ? width : widest;
    const double lineBox = style_.lineBoxHeight();
    for (int i = 0; i < layout_->lineCount(); ++i) {
        QTextLine line = layout_->lineAt(i);
        double x = 0;
        if (options_.alignment & Qt::AlignHCenter)
            x = (boxWidth - line.naturalTextWidth()) / 2;
        else if (options_.alignment & Qt::AlignRight)
            x = boxWidth - line.naturalTextWidth();
        line.setPosition(QPointF(x, i * lineBox + (lineBox - line.height()) / 2));
    }
    size_ = QSizeF(boxWidth, layout_->lineCount() * lineBox);
    return size_;
}

void StyledTextLayout::draw(QPainter& painter, QPointF origin) const {
    // There is nothing to paint until layout() has run once.
    if (!layout_)
        return;
    layout_->draw(&painter, origin);
}

}  // namespace tavri
