/*
 * Builds the history page and builds it again when the calendar reports a change, a place is
 * chosen on the map or the window's width calls for another layout. The first showing sets this
 * going: showEvent passes the window's width to windowWidthChanged, which calls build() and then
 * asks for the device's position. build() queries the repository for the current period and place,
 * makes a new list, new graphs and a new layout, and moves the one map and the shared tab
 * controller into it. Callbacks and the position coroutine hold the state through a QPointer,
 * since they can run after it is gone.
 */
#include "common_ui/history/historico_layout_screen.h"

#include "common_ui/history/filtra_historico.h"
#include "common_ui/history/graph_screen.h"
#include "common_ui/widgets/auxiliary_panel_layout.h"
#include "tavri_common/async/detach.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/map/maps.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_ui_base/app_navigator.h"

#include <QVBoxLayout>

#include <algorithm>
#include <any>

namespace tavri {

namespace {

// The titles stand in the order of the pages given to TopNavBar below: the list, then the graphs.
const QStringList kTabs{QStringLiteral("Medições"), QStringLiteral("Gráficos")};
// Divisor that turns the window's height into the desktop map's greatest height: 1000 gives
// int(1000 / 1.1) = 909.
constexpr double kMapHeightShare = 1.1;

map::GeoPoint pointOf(const Position& position) {
    return {position.latitude, position.longitude};
}

QCoro::Task<void> showPlacesModal(QPointer<QWidget> content, QPointer<QWidget> context) {
    if (!content || !context)
        co_return;
    co_await showTavriModal(content, context, true, QStringLiteral("Locais"),
                            ColorRef(ColorToken::cardSurface));
}

}  // namespace

HistoricoDesktopScreen::HistoricoDesktopScreen(QWidget* header, QWidget* map, QWidget* list,
                                               QWidget* graphs, TabController* tabs,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* main = new QWidget;
    main->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    bar_ = new TopNavBar(kTabs, {list, graphs}, {}, TopNavBarVariant::historico,
                         ColorToken::cardSurface, tabs);
    column->addWidget(bar_, 1);

    auto* side = new QWidget;
    side->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->addWidget(map, 1);
    // Takes the height left over once the map has reached the maximum set by build(), so that the
    // map stays at the top of the side panel.
    sideColumn->addStretch(0);

    panels_ = new AuxiliaryPanelLayout({{main, 2}, {side, 1}});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panels_);
}

HistoricoMobileTabletScreen::HistoricoMobileTabletScreen(QWidget* header, QWidget* map,
                                                         int mapHeight, QWidget* list,
                                                         QWidget* graphs, TabController* tabs,
                                                         QWidget* parent)
    : QWidget(parent) {
    auto* top = new QWidget;
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Pins both the minimum and the maximum height; build() has to lift both before the map can
    // grow in a desktop layout.
    map->setFixedHeight(mapHeight);
    column->addWidget(map);
    column->addWidget(header);
    bar_ = new FlexibleTopNavBar({list, graphs}, top, mapHeight, tabs);
    // An empty list cannot scroll the header away: on a short window the strip starts scrolled
    // away by what the list lacks, its buttons still in view.
    bar_->setLeastPageHeight(kLeastListHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
}

// ---------------------------------------------------------------------------------------

HistoricoLayoutScreenState::HistoricoLayoutScreenState(HistoricoLayoutScreen* screen,
                                                       HistoricoActions actions,
                                                       HistoricoOptions options)
    : QObject(screen),
      screen_(screen),
      actions_(std::move(actions)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : Clock::system()),
      calendar_(new MixinCalendar(
          screen, [this] { build(); }, clock_)),
      tabs_(new TabController(2, 0, this)) {
    // The initialisers above lean on the declaration order in the class: options_ before clock_,
    // which refers into it, and clock_ before calendar_, which is given it.
    calendar_->setCloseAction([this] { onBack(); });
}

HistoricoLayoutScreenState::~HistoricoLayoutScreenState() = default;

const TavriDatabaseRepository* HistoricoLayoutScreenState::repository() const {
    return options_.repository;
}

// Answers for the layout now built, not for the window's width, so it is false until the first
// build.
bool HistoricoLayoutScreenState::isDesktopLayout() const {
    return qobject_cast<HistoricoDesktopScreen*>(layout_.data()) != nullptr;
}

namespace {
// The three layouts: the side map, the tablet's map strip, the mobile one.
int layoutKindOf(int width) {
    if (Breakpoints::classify(width) == Breakpoint::DESKTOP)
        return 0;
    return Breakpoints::isTabletWidth(width) ? 1 : 2;
}
}  // namespace

// Sizes that come while the page is hidden are dropped; showEvent reports the width again. Within
// one breakpoint only windowWidth_ is updated. The first call finds breakpoint_ unset and builds
// whatever the width, as there is no earlier layout to compare with. A new breakpoint asks for the
// position even if the layout stays.
void HistoricoLayoutScreenState::windowWidthChanged(int width) {
    if (!screen_->isVisible())
        return;
    const int previousWidth = windowWidth_;
    windowWidth_ = width;
    const Breakpoint now = Breakpoints::classify(width);
    if (breakpoint_ == now)
        return;
    const bool first = !breakpoint_;
    breakpoint_ = now;
    // Only a change of layout rebuilds: a window edge being dragged re-queries nothing.
    if (first || layoutKindOf(previousWidth) != layoutKindOf(width))
        build();
    requestPosition();
}

void HistoricoLayoutScreenState::build() {
    const TavriDatabaseRepository* repo = repository();
    if (!repo)
        return;
    // Counts the builds that went ahead; a call without a repository returns before this.
    ++builds_;
    // windowWidth_ is still 0 if a build is asked for before the first showing, so the window is
    // measured instead.
    const int width = windowWidth_ > 0 ? windowWidth_ : Breakpoints::windowWidth(screen_);
    const bool desktop = Breakpoints::classify(width) == Breakpoint::DESKTOP;

    // Made once, with the place labels of that moment. Its marker callback leads back into
    // build(), so a rebuild must keep the map alive while the map's own code is still running.
    if (!map_) {
        const Position& centre = LocationService::defaultPosition();
        QPointer<HistoricoLayoutScreenState> self(this);
        map_ = new Maps(
            pointOf(centre), std::nullopt, repo->getAllMeasurementGroupLabels(),
            [self](std::optional<std::string> key) {
                if (self)
                    self->onChangeMarker(std::move(key));
            },
            [self] {
                if (self)
                    self->openPlaces();
            },
            options_.tiles ? *options_.tiles : cartoDBVoyagerTileLayer(*processSettings()));
    }
    // The map outlives the layouts: it keeps its selection and camera, and the keyboard's
    // place on it when a key chose the place that rebuilds the page.
    const bool mapFocused = map_->mapView().hasFocus();
    // Takes the map out of the old layout, which would otherwise delete it as its child.
    // Reparenting also hides a widget and drops its focus: hence the focus read above, and the
    // show() and setFocus() at the end.
    map_->setParent(screen_);
    map_->setMinimumHeight(0);
    map_->setMaximumHeight(QWIDGETSIZE_MAX);
    if (desktop)
        map_->setMaximumHeight(int(screen_->window()->height() / kMapHeightShare));

    // The query and the graphs need two ends, so anything but a pair of dates falls back to the
    // default period. The list is given the calendar's own dates and preset, without this
    // fallback.
    Period dates = calendar_->dates();
    if (dates.size() != 2)
        dates = defaultPeriod(CalendarOptionsType::todas, clock_);
    const MeasurementStream stream =
        placeKey_ ? repo->getNearbyMeasurementsByDate(dates.front(), dates.back(), *placeKey_)
                  : repo->getMeasurementsFromDatabaseByDate(dates.front(), dates.back());
    QPointer<HistoricoLayoutScreenState> self(this);
    list_ =
        new MeasurementListScreen(stream, calendar_->dates(), calendar_->preset(),
                                  placeKey_.has_value(), [self](const TavriMeasurementEntity& row) {
                                      if (self)
                                          self->openMeasurement(row);
                                  });
    graphs_ = new GraphScreen(repo, placeKey_, dates,
                              isWholePeriod(calendar_->preset(), calendar_->dates()));
    header_ = calendar_->renderCalendarHeader(true);

    QWidget* next = nullptr;
    if (desktop) {
        next = new HistoricoDesktopScreen(header_, map_, list_, graphs_, tabs_);
    } else {
        const int strip = Breakpoints::isTabletWidth(width)
                              ? HistoricoMobileTabletScreen::kTabletMapHeight
                              : HistoricoMobileTabletScreen::kMobileMapHeight;
        next = new HistoricoMobileTabletScreen(header_, map_, strip, list_, graphs_, tabs_);
    }
    if (layout_) {
        // Must come after the new layout has been made, for by then the map belongs to that one.
        retireWidget(layout_);
    }
    layout_ = next;
    screen_->layout()->addWidget(next);
    map_->show();
    if (mapFocused)
        map_->mapView().setFocus(Qt::OtherFocusReason);
    emit built();
}

void HistoricoLayoutScreenState::onChangeMarker(std::optional<std::string> groupGeohash) {
    placeKey_ = std::move(groupGeohash);
    build();
}

// One press does one thing, in this order: close an open picker, run the router's action, pop the
// navigator. With none of them possible it does nothing.
void HistoricoLayoutScreenState::onBack() {
    if (calendar_->closePicker())
        return;
    if (actions_.back) {
        actions_.back();
    } else if (AppNavigator* navigator = AppNavigator::of(screen_);
               navigator && navigator->canPop()) {
        navigator->pop();
    }
}

void HistoricoLayoutScreenState::openPlaces() {
    if (Breakpoints::isMobile(Breakpoints::windowWidth(screen_))) {
        if (actions_.openPlaces)
            actions_.openPlaces();
        // Mobile widths stop here even when no action was given; the modal is for wider windows.
        return;
    }
    auto* places = new FiltraHistoricoWidget(repository(), ColorToken::cardSurface, false);
    detachTask(showPlacesModal(places, screen_), "HistoricoLayoutScreen.openPlaces");
}

void HistoricoLayoutScreenState::openMeasurement(const TavriMeasurementEntity& measurement) {
    if (actions_.openMeasurement)
        actions_.openMeasurement(measurement);
}

void HistoricoLayoutScreenState::requestPosition() {
    if (positionPending_)
        return;
    const LocationService* service = options_.location;
    if (!service) {
        try {
            service = &LocationService::instance();
        } catch (const std::logic_error&) {
            return;  // no platform (a preview): the map stays on its default centre
        }
    }
    // Set before the task starts: a position that arrives at once clears the flag inside
    // detachTask, and setting it afterwards would block later requests for good.
    positionPending_ = true;
    detachTask(updateCurrentPosition(QPointer<HistoricoLayoutScreenState>(this), service),
               "_HistoricoLayoutScreenState._updateCurrentPosition");
}

// Static, with the state passed as a QPointer, because the page can be destroyed during the wait;
// self is therefore tested after the co_await and not before it. Both outcomes clear
// positionPending_, so a later breakpoint change can ask again.
QCoro::Task<void> HistoricoLayoutScreenState::updateCurrentPosition(
    QPointer<HistoricoLayoutScreenState> self, const LocationService* service) {
    try {
        const Position position = co_await service->getCurrentPosition();
        if (self)
            self->positionArrived(position);
    } catch (...) {
        if (self)
            self->positionFailed();
        throw;  // logged by the detached task, as the top-level handler logs
    }
}

void HistoricoLayoutScreenState::positionArrived(const Position& position) {
    positionPending_ = false;
    position_ = position;
    // There is no map yet if build() found no repository. Once set, the position need not be sent
    // again after a rebuild, since the map is kept.
    if (map_)
        map_->setCurrentPosition(map::MapPosition{pointOf(position), position.accuracy});
}

void HistoricoLayoutScreenState::positionFailed() {
    positionPending_ = false;
}

// ---------------------------------------------------------------------------------------

HistoricoLayoutScreen::HistoricoLayoutScreen(HistoricoActions actions, HistoricoOptions options,
                                             QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout above must exist first, as build() adds the page to screen_->layout(), and state_
    // must be set before the watch, whose callback uses it.
    state_ = new HistoricoLayoutScreenState(this, std::move(actions), std::move(options));
    new WindowSizeWatch(this, [this](QSize window) {
        // The first showing builds (showEvent); later sizes follow the window.
        state_->windowWidthChanged(window.width());
        // A change of height alone does not rebuild the page, so the map's limit is renewed here.
        if (state_->isDesktopLayout() && state_->map())
            state_->map()->setMaximumHeight(int(window.height() / kMapHeightShare));
    });
}

}  // namespace tavri

namespace tavri {

void HistoricoLayoutScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the page again at an unchanged breakpoint returns early there and keeps the built
    // page.
    state_->windowWidthChanged(Breakpoints::windowWidth(this));
}

}  // namespace tavri
