/*
 * Paints a flat rounded card with a single child laid edge to edge inside it. The setters store a
 * value and ask for a repaint; paintEvent() then turns the radii into an outline with
 * roundedPath() and fills it with fillColor(). The colour is looked up during painting and not
 * stored, so a change of theme needs no more than a repaint.
 */
#include "tavri_design_system/controls/tavri_card.h"

#include "tavri_design_system/tokens/tavri_theme.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace tavri {

QPainterPath roundedPath(const QRectF& rect, const CornerRadii& radii) {
    // Half the shorter side is the largest radius at which neighbouring corners still meet without
    // overlapping: on a 100 × 40 card a radius of 24 becomes 20.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    const auto clamp = [limit](double r) { return std::clamp(r, 0.0, limit); };
    const double tl = clamp(radii.topLeft), tr = clamp(radii.topRight);
    const double br = clamp(radii.bottomRight), bl = clamp(radii.bottomLeft);
    QPainterPath path;
    path.moveTo(rect.left() + tl, rect.top());
    path.lineTo(rect.right() - tr, rect.top());
    // Qt's angles run counter-clockwise from three o'clock, so 90 with a sweep of -90 goes
    // clockwise from the corner's top to its right. The other corners follow clockwise; a radius
    // of 0 leaves a square one.
    path.arcTo(QRectF(rect.right() - 2 * tr, rect.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - br);
    path.arcTo(QRectF(rect.right() - 2 * br, rect.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(rect.left() + bl, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(rect.left(), rect.top() + tl);
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

QColor themeCardColor(const QWidget* widget) {
    try {
        return QColor::fromRgba(TavriTheme::of(widget).cardColor);
    } catch (const std::logic_error&) {
        // Caught here because painting reaches this code, and Qt does not support exceptions
        // passing through an event handler.
        return QColor::fromRgba(colors(widget).cardSurface());
    }
}

TavriCard* TavriCard::rounded(QWidget* child, std::optional<ColorRef> color, double round,
                              std::optional<CornerRadii> shape, QWidget* parent) {
    auto* card = new TavriCard(parent);
    card->setColor(color);
    card->setRadii(shape ? *shape : CornerRadii::all(round));
    card->setChild(child);
    return card;
}

TavriCard::TavriCard(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void TavriCard::setChild(QWidget* child) {
    if (child_ != nullptr) {
        layout()->removeWidget(child_);
        // The card owns its child, so the replaced widget goes too. Deferred deletion lets a child
        // be replaced from within its own signal handler.
        child_->deleteLater();
    }
    child_ = child;
    if (child_ != nullptr)
        layout()->addWidget(child_);
}

void TavriCard::setRadii(const CornerRadii& radii) {
    radii_ = radii;
    update();
}

void TavriCard::setColor(std::optional<ColorRef> color) {
    color_ = color;
    update();
}

QColor TavriCard::fillColor() const {
    return color_ ? color_->resolve(this) : themeCardColor(this);
}

void TavriCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), radii_), fillColor());
}

}  // namespace tavri
