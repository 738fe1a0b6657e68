// tavri_design_system/dials/circular_progress: the round progress indicator: a ring filled to a
// value, or, without one, an arc turning endlessly.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace tavri {

class CircularProgressIndicator final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kTurnMs = 1400;

    // `size` square, the ring `strokeWidth` wide in `colour` over its faint track.
    explicit CircularProgressIndicator(ColorRef colour = ColorToken::primaryYellow, int size = 36,
                                       double strokeWidth = 4, QWidget* parent = nullptr);

    // Between 0 and 1 (held there); none turns endlessly.
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    void setColor(ColorRef colour);
    QColor color() const { return colour_.resolve(this); }

    QSize sizeHint() const override { return QSize(size_, size_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void updateTurning();

    ColorRef colour_;
    int size_;
    double strokeWidth_;
    std::optional<double> value_;
    QVariantAnimation turn_;
    double phase_ = 0;
};

}  // namespace tavri
