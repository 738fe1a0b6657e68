// common_ui/report/report_layout_screen: the page of the report route: the result, evaluation (or
// expert detail) and improvements tabs of one stored measurement, alone on narrow windows and
// in a card beside the metrics explainer on wide ones.
#pragma once

#include <chrono>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "tavri_common/enums.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/tokens/color_ref.h"

class QScrollArea;
class QVBoxLayout;

namespace tavri {

class BandBeside;
class DraggableFABScreenProvider;
class EntendaMaisScreen;
class ResultadoScreen;
class TabController;
class TavriExpertController;
class TopNavBar;

// The tab titles for the expert flag.
QStringList reportTabTitles(bool expert);
// The connection types that count as connections (all but none).
int countedConnections(const std::optional<TavriMeasurementEntity>& measurement);

// The tabs over their views. With `wide` the views get the page background as card colour
// and the bar grey4; otherwise both keep their own. With `appBar` it stands above the tabs.
class ReportTopNavBar final : public QWidget {
    Q_OBJECT

  public:
    ReportTopNavBar(TabController* controller,
                    const std::optional<TavriMeasurementEntity>& measurement, bool expert,
                    QWidget* appBar, bool wide, QWidget* parent = nullptr);
    TopNavBar* topNavBar() const { return bar_; }
    ResultadoScreen* resultado() const { return resultado_; }
    // The view of tab `index`.
    QWidget* view(int index) const;
    // Keeps `room` free at the right of tab `index`'s scroll view (not on the wide layout, whose
    // page scrolls as one): the tab shown there is what the side tab lies beside.
    void keepRoomBeside(int index, int room);

  private:
    TopNavBar* bar_;
    ResultadoScreen* resultado_;
    QList<QWidget*> views_;
    // Around each tab's scroll view, on the narrow layouts.
    QList<BandBeside*> pageBands_;
};

// The wide layout: the app bar, the report card and "Medir Novamente" beside the panel
// "Métricas de Internet".
class ReportDesktopScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr QSize kMeasureAgainBox{355, 74};

    ReportDesktopScreen(TabController* controller,
                        const std::optional<TavriMeasurementEntity>& measurement, bool expert,
                        QWidget* appBar, QWidget* parent = nullptr);
    ReportTopNavBar* report() const { return report_; }
    QWidget* reportCard() const { return card_; }
    QWidget* measureAgain() const { return measureAgain_; }
    QWidget* metricsPanel() const { return panel_; }
    EntendaMaisScreen* explainer() const { return explainer_; }
    // The page's one scroll view.
    QScrollArea* scrollView() const { return scroll_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fitCard();

    QScrollArea* scroll_;
    // The frame that scrolls the page when one holds it; the page then never scrolls itself.
    QPointer<QScrollArea> frame_;
    ReportTopNavBar* report_;
    QWidget* card_;
    QWidget* measureAgain_;
    QWidget* panel_;
    EntendaMaisScreen* explainer_;
};

// What the report takes from above its page.
struct ReportScreenContext {
    std::chrono::milliseconds noticeTime{5000};
    // The tabs follow it (none: the plain report); it outlives the screen.
    TavriExpertController* expert = nullptr;
    // Set while the evaluation tab shows the side tab (none: no side tab); it outlives the
    // screen. Outside expert mode the page keeps the tab's band free whatever tab shows.
    DraggableFABScreenProvider* sideTab = nullptr;
    // The width of the window the page opens in, when its builder knows it: the report is then
    // built at once, else at its first showing.
    int windowWidth = 0;
};

class ReportLayoutScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kMultipleConnectionsKey = "toast_multiple_connections";

    ReportLayoutScreen(std::optional<TavriMeasurementEntity> measurement, QWidget* appBar,
                       ReportScreenContext context, QWidget* parent = nullptr);
    ~ReportLayoutScreen() override;

    TabController* tabController() const { return tabs_; }
    bool expert() const { return expert_; }
    // The layout shown now: a ReportTopNavBar or a ReportDesktopScreen.
    QWidget* content() const { return content_; }
    ReportTopNavBar* topNavBar() const;
    ReportDesktopScreen* desktop() const;
    ResultadoScreen* resultado() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void followExpert(bool expert);
    void build(int width);
    void buildIfLayoutChanged();
    void selectedTabChanged(int index);
    void leaveRoomForSideTab();
    int sideTabRoom() const;
    void showNoticeOnce();
    bool wideFor(int width) const;

    std::optional<TavriMeasurementEntity> measurement_;
    QPointer<QWidget> appBar_;
    std::chrono::milliseconds noticeTime_;
    TabController* tabs_;
    QPointer<TavriExpertController> controller_;
    QPointer<DraggableFABScreenProvider> sideTab_;
    int givenWidth_;
    bool expert_ = false;
    bool noticeShown_ = false;
    std::optional<bool> builtWide_;
    std::optional<bool> builtTablet_;
    std::optional<IpFamily> family_;
    QVBoxLayout* layout_;
    // Holds the layout shown, with the side tab's band on the wide one.
    BandBeside* band_;
    QWidget* content_ = nullptr;
};

}  // namespace tavri
