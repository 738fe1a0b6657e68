/*
 * Lays out and draws a value above its unit. The size hint and the paint each build the same two
 * one-line layouts from the stored value and keep nothing between calls.
 */
#include "tavri_design_system/dials/velocimetro.h"

#include "tavri_design_system/tokens/text_style.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavri {

namespace {

constexpr int kMinWidth = 65;
constexpr int kMaxHeight = 72;

StyledTextLayout::Options oneLine() {
    return {Qt::AlignLeft, false, 0, false};
}

}  // namespace

Velocimetro::Velocimetro(MetricValue value, QWidget* parent)
    : QWidget(parent), value_(std::move(value)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// An equal value returns early, which saves a layout pass and a repaint.
void Velocimetro::setValue(const MetricValue& value) {
    if (value == value_)
        return;
    value_ = value;
    // With the fixed size policy a layout gives the widget its size hint, so a longer text needs a
    // new layout pass as well as a repaint.
    updateGeometry();
    update();
}

QString Velocimetro::shownValue() const {
    return value_.value.empty() ? QStringLiteral("0") : QString::fromStdString(value_.value);
}

QSize Velocimetro::sizeHint() const {
    StyledTextLayout value(shownValue(), TextStyle::regular32, oneLine());
    StyledTextLayout unit(QString::fromStdString(value_.unit), TextStyle::bold16, oneLine());
    const QSizeF valueSize = value.layout(-1);
    const QSizeF unitSize = unit.layout(-1);
    const double width = std::max({double(kMinWidth), valueSize.width(), unitSize.width()});
    // Heights of 44.2 and 19.5 give 63.7, rounded up to 64 below; a sum of 80 is cut to 72.
    const double height = std::min(double(kMaxHeight), valueSize.height() + unitSize.height());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void Velocimetro::paintEvent(QPaintEvent*) {
    StyledTextLayout value(shownValue(), TextStyle::regular32, oneLine());
    StyledTextLayout unit(QString::fromStdString(value_.unit), TextStyle::bold16, oneLine());
    const QSizeF valueSize = value.layout(-1);
    // The unit's size is not needed, as nothing is placed below it.
    unit.layout(-1);
    QPainter painter(this);
    painter.setPen(QColor::fromRgba(colors(this).commonText()));
    value.draw(painter, QPointF(0, 0));
    unit.draw(painter, QPointF(0, valueSize.height()));
}

}  // namespace tavri
