// tavri_design_system/controls/tavri_card: the rounded card most controls sit on: flat, no outer
// margin, one child filling it.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QPainterPath>
#include <QWidget>

#include <optional>

namespace tavri {

// Per-corner radii of a card's outline.
struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;

    static CornerRadii all(double radius) { return {radius, radius, radius, radius}; }
    bool operator==(const CornerRadii&) const = default;
};

// The outline of `rect` with each corner rounded by its radius (clamped to half the
// shorter side, as a fully rounded pill asks for more than fits).
QPainterPath roundedPath(const QRectF& rect, const CornerRadii& radii);

class TavriCard : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    // A card holding `child` (may be null). Without `color` it is the theme's card colour;
    // `shape`, when given, replaces the uniform radius `round`.
    static TavriCard* rounded(QWidget* child, std::optional<ColorRef> color = std::nullopt,
                              double round = 24, std::optional<CornerRadii> shape = std::nullopt,
                              QWidget* parent = nullptr);

    explicit TavriCard(QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    void setChild(QWidget* child);
    const CornerRadii& radii() const { return radii_; }
    void setRadii(const CornerRadii& radii);
    void setColor(std::optional<ColorRef> color);
    // The colour the card is filled with now.
    QColor fillColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* child_ = nullptr;
    std::optional<ColorRef> color_;
    CornerRadii radii_ = CornerRadii::all(24);
};

// The card colour of the theme applied above `widget`; the token set's card surface
// where no theme is applied (a widget drawn on its own).
QColor themeCardColor(const QWidget* widget);

}  // namespace tavri
