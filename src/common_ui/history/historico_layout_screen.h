// common_ui/history/historico_layout_screen: the history page: the map of measuring places, the
// period header and the tabs "Medições" and "Gráficos", side by side on desktop widths and
// in a collapsing column below them.
#pragma once

#include "common_ui/history/measurement_list_screen.h"
#include "common_ui/history/mixin_calendar.h"
#include "tavri_common/clock.h"
#include "tavri_core/location_service.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_map_view/tile_source.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tavri {

class AuxiliaryPanelLayout;
class FlexibleTopNavBar;
class GraphScreen;
class Maps;
class TabController;
class TavriDatabaseRepository;
class TopNavBar;

// What the router gives the page. An empty back pops the window's navigator's top page; the
// others do nothing when empty.
struct HistoricoActions {
    std::function<void()> openPlaces;
    OpenMeasurement openMeasurement;
    std::function<void()> back;
};

struct HistoricoOptions {
    // The store's entry, handed down by the page builder.
    const TavriDatabaseRepository* repository = nullptr;
    // LocationService::instance() when null.
    const LocationService* location = nullptr;
    const Clock* clock = nullptr;  // the system's when null
    // The map's tiles; the settings' tile service when none.
    std::optional<map::MapTileSettings> tiles;
};

// The main column (the period header over the two tabs, flex 2) beside the map (flex 1).
class HistoricoDesktopScreen : public QWidget {
    Q_OBJECT
  public:
    HistoricoDesktopScreen(QWidget* header, QWidget* map, QWidget* list, QWidget* graphs,
                           TabController* tabs, QWidget* parent = nullptr);
    AuxiliaryPanelLayout* panels() const { return panels_; }
    TopNavBar* tabBar() const { return bar_; }

  private:
    AuxiliaryPanelLayout* panels_;
    TopNavBar* bar_;
};

// The map strip (350 high on tablet widths, else 238) and the period header over the tabs,
// scrolling away with the page and back.
class HistoricoMobileTabletScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTabletMapHeight = 350;
    static constexpr int kMobileMapHeight = 238;
    // The room the list keeps under the tabs, a whole row (and so the empty state), on a window
    // too short for it beside the whole strip.
    static constexpr int kLeastListHeight = 160;
    HistoricoMobileTabletScreen(QWidget* header, QWidget* map, int mapHeight, QWidget* list,
                                QWidget* graphs, TabController* tabs, QWidget* parent = nullptr);
    FlexibleTopNavBar* tabBar() const { return bar_; }

  private:
    FlexibleTopNavBar* bar_;
};

class HistoricoLayoutScreen;

// The page's state: the period (through MixinCalendar), the place chosen on the map, the
// device's position and the one tab controller of both layouts. It builds the page.
class HistoricoLayoutScreenState : public QObject {
    Q_OBJECT

  public:
    HistoricoLayoutScreenState(HistoricoLayoutScreen* screen, HistoricoActions actions,
                               HistoricoOptions options);
    ~HistoricoLayoutScreenState() override;

    MixinCalendar& calendar() { return *calendar_; }
    const std::optional<std::string>& placeKey() const { return placeKey_; }
    const std::optional<Position>& currentPosition() const { return position_; }
    TabController* tabController() const { return tabs_; }
    bool positionPending() const { return positionPending_; }

    // The map's selection: a place's key, or none when it was cleared. Rebuilds the page.
    void onChangeMarker(std::optional<std::string> groupGeohash);
    // The picker's back action: closes the picker, else leaves the page.
    void onBack();
    // The map's place button: the places page on mobile widths, else the modal "Locais".
    void openPlaces();

    void build();
    // Called when the page first shows and when the window's width changes.
    void windowWidthChanged(int width);

    Maps* map() const { return map_; }
    MeasurementListScreen* list() const { return list_; }
    GraphScreen* graphs() const { return graphs_; }
    QWidget* layout() const { return layout_; }
    bool isDesktopLayout() const;
    CalendarHeader* header() const { return header_; }
    int builds() const { return builds_; }

  signals:
    void built();

  private:
    void requestPosition();
    void positionArrived(const Position& position);
    void positionFailed();
    static QCoro::Task<void> updateCurrentPosition(QPointer<HistoricoLayoutScreenState> self,
                                                   const LocationService* service);
    const TavriDatabaseRepository* repository() const;
    void openMeasurement(const TavriMeasurementEntity& measurement);

    HistoricoLayoutScreen* screen_;
    HistoricoActions actions_;
    HistoricoOptions options_;
    const Clock& clock_;
    MixinCalendar* calendar_;
    std::optional<std::string> placeKey_;
    std::optional<Position> position_;
    TabController* tabs_;
    Maps* map_ = nullptr;
    QPointer<QWidget> layout_;
    MeasurementListScreen* list_ = nullptr;
    GraphScreen* graphs_ = nullptr;
    CalendarHeader* header_ = nullptr;
    std::optional<Breakpoint> breakpoint_;
    int windowWidth_ = 0;
    bool positionPending_ = false;
    int builds_ = 0;
};

// The page of the route "/historico".
class HistoricoLayoutScreen : public QWidget {
    Q_OBJECT

  public:
    explicit HistoricoLayoutScreen(HistoricoActions actions = {}, HistoricoOptions options = {},
                                   QWidget* parent = nullptr);
    HistoricoLayoutScreenState& state() { return *state_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    HistoricoLayoutScreenState* state_;
};

}  // namespace tavri
