// tavri_design_system/controls/tavri_toggle: the on/off switch. It draws the value it is given and
// reports a flip; the caller owns the value and rebuilds it with the new one.
#pragma once

#include "tavri_design_system/tokens/tavri_colors.h"

#include <QAbstractButton>

#include <functional>

namespace tavri {

class TavriToggle : public QAbstractButton, public TokenAware {
    Q_OBJECT

  public:
    static constexpr QSize kTrack{52, 32};

    TavriToggle(std::function<void(bool)> onChanged, bool value, QWidget* parent = nullptr);

    bool value() const { return value_; }
    // The caller's rebuild: the value to draw from now on.
    void setValue(bool value);

    QColor trackColor() const;
    QColor thumbColor() const;
    // The thumb's circle in the widget.
    QRectF thumbRect() const;

    // Room around the track for the focus ring, which is drawn inside the control.
    static constexpr int kRingSpace = 4;
    QSize sizeHint() const override { return kTrack + QSize(2 * kRingSpace, 2 * kRingSpace); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<void(bool)> onChanged_;
    bool value_;
};

}  // namespace tavri
