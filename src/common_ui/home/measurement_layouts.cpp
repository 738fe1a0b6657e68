/*
 * Builds the wide and the narrow arrangement of the home screen and keeps each in step with the
 * measurement controller's state. Each constructor makes its widgets and ends with setState, which
 * later states go through too: the readout, dial and cells get new inputs in place, while the
 * server card is made again when its ServerCardInputs differ. The dialog opened from that card
 * holds a PeerSelectionSettingsWrapper, which listens to the controllers itself, and choices go
 * back to the controller through callbacks. Both screens use inputs_.controller without a null
 * check, so it must be set and alive at each setState.
 */
#include "common_ui/home/measurement_layouts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common_ui/home/gauge_widget.h"
#include "common_ui/home/live_display.h"
#include "common_ui/home/measurement_side_panel.h"
#include "common_ui/home/speed_indicator_widget.h"
#include "common_ui/servers/peer_selection.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/widgets/auxiliary_panel_layout.h"
#include "common_ui/widgets/connection_type_stream_icon.h"
#include "tavri_common/logging.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/tokens/breakpoints.h"

namespace tavri {
namespace {

constexpr int kCardPadding = 24;

// The QPointer turns null once the controller is deleted, so a choice that arrives after that does
// nothing. There is no await inside; co_return makes this the task type that the onChoose callback
// returns.
QCoro::Task<void> chooseLocality(QPointer<InterfaceMeasurementController> controller,
                                 MeasurementPeerPtr peer) {
    if (controller)
        controller->setLocality(std::move(peer));
    co_return;
}

QCoro::Task<void> chooseAutomatic(QPointer<InterfaceMeasurementController> controller) {
    if (controller)
        controller->setAutomaticLocality();
    co_return;
}

// The server the card names: the IPv6 choice, else the IPv4 one.
MeasurementPeerPtr shownServer(const MeasurementControllerState& state) {
    return state.selectedLocalityV6 ? state.selectedLocalityV6 : state.selectedLocalityV4;
}

}  // namespace

// The card is enabled in the initial state alone, so the start of a run changes the inputs and
// leads to a new, disabled card on the wide screen.
ServerCardInputs ServerCardInputs::of(const MeasurementControllerState& state) {
    return {!state.peerManuallySelected, state.isLoadingServiceList, state.isInitial(),
            shownServer(state)};
}

// The same pointer, or null on both sides, counts as equal at once; two different objects are
// compared by value. Null against a server is unequal, and the null tests come first so that
// neither side is dereferenced when empty.
bool ServerCardInputs::operator==(const ServerCardInputs& other) const {
    const bool sameServer =
        server == other.server || (server && other.server && *server == *other.server);
    return automatic == other.automatic && loading == other.loading && enabled == other.enabled &&
           sameServer;
}

namespace {

// Height comes before width here and in the call below, and both are ints, so a swap would
// compile. The window width is read when the card is made, and the lambda hands that mobile flag
// to each dialog content it creates. The settings widget is made when the lambda runs, so it
// starts from the controller's state at that time and not from the state passed here.
PeerSelection* makeServerCard(QWidget* context, const MeasurementContentInputs& inputs,
                              const MeasurementControllerState& state,
                              std::optional<ColorRef> color, int height, int width) {
    InterfaceMeasurementController* controller = inputs.controller;
    QPointer<TavriExpertController> expert = inputs.expert;
    const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(context));
    const ServerCardInputs shown = ServerCardInputs::of(state);
    return PeerSelection::renderPeerSelectionModal(
        context, shown.automatic, shown.loading, shown.enabled, shown.server,
        [controller, expert, mobile] {
            return new PeerSelectionSettingsWrapper(controller, expert, mobile);
        },
        color, height, width, inputs.connectionTypes);
}

// A box whose children are placed by a function whenever it is resized.
class PlacedBox final : public QWidget {
  public:
    std::function<void()> place;

  protected:
    // Runs on a change of the box's own size. When a child's size hint changes and the box stays
    // as it is, no resize comes, so the owner has to place the children itself.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (place)
            place();
    }
};

GaugeWidgetInputs gaugeInputs(InterfaceMeasurementController* controller,
                              const MeasurementControllerState& state, bool expert) {
    return GaugeWidgetInputs{state, controller->bandwidthStream(), controller->packetTrainStream(),
                             expert};
}

}  // namespace

// --- PeerSelectionSettingsWrapper

PeerSelectionSettingsWrapper::PeerSelectionSettingsWrapper(
    InterfaceMeasurementController* controller, TavriExpertController* expert, bool mobile,
    QWidget* parent)
    : QWidget(parent), controller_(controller), expert_(expert), mobile_(mobile) {
    setObjectName(QStringLiteral("PeerSelectionSettingsWrapper"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made before the connections below, because refresh uses list_ without a test.
    list_ = new PeerSelectionSettings(options());
    layout->addWidget(list_);
    // Both signals lead to the same full rebuild of the options, so a change of the expert flag
    // also brings the current localities. With this as the context object, the connections end
    // with the wrapper.
    const auto refresh = [this] { list_->setOptions(options()); };
    if (controller_)
        connect(controller_, &InterfaceMeasurementController::stateChanged, this, refresh);
    if (expert_)
        connect(expert_, &TavriExpertController::stateChanged, this, refresh);
}

// Fills a fresh set of options from the current states on each call. Without a controller the
// localities and the manual flag keep their defaults, and the two choice callbacks do nothing.
PeerSelectionSettingsOptions PeerSelectionSettingsWrapper::options() const {
    PeerSelectionSettingsOptions options;
    if (controller_) {
        const MeasurementControllerState& state = controller_->state();
        options.availableLocalitiesV4 = state.availableLocalitiesV4;
        options.availableLocalitiesV6 = state.availableLocalitiesV6;
        options.selectedLocalityV4 = state.selectedLocalityV4;
        options.selectedLocalityV6 = state.selectedLocalityV6;
        options.manual = state.peerManuallySelected;
    }
    // A local copy for the lambdas, so that they hold the guarded controller and not this wrapper.
    // A choice can then finish even if the dialog, and the wrapper in it, is already gone.
    QPointer<InterfaceMeasurementController> controller = controller_;
    options.onChoose = [controller](MeasurementPeerPtr peer) {
        return chooseLocality(controller, std::move(peer));
    };
    options.onAutomatic = [controller] { return chooseAutomatic(controller); };
    // A missing expert controller counts as expert mode off.
    options.expert = expert_ && expert_->state();
    options.mobile = mobile_;
    // The list lies in a dialog of the window's overlay layer, not on a page of the router:
    // closing it is closing that dialog.
    QPointer<const PeerSelectionSettingsWrapper> self(this);
    options.onClose = [self] {
        if (self)
            closeOverlayOf(self);
    };
    return options;
}

// --- MeasurementDesktopScreen

MeasurementDesktopScreen::MeasurementDesktopScreen(MeasurementContentInputs inputs, QWidget* parent)
    : MeasurementContentLayout(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("MeasurementDesktopScreen"));
    InterfaceMeasurementController* controller = inputs_.controller;
    const MeasurementControllerState& state = controller->state();
    speed_ = new SpeedIndicatorWidget(controller->bandwidthStream(),
                                      controller->packetTrainStream(), state);
    gauge_ = new GaugeWidget(gaugeInputs(controller, state, false), inputs_.onStart, false);
    metrics_ = new MetricsList(ColorToken::pageBackground, false);

    header_ = new QWidget;
    headerRow_ = new QHBoxLayout(header_);
    headerRow_->setContentsMargins(0, 0, 0, 0);
    headerRow_->setSpacing(0);
    // The readout and the stretch share the free width equally. The server card is added behind
    // them by replaceServerCard, which puts it at the right end of the row.
    headerRow_->addWidget(speed_, 1, Qt::AlignTop);
    headerRow_->addStretch(1);

    // The header and the dial may overlap, which a box layout does not allow, so they are children
    // of a PlacedBox and placeStack sets their geometry.
    auto* stack = new PlacedBox;
    stack->place = [this] { placeStack(); };
    header_->setParent(stack);
    gauge_->setParent(stack);
    // The children are in no layout, so the stack has no size hint from them and needs an explicit
    // minimum. For a dial 300 high it is 94 + 300 = 394, which puts the top of the dial at 94.
    stack->setMinimumHeight(kDialTop + gauge_->sizeHint().height());
    stack_ = stack;

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);
    column->addWidget(stack_);
    column->addWidget(metrics_);
    main_ = TavriCard::rounded(body);
    main_->setObjectName(QStringLiteral("MeasurementMainCard"));
    // As wide as the page also when the panels stack: its header row spreads to both ends.
    main_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    // The first run of updateSidePanel builds the panels, since panels_ starts null; later runs
    // build them again when the side panel has to come or go. Until then main_ is in no layout.
    followBreakpoint(this, [this](Breakpoint) { updateSidePanel(); });
    // Comes last because it touches all the widgets made above, and it adds the first server card.
    // Expert mode stays off until a caller passes it to setState.
    setState(state, false);
}

// The header spans the top at its hinted height; the dial is centred and stands on the bottom
// edge. In a stack of 800 by 394, a dial of 300 by 300 goes to x = (800 - 300) / 2 = 250 and y =
// 394 - 300 = 94. Extra height therefore ends up above the dial.
void MeasurementDesktopScreen::placeStack() {
    const int headerHeight = header_->sizeHint().height();
    header_->setGeometry(0, 0, stack_->width(), headerHeight);
    const QSize gauge = gauge_->sizeHint();
    gauge_->setGeometry((stack_->width() - gauge.width()) / 2, stack_->height() - gauge.height(),
                        gauge.width(), gauge.height());
    // Where the two overlap, the header has to be on top, or the dial would cover the server card
    // and take its clicks.
    header_->raise();
}

void MeasurementDesktopScreen::updateSidePanel() {
    const bool desktop = Breakpoints::of(this) == Breakpoint::DESKTOP;
    // Nothing to do when panels exist and the presence of the side panel already fits the width.
    // This keeps the side cards, and what they have loaded, through changes between widths of the
    // same kind.
    if (panels_ != nullptr && desktop == (side_ != nullptr))
        return;
    main_->setParent(this);  // kept while the panels are made again
    if (panels_ != nullptr) {
        root_->removeWidget(panels_);
        // Deletes the child widgets with it, which is why main_ was moved out first. side_ is
        // cleared too, since it belonged to these panels and is made anew below if the width calls
        // for it.
        delete panels_;
        panels_ = nullptr;
        side_ = nullptr;
    }
    std::vector<AuxiliaryPanelItem> items{{main_, 2}};
    TavriDatabaseRepository* repository = inputs_.repository;
    if (desktop && repository != nullptr) {
        side_ = new QWidget;
        side_->setObjectName(QStringLiteral("MeasurementSidePanel"));
        auto* column = new QVBoxLayout(side_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(32);
        column->addWidget(new ValuesMinMaxCard(*repository));
        column->addWidget(
            new LastMeasurement(*repository, inputs_.onOpenReportFromList, inputs_.onOpenHistory));
        // Takes the spare height, so the two cards stay at the top of the column.
        column->addStretch(1);
        items.push_back({side_, 1});
    } else if (desktop) {
        Logger::get("MeasurementLayoutScreen")
            .warning("No measurement store is given: the side panel is left out");
    }
    panels_ = new AuxiliaryPanelLayout(std::move(items));
    root_->addWidget(panels_);
    // A new parent hid it.
    main_->show();
}

void MeasurementDesktopScreen::setState(const MeasurementControllerState& state, bool expert) {
    InterfaceMeasurementController* controller = inputs_.controller;
    speed_->setInputs(controller->bandwidthStream(), controller->packetTrainStream(), state);
    // Has to come before the minimum height, which is computed from the dial's new size hint. The
    // explicit placeStack after it covers the case where the stack's own size stays the same and
    // no resize event follows.
    gauge_->setInputs(gaugeInputs(controller, state, expert));
    // The dial grows by the sparklines' band while they show.
    stack_->setMinimumHeight(kDialTop + gauge_->sizeHint().height());
    placeStack();
    metrics_->setContext(state.measurementContext);
    replaceServerCard(state);
}

void MeasurementDesktopScreen::replaceServerCard(const MeasurementControllerState& state) {
    const ServerCardInputs shown = ServerCardInputs::of(state);
    // card_ is tested as well because a default cardInputs_ can equal a real state, and the first
    // card would then never be made.
    if (card_ != nullptr && shown == cardInputs_)
        return;
    cardInputs_ = shown;
    PeerSelection* next = makeServerCard(this, inputs_, state, ColorRef(ColorToken::pageBackground),
                                         PeerSelection::kDefaultHeight, kServerCardWidth);
    if (card_ != nullptr) {
        // The layout hands back the old card's item; it is ours to delete.
        delete headerRow_->replaceWidget(card_, next);
        // Out of sight now; it may be running the very callback that replaced it.
        retireWidget(card_);
    } else {
        headerRow_->addWidget(next, 0, Qt::AlignTop);
    }
    card_ = next;
    // The new card can change the header's hinted height, which placeStack reads.
    placeStack();
}

// --- MeasurementMobileScreen

MeasurementMobileScreen::MeasurementMobileScreen(MeasurementContentInputs inputs, QWidget* parent)
    : MeasurementContentLayout(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("MeasurementMobileScreen"));
    InterfaceMeasurementController* controller = inputs_.controller;
    const MeasurementControllerState& state = controller->state();
    speed_ = new SpeedIndicatorWidget(controller->bandwidthStream(),
                                      controller->packetTrainStream(), state);
    caption_ = new GaugeText(state);
    icon_ = new ConnectionTypeStreamIcon(inputs_.connectionTypes);
    // The narrow screen starts a run from startButton_, so the dial gets no start callback.
    gauge_ = new GaugeWidget(gaugeInputs(controller, state, false), nullptr, true);

    auto* body = new QWidget;
    auto* cardColumn = new QVBoxLayout(body);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(speed_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(caption_, 0, Qt::AlignVCenter);
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    cardColumn->addLayout(header);
    cardColumn->addWidget(gauge_, 0, Qt::AlignHCenter);
    auto* card = TavriCard::rounded(body);

    initialPart_ = new QWidget;
    auto* initial = new QVBoxLayout(initialPart_);
    initial->setContentsMargins(0, 16, 0, 0);
    initial->setSpacing(0);
    // Stays empty until replaceServerCard puts the first card in, and keeps the card's place above
    // the gaps.
    cardSlot_ = new QVBoxLayout;
    initial->addLayout(cardSlot_);
    // The free height below the card is split 3 to 2 between this gap and the button's part. Of
    // 500 pixels, 300 go here and 200 to that part, with the button at its foot.
    initial->addStretch(3);
    startButton_ = new ButtonStartMeasurement(inputs_.onStart);
    startButton_->setFixedWidth(ButtonStartMeasurement::kBox.width());
    // The button at the foot of its flexible part.
    auto* buttonPart = new QVBoxLayout;
    buttonPart->addStretch(1);
    buttonPart->addWidget(startButton_, 0, Qt::AlignHCenter | Qt::AlignBottom);
    initial->addLayout(buttonPart, 2);

    runPart_ = new QWidget;
    auto* run = new QVBoxLayout(runPart_);
    run->setContentsMargins(0, 24, 0, 0);
    metrics_ = new MetricsList(ColorToken::cardSurface, true);
    run->addWidget(metrics_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(card);
    // Before a run the page's free height goes to the flexible gaps around the start button.
    column->addWidget(initialPart_, 1);
    column->addWidget(runPart_);
    // With a stretch of 0 this spacer leaves the free height to initialPart_ while that is shown.
    // Once it is hidden, the spacer can take up the height below the cells.
    column->addStretch(0);
    setState(state, false);
}

// Tests isHidden and not isVisible: the answer depends on what setState chose for this part, and
// holds before the window itself is shown. The card object lives on while its part is hidden.
PeerSelection* MeasurementMobileScreen::serverCard() const {
    return initialPart_->isHidden() ? nullptr : card_;
}

MetricsList* MeasurementMobileScreen::metricsList() const {
    return runPart_->isHidden() ? nullptr : metrics_;
}

void MeasurementMobileScreen::setState(const MeasurementControllerState& state, bool expert) {
    InterfaceMeasurementController* controller = inputs_.controller;
    speed_->setInputs(controller->bandwidthStream(), controller->packetTrainStream(), state);
    // Decides on the caption and the icon: both are off before a run, during its setup and once it
    // is done. The caption also needs expert mode.
    const bool running = state.status != MeasurementStatus::initial &&
                         state.status != MeasurementStatus::done && !state.isPerformingSetup();
    caption_->setState(state);
    caption_->setVisible(running && expert);
    icon_->setVisible(running);
    gauge_->setInputs(gaugeInputs(controller, state, expert));
    initialPart_->setVisible(state.isInitial());
    // The card is brought up to date only while it can be seen. The next initial state catches up,
    // because the comparison is with the inputs the card was last made from.
    if (state.isInitial())
        replaceServerCard(state);
    using K = MeasurementStateKind;
    // The cells stay after completion, so the results remain readable when the caption and the
    // icon have gone. A state that is neither initial nor one of these shows neither part.
    const bool showCells = state.isInProgress() ||
                           state.kind() == K::measurementControllerFinishingMeasurement ||
                           state.kind() == K::measurementControllerCompleted;
    runPart_->setVisible(showCells);
    metrics_->setContext(state.measurementContext);
}

// Called with an initial state only, so each card made here is enabled. QWIDGETSIZE_MAX is Qt's
// largest widget size and so sets no limit on the width. The slot is a real layout, so no placing
// step is needed after the change.
void MeasurementMobileScreen::replaceServerCard(const MeasurementControllerState& state) {
    const ServerCardInputs shown = ServerCardInputs::of(state);
    if (card_ != nullptr && shown == cardInputs_)
        return;
    cardInputs_ = shown;
    PeerSelection* next =
        makeServerCard(this, inputs_, state, std::nullopt, kServerCardHeight, QWIDGETSIZE_MAX);
    if (card_ != nullptr) {
        delete cardSlot_->replaceWidget(card_, next);
        // Out of sight now; it may be running the very callback that replaced it.
        retireWidget(card_);
    } else {
        cardSlot_->addWidget(next);
    }
    card_ = next;
}

}  // namespace tavri
