// common_ui/settings/expert_settings: the settings card that switches expert mode.
#pragma once

#include <QWidget>

namespace tavri {

class TavriExpertController;
class TavriToggle;
class TavriTooltip;

// "Modo Expert" with its explaining tooltip and a switch that shows the mode, follows every
// change of it and switches it. At least 76 high.
class ExpertSettings : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMinHeight = 76;

    // `controller` must outlive the card.
    explicit ExpertSettings(TavriExpertController* controller, QWidget* parent = nullptr);

    TavriToggle* toggle() const { return toggle_; }
    TavriTooltip* tooltip() const { return tooltip_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TavriToggle* toggle_;
    TavriTooltip* tooltip_;
};

}  // namespace tavri
