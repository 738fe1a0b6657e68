/*
 * Draws a value with its unit in a rounded bubble under a small triangle, both in one colour. The
 * bubble's width comes from the measured text, capped by kMaxWidth and by the widget's own width,
 * and both resizing and painting take the rectangle from bubbleRect(). The colour is resolved
 * during painting and handed to the triangle from there, so a colour change only has to request a
 * repaint.
 */
#include "tavri_design_system/results/metric_gauge_tooltip.h"

#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tavri {

namespace {

constexpr int kPointer = 10;
constexpr double kPaddingX = 12;
const TextStyle& kBubbleText = TextStyle::medium14;

// Measuring and drawing share these options, so the width reserved for the text matches the text
// drawn.
StyledTextLayout::Options oneLine() {
    return {Qt::AlignHCenter, false, 1, true};
}

}  // namespace

TrianglePainter::TrianglePainter(QColor colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setFixedSize(kPointer, kPointer);
}

bool TrianglePainter::setColour(QColor colour) {
    // The bubble's paintEvent calls this on each paint. Updating a child that is not opaque also
    // repaints the parent behind it, so without this check the two would keep repainting each
    // other.
    if (colour == colour_)
        return false;
    colour_ = colour;
    update();
    return true;
}

void TrianglePainter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QPainterPath path;
    path.moveTo(0, h);
    path.lineTo(w / 2, 0);
    path.lineTo(w, h);
    path.lineTo(0, h);
    painter.fillPath(path, colour_);
}

MetricGaugeTooltip::MetricGaugeTooltip(MetricValue value, ColorRef colour, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), colour_(colour) {
    // The pointer takes the colour when the bubble is first painted in its scope.
    pointer_ = new TrianglePainter(Qt::transparent, this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MetricGaugeTooltip::setColour(ColorRef colour) {
    colour_ = colour;
    update();
}

QString MetricGaugeTooltip::text() const {
    return QString::fromStdString(value_.value + " " + value_.unit);
}

double MetricGaugeTooltip::bubbleWidth() const {
    StyledTextLayout layout(text(), kBubbleText, oneLine());
    // A text 61.3 wide rounds up to 62 and gives 86 with both paddings; in a widget 60 wide the
    // bubble shrinks to 60.
    const double natural = std::ceil(layout.layout(-1).width()) + 2 * kPaddingX;
    return std::min<double>(natural, std::min(kMaxWidth, std::max(width(), 0)));
}

QRectF MetricGaugeTooltip::bubbleRect() const {
    const double w = bubbleWidth();
    // The column centres its children across: the bubble under the pointer.
    const double left = std::max(0.0, (std::min<double>(width(), w) - w) / 2);
    return QRectF(left, kPointer, w, kBubbleHeight);
}

QSize MetricGaugeTooltip::sizeHint() const {
    StyledTextLayout layout(text(), kBubbleText, oneLine());
    // The same natural width as in bubbleWidth(), but without the limit of the current width, so
    // the hint does not depend on the size the widget already has.
    const double natural = std::ceil(layout.layout(-1).width()) + 2 * kPaddingX;
    return QSize(static_cast<int>(std::min<double>(natural, kMaxWidth)), kPointer + kBubbleHeight);
}

QSize MetricGaugeTooltip::minimumSizeHint() const {
    return QSize(kPointer, kPointer + kBubbleHeight);
}

void MetricGaugeTooltip::resizeEvent(QResizeEvent*) {
    const QRectF bubble = bubbleRect();
    // The triangle is centred on the bubble: a centre at x = 43 puts its left edge at 38. It fills
    // the top 10 pixels, and its base meets the bubble's top edge.
    pointer_->move(static_cast<int>(std::round(bubble.center().x() - kPointer / 2.0)), 0);
}

void MetricGaugeTooltip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bubble = bubbleRect();
    const QColor fill = colour();
    pointer_->setColour(fill);
    const QPainterPath shape = roundedPath(bubble, CornerRadii::all(24));
    painter.fillPath(shape, fill);
    painter.setPen(QPen(fill, 1));
    painter.drawPath(shape);
    StyledTextLayout layout(text(), kBubbleText, oneLine());
    const QSizeF size = layout.layout(bubble.width() - 2 * kPaddingX);
    const FigmaThemeVariables& set = colors(this);
    // The text colour is chosen against the fill resolved above, so it follows each colour or
    // token set change.
    painter.setPen(QColor::fromRgba(set.value(textTokenOn(fill.rgba(), set))));
    layout.draw(painter, QPointF(bubble.left() + kPaddingX,
                                 bubble.top() + (bubble.height() - size.height()) / 2));
}

}  // namespace tavri
