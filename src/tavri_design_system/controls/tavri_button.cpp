/*
 * Paints a push button from colour tokens, in layers: background, hover or press overlay, focus
 * ring, then label. Whether there is a callback decides whether the button is enabled, and that in
 * turn decides which colours are used. The colours are looked up at each paint, so a repaint is
 * enough to show a new state. Measuring and painting share the same text style, options and
 * padding, which keeps the size hint in step with what is drawn.
 */
#include "tavri_design_system/controls/tavri_button.h"

#include "tavri_design_system/controls/enter_key.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>
#include <stdexcept>

namespace tavri {

namespace {

// Compact density takes 8 off each side of the usual 24 of horizontal padding.
constexpr int kHorizontalPadding = 16;

// A widget for which the theme lookup throws a logic_error falls back to the common text colour.
// The opacity replaces the colour's own alpha instead of multiplying it, so 0.12 gives about 31 of
// 255.
QColor onSurface(const QWidget* widget, double opacity) {
    QRgb rgb = 0xFF000000;
    try {
        rgb = TavriTheme::of(widget).colorScheme.onSurface;
    } catch (const std::logic_error&) {
        rgb = colors(widget).commonText();
    }
    QColor colour = QColor::fromRgba(rgb);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

StyledTextLayout::Options oneLine() {
    return {Qt::AlignHCenter, false, 1, true};
}

}  // namespace

TavriButtonColors tavriButtonColors(TavriButtonVariant variant) {
    switch (variant) {
        case TavriButtonVariant::primary:
            return {ColorToken::primaryYellow, ColorToken::commonBlack, ColorToken::yellowHover,
                    ColorToken::yellowPressed};
        case TavriButtonVariant::tertiary:
            // Tertiary leaves the switch and takes the return below, which also gives the function
            // a result for a value outside the enumeration.
            break;
    }
    return {ColorToken::tabSelected, ColorToken::pageBackground, ColorToken::offBg,
            ColorToken::grey11};
}

TavriButton::TavriButton(TavriButtonVariant variant, TavriButtonState state,
                         std::function<void()> onPressed, const QString& label, QWidget* parent)
    : QAbstractButton(parent), variant_(variant), state_(state) {
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The signal is connected once and the member is read at click time, so setOnPressed can swap
    // the callback without connecting again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPressed_)
            onPressed_();
    });
    setOnPressed(std::move(onPressed));
}

void TavriButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    // An empty callback disables the button, and setting one later enables it again.
    setEnabled(static_cast<bool>(onPressed_));
    update();
}

QColor TavriButton::backgroundColor() const {
    if (!isEnabled())
        return onSurface(this, 0.12);
    return QColor::fromRgba(colors(this).value(tavriButtonColors(variant_).background));
}

// The result lies over the background, and transparent means that there is nothing to add. A
// disabled button gets no overlay even with the pointer over it.
QColor TavriButton::overlayColor() const {
    if (!isEnabled())
        return Qt::transparent;
    const auto tokens = tavriButtonColors(variant_);
    // Hover wins over press: a held button under the pointer shows the hover colour.
    if (hovered_ || underMouse())
        return QColor::fromRgba(colors(this).value(tokens.hovered));
    if (isDown())
        return QColor::fromRgba(colors(this).value(tokens.pressed));
    return Qt::transparent;
}

QColor TavriButton::labelColor() const {
    if (!isEnabled())
        return onSurface(this, 0.38);
    return QColor::fromRgba(colors(this).value(tavriButtonColors(variant_).label));
}

QSize TavriButton::sizeHint() const {
    StyledTextLayout layout(text(), TextStyle::medium16, oneLine());
    const QSizeF size = layout.layout(-1);
    // The text width is rounded up so that a fraction of a pixel is not lost: a text 60.3 wide
    // gives 61 + 2 * 16 = 93.
    return QSize(static_cast<int>(std::ceil(size.width())) + 2 * kHorizontalPadding, kHeight);
}

// The minimum does not depend on the label, so a layout may make the button narrower than its text
// needs.
QSize TavriButton::minimumSizeHint() const {
    return QSize(kHeight, kHeight);
}

void TavriButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const QPainterPath shape = roundedPath(box, CornerRadii::all(kHeight));
    painter.fillPath(shape, backgroundColor());
    const QColor overlay = overlayColor();
    if (overlay.alpha() > 0)
        painter.fillPath(shape, overlay);
    paintFocusRing(painter, this, box, kHeight);
    StyledTextLayout layout(text(), TextStyle::medium16, oneLine());
    // The label gets the width between the two paddings, and the drawing starts at the left one,
    // so centring within that width also centres it in the button.
    const QSizeF size = layout.layout(width() - 2 * kHorizontalPadding);
    painter.setPen(labelColor());
    layout.draw(painter, QPointF(kHorizontalPadding, (height() - size.height()) / 2));
}

void TavriButton::enterEvent(QEnterEvent* event) {
    // The flag is set before the repaint is requested, because overlayColor reads it when the
    // paint comes.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TavriButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TavriButton::keyPressEvent(QKeyEvent* event) {
    // The base class sees only the keys that the helper did not take, so one key press is not
    // handled twice.
    if (!clickOnEnterKey(*this, event))
        QAbstractButton::keyPressEvent(event);
}

}  // namespace tavri
