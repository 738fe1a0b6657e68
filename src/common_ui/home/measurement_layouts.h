// common_ui/home/measurement_layouts: the two arrangements of the home screen. The wide one puts
// the readout, the server card and the dial with the start button in a card over the result cells,
// with the side panel beside it on desktop widths; the narrow one stacks the readout and the
// dial, then the server card and the start button before a run or the cells during it.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "common_ui/home/measurement_layout_screen.h"
#include "common_ui/servers/peer_selection_settings.h"
#include "tavri_core/measurement_controller.h"

class QBoxLayout;
class QVBoxLayout;

namespace tavri {

class AuxiliaryPanelLayout;
class ConnectionTypeStreamIcon;
class GaugeText;
class GaugeWidget;
class MetricsList;
class PeerSelection;
class PeerSelectionSettings;
class SpeedIndicatorWidget;
class ButtonStartMeasurement;
class TavriDatabaseRepository;
class TavriExpertController;

struct MeasurementContentInputs {
    InterfaceMeasurementController* controller = nullptr;
    // The server list has no expert columns, the wide layout no side panel, when null.
    TavriExpertController* expert = nullptr;
    TavriDatabaseRepository* repository = nullptr;
    std::function<void()> onStart;
    std::function<void()> onOpenHistory;
    OpenReport onOpenReportFromList;
    // The process's when null.
    NetworkConnectionTypeService* connectionTypes = nullptr;
};

// What the server card shows. A card is made again only when this changes, so an open server
// list stays open through the states that do not concern it.
struct ServerCardInputs {
    bool automatic = true;
    bool loading = false;
    bool enabled = false;
    MeasurementPeerPtr server;

    static ServerCardInputs of(const MeasurementControllerState& state);
    // Servers compare by value.
    bool operator==(const ServerCardInputs& other) const;
};

class MeasurementContentLayout : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    // Shows the controller's state in place.
    virtual void setState(const MeasurementControllerState& state, bool expert) = 0;

    virtual GaugeWidget* gauge() const = 0;
    virtual SpeedIndicatorWidget* speedIndicator() const = 0;
    // The server card shown now, or null.
    virtual PeerSelection* serverCard() const = 0;
    // The result cells shown now, or null.
    virtual MetricsList* metricsList() const = 0;
};

// The server list of the card's dialog, fed from the controller's current state and the expert
// flag, and following both. A choice closes the dialog.
class PeerSelectionSettingsWrapper final : public QWidget {
    Q_OBJECT

  public:
    PeerSelectionSettingsWrapper(InterfaceMeasurementController* controller,
                                 TavriExpertController* expert, bool mobile,
                                 QWidget* parent = nullptr);
    PeerSelectionSettings* list() const { return list_; }

  private:
    PeerSelectionSettingsOptions options() const;

    QPointer<InterfaceMeasurementController> controller_;
    QPointer<TavriExpertController> expert_;
    bool mobile_;
    PeerSelectionSettings* list_;
};

class MeasurementDesktopScreen final : public MeasurementContentLayout {
    Q_OBJECT

  public:
    static constexpr int kServerCardWidth = 364;
    static constexpr int kDialTop = 94;

    explicit MeasurementDesktopScreen(MeasurementContentInputs inputs, QWidget* parent = nullptr);

    void setState(const MeasurementControllerState& state, bool expert) override;
    GaugeWidget* gauge() const override { return gauge_; }
    SpeedIndicatorWidget* speedIndicator() const override { return speed_; }
    PeerSelection* serverCard() const override { return card_; }
    MetricsList* metricsList() const override { return metrics_; }
    // The side panel, or null below the desktop widths.
    QWidget* sidePanel() const { return side_; }
    AuxiliaryPanelLayout* panels() const { return panels_; }

  private:
    void updateSidePanel();
    void placeStack();
    void replaceServerCard(const MeasurementControllerState& state);

    MeasurementContentInputs inputs_;
    SpeedIndicatorWidget* speed_;
    GaugeWidget* gauge_;
    QWidget* stack_;
    MetricsList* metrics_;
    QWidget* header_;
    QBoxLayout* headerRow_;
    PeerSelection* card_ = nullptr;
    ServerCardInputs cardInputs_;
    QWidget* main_;
    QWidget* side_ = nullptr;
    AuxiliaryPanelLayout* panels_ = nullptr;
    QVBoxLayout* root_;
};

class MeasurementMobileScreen final : public MeasurementContentLayout {
    Q_OBJECT

  public:
    static constexpr int kServerCardHeight = 70;

    explicit MeasurementMobileScreen(MeasurementContentInputs inputs, QWidget* parent = nullptr);

    void setState(const MeasurementControllerState& state, bool expert) override;
    GaugeWidget* gauge() const override { return gauge_; }
    SpeedIndicatorWidget* speedIndicator() const override { return speed_; }
    PeerSelection* serverCard() const override;
    MetricsList* metricsList() const override;
    GaugeText* headerCaption() const { return caption_; }
    ConnectionTypeStreamIcon* headerIcon() const { return icon_; }
    ButtonStartMeasurement* startButton() const { return startButton_; }

  private:
    void replaceServerCard(const MeasurementControllerState& state);

    MeasurementContentInputs inputs_;
    SpeedIndicatorWidget* speed_;
    GaugeText* caption_;
    ConnectionTypeStreamIcon* icon_;
    GaugeWidget* gauge_;
    QWidget* initialPart_;
    QVBoxLayout* cardSlot_;
    PeerSelection* card_ = nullptr;
    ServerCardInputs cardInputs_;
    ButtonStartMeasurement* startButton_;
    QWidget* runPart_;
    MetricsList* metrics_;
};

}  // namespace tavri
