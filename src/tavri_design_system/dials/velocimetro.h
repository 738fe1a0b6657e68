// tavri_design_system/dials/velocimetro: the value-and-unit readout beside the dials.
#pragma once

#include "tavri_common/measurement_records.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QWidget>

namespace tavri {

// The value text (or "0" when it is empty) in 32 / 400 over the unit in 16 / 700, both
// in commonText, aligned to the start, in a box at least 65 wide and at most 72 high.
class Velocimetro : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    explicit Velocimetro(MetricValue value = {}, QWidget* parent = nullptr);

    const MetricValue& value() const { return value_; }
    void setValue(const MetricValue& value);
    // The text shown for the value.
    QString shownValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    MetricValue value_;
};

}  // namespace tavri
