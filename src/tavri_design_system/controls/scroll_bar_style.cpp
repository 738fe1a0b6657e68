/*
 * Replaces the geometry and painting of scroll bars and leaves other controls to the Fusion base
 * style. One calculation gives the handle's start and size along the track, and the sub-control
 * rectangles are derived from it. Painting asks for the same slider rectangle that the style
 * reports to Qt, so the pill drawn and the area that can be grabbed move together. Options that
 * are not slider options go to the base class.
 */
#include "tavri_design_system/controls/scroll_bar_style.h"

#include "tavri_design_system/tokens/tavri_colors.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tavri {

namespace {

// Where the handle lies along a track of `length`, as [start, start + size).
std::pair<int, int> handleSpan(const QStyleOptionSlider& bar, int length) {
    // With an empty range the handle fills the whole track and the division below is skipped.
    const int range = bar.maximum - bar.minimum;
    int size = length;
    if (range > 0) {
        // The handle takes the share of the content that one page shows. For a range of 300, a
        // page of 100 and a track of 200, that is 100 / 400 = 0.25, or 50 pixels. For a range of
        // 990 and a page of 10 it would be 2 pixels, and the minimum raises it to 32.
        const double shown = double(bar.pageStep) / (range + bar.pageStep);
        // The lower bound is itself limited to the track length, because std::clamp requires its
        // low bound not to exceed its high one. A track of 20 therefore gets a handle of 20.
        size = std::clamp(int(length * shown), std::min(ScrollBarStyle::kMinHandleLength, length),
                          length);
    }
    // The handle can travel only the length it does not cover. With a track of 200 and a handle of
    // 50, position 150 of 0 to 300 lies at 75 of the 150 available.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                      length - size, bar.upsideDown);
    return {start, size};
}

// A rectangle of the bar along its length from `start`, `size` long, full thickness.
QRect alongBar(const QStyleOptionSlider& bar, int start, int size) {
    const QRect r = bar.rect;
    if (bar.orientation == Qt::Horizontal)
        return QRect(r.left() + start, r.top(), size, r.height());
    return QRect(r.left(), r.top() + start, r.width(), size);
}

// The stronger colour needs both conditions: the slider is the active part, and the bar is hovered
// or pressed. A widget without a token set takes its colours from the option's palette.
QColor handleColour(const QStyleOptionSlider& bar, const QWidget* widget) {
    const bool active = (bar.activeSubControls & QStyle::SC_ScrollBarSlider) &&
                        (bar.state & (QStyle::State_MouseOver | QStyle::State_Sunken));
    if (TavriColors::maybeOf(widget) == nullptr)
        return bar.palette.color(active ? QPalette::WindowText : QPalette::Mid);
    const auto& set = colors(widget);
    return QColor::fromRgba(active ? set.commonText() : set.grey8());
}

}  // namespace

// The proxy style takes ownership of the Fusion style created here.
ScrollBarStyle::ScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int ScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return kThickness;
        case PM_ScrollBarSliderMin:
            return kMinHandleLength;
        case PM_ScrollView_ScrollBarSpacing:
        case PM_ScrollView_ScrollBarOverlap:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl part, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr)
        return QProxyStyle::subControlRect(control, option, part, widget);
    // The parts are measured along the bar's long side and cover it without gaps. For a handle of
    // 50 at 75 on a track of 200, the page areas are 0 to 75 and 125 to 200.
    const int length = bar->orientation == Qt::Horizontal ? bar->rect.width() : bar->rect.height();
    const auto [start, size] = handleSpan(*bar, length);
    switch (part) {
        case SC_ScrollBarGroove:
            return bar->rect;
        case SC_ScrollBarSlider:
            return alongBar(*bar, start, size);
        case SC_ScrollBarSubPage:
            return alongBar(*bar, 0, start);
        case SC_ScrollBarAddPage:
            return alongBar(*bar, start + size, length - start - size);
        default:  // the arrow buttons and the first/last buttons take no room
            return {};
    }
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || bar == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (bar->maximum <= bar->minimum)
        return;  // nothing to scroll: only the clear track
    // The inset applies to the drawing only, on all four sides: a bar 10 thick shows a pill 6
    // thick with radius 3, and a handle of 32 is drawn 28 long. The slider rectangle itself keeps
    // the full thickness, so the handle can be grabbed beside the visible pill.
    const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget))
                              .adjusted(kHandleInset, kHandleInset, -kHandleInset, -kHandleInset);
    const double radius = std::min(handle.width(), handle.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(handleColour(*bar, widget));
    painter->drawRoundedRect(handle, radius, radius);
    painter->restore();
}

void ScrollBarStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    // The corner between two bars stays clear like their tracks.
    if (element == PE_PanelScrollAreaCorner)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace tavri
