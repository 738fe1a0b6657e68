// common_ui/home/live_display: the views of the home screen that follow a running measurement: the
// caption under the dial, the start button, and the cells with the run's results so far. They
// start nothing and store nothing; each is updated in place from the controller's state.
#pragma once

#include <QWidget>

#include <array>
#include <functional>

#include "common_ui/services/ui_scheduler.h"
#include "tavri_core/measurement_controller_state.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_ref.h"

namespace tavri {

// A state whose samples the dial draws: in progress past the set-up, or an error or cancel.
bool isSampleState(const MeasurementControllerState& state);

// The phase under the dial, 20/500. While the run is done it reads "Preparando relatório "
// with zero to three dots, one more every 500 ms, in a box as wide as with three.
class GaugeText final : public TavriText {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kDotInterval{500};

    explicit GaugeText(const MeasurementControllerState& state, QWidget* parent = nullptr);

    void setState(const MeasurementControllerState& state);
    int dotCount() const { return dots_; }

    QSize sizeHint() const override;

    // The caption of a state, with that many dots.
    static QString captionOf(const MeasurementControllerState& state, int dots);

  private:
    void restartDots();
    void keepPlaceForDots();

    MeasurementControllerState state_;
    int dots_ = 0;
    UiTimerPtr dotTimer_;
};

// The primary button under the dial that starts a measurement.
class ButtonStartMeasurement final : public TavriButton {
    Q_OBJECT

  public:
    static constexpr QSize kBox{227, 47};
    explicit ButtonStartMeasurement(std::function<void()> onStart, QWidget* parent = nullptr);
};

class CellColumn;

// The run's five results: download and upload cells, then latency, jitter and loss in one card.
// Empty values until their phase has produced them; "- Mbps" and "-" without a run.
class MetricsList final : public QWidget {
    Q_OBJECT

  public:
    // `mobile`: the narrow layout's sizes (natural cell height, small icons, no group glyphs).
    MetricsList(ColorRef cardColor, bool mobile, QWidget* parent = nullptr);

    void setContext(const MeasurementContextPtr& context);

    // The texts shown now, download, upload, latency, jitter, loss.
    QStringList values() const;

  private:
    QWidget* bandwidthCell(bool download);
    QWidget* latencyCard();

    ColorRef cardColor_;
    bool mobile_;
    CellColumn* download_ = nullptr;
    CellColumn* upload_ = nullptr;
    std::array<CellColumn*, 3> latency_{};
};

}  // namespace tavri
