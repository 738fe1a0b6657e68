/*
 * Builds the app bar and checks which controls it shows and what pressing them does. One group of
 * tests puts a lone bar in a window with recording callbacks, to vary route, stack, measurement
 * state, width and expert mode freely. The other goes through a whole shell and its router, where
 * the title and the share button depend on the measurement pushed with the Report route. Both let
 * the event loop settle after a change before looking at the widgets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QVBoxLayout>

#include "shell_fixture.h"
#include "tavri_database/date_time.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/navigation/router_functions.h"

namespace tavri {
namespace {

// The measurement states as far as these tests tell them apart; kindOf picks one concrete kind to
// stand for each.
enum class Family { initial, inProgress, completed, cancelled, error };

MeasurementStateKind kindOf(Family family) {
    switch (family) {
        case Family::initial:
            return MeasurementStateKind::measurementTimeoutStateInitial;
        case Family::inProgress:
            return MeasurementStateKind::measurementControllerBandwidthInProgress;
        case Family::completed:
            return MeasurementStateKind::measurementControllerCompleted;
        case Family::cancelled:
            return MeasurementStateKind::measurementControllerCancelled;
        case Family::error:
            return MeasurementStateKind::measurementError;
    }
    // Not reached for the enumerators above; it gives the function a value on every path while the
    // switch, having no default, lets the compiler warn about a new enumerator.
    return MeasurementStateKind::measurementInitial;
}

// Object names that present() looks for. A control missing from this list would go unnoticed by
// the comparisons, so a new one has to be added here too.
const std::vector<QString> kControls = {"back_button", "close_button",   "save_button",
                                        "button_menu", "app_bar_spacer", "expert_badge",
                                        "breadcrumb"};

// A route's bar in a window, with navigation that only records what it was asked.
struct Bar : test::ProvidedWindow {
    Bar(Routes route, bool canPop, Family family, int width, bool expertOn)
        : test::ProvidedWindow(width, 800, expertOn) {
        // Set before the bar is built, so the bar's first layout already belongs to this phase.
        controller.setKind(kindOf(family));
        AppBarBehaviorArgs args{route.name(),
                                route.title(),
                                route.showBreadcrumb(),
                                route.expertBadge(),
                                route.closeButtonOnMobile(),
                                route.menuButton()};
        // Makes a callback that notes its own name. It holds this, so a Bar must stay where it was
        // constructed.
        auto record = [this](const char* what) {
            return [this, what](QWidget*) { called.push_back(what); };
        };
        // Filled by position, so the order matters: swapping two of the recorded entries would
        // still compile and just report the wrong name.
        AppBarCallbacks callbacks{[canPop](QWidget*) { return canPop; },
                                  record("back"),
                                  record("menu"),
                                  record("close"),
                                  record("backHome"),
                                  [](QWidget*) { return std::optional<TavriMeasurementEntity>(); },
                                  [](QWidget*) {
                                      return std::optional<std::vector<std::string>>(
                                          {"Conhecimentos", "Métricas de Qualidade"});
                                  }};
        auto* layout = new QVBoxLayout(&window);
        // Without margins the bar is as wide as the window, so the widths in the tests are the
        // bar's own.
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new TavriAppBar(std::move(args), std::move(callbacks), &window);
        layout->addWidget(bar);
        layout->addStretch(1);
        window.show();
        test::settle();
    }

    std::set<QString> present() const {
        std::set<QString> names;
        for (const auto& name : kControls) {
            for (auto* widget : bar->findChildren<QWidget*>(name)) {
                // isVisibleTo asks whether the widget would show if the bar did, so a control that
                // exists but is hidden does not count, whatever the state of the window itself.
                if (widget->isVisibleTo(bar))
                    names.insert(name);
            }
        }
        return names;
    }
    void press(const QString& name) {
        auto* button = bar->findChild<QAbstractButton*>(name);
        // A fatal assertion in a helper leaves the helper and not the test, so after a missing
        // button the caller still runs its own expectations.
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        test::settle();
    }

    TavriAppBar* bar;
    std::vector<std::string> called;
};

TEST(TavriAppBar, ShowsTheControlsOfRouteStackStateWidthAndExpertMode) {
    struct Case {
        Routes route;
        bool canPop;
        Family family;
        int width;
        bool expert;
        std::set<QString> controls;
        // What the leading control calls, when there is one to press.
        const char* leading;
    };
    // Read in pairs, the rows show what each input changes. On home the menu button is there at
    // 600 and gone at 900. With something to pop, the leading control of settings calls back;
    // without, it stays but calls backHome. Report shows no expert badge even in expert mode, and
    // a running measurement swaps the menu for the close button at 600 but leaves just the spacer
    // at 900.
    const std::vector<Case> cases = {
        {Routes::home, false, Family::initial, 600, false, {"button_menu"}, nullptr},
        {Routes::home, false, Family::initial, 600, true, {"button_menu", "expert_badge"}, nullptr},
        {Routes::home, false, Family::initial, 900, true, {"expert_badge"}, nullptr},
        {Routes::home,
         false,
         Family::inProgress,
         600,
         false,
         {"close_button", "app_bar_spacer"},
         nullptr},
        {Routes::home, false, Family::completed, 600, false, {}, nullptr},
        {Routes::home, false, Family::cancelled, 600, false, {}, nullptr},
        {Routes::home, false, Family::error, 600, false, {}, nullptr},
        {Routes::historico, false, Family::initial, 600, false, {"button_menu"}, nullptr},
        {Routes::historico, false, Family::inProgress, 900, false, {"app_bar_spacer"}, nullptr},
        {Routes::splash, false, Family::initial, 600, false, {}, nullptr},
        {Routes::settings,
         true,
         Family::initial,
         600,
         false,
         {"back_button", "close_button"},
         "back"},
        {Routes::settings, false, Family::initial, 900, false, {"back_button"}, "backHome"},
        {Routes::filterHistory,
         true,
         Family::initial,
         600,
         false,
         {"back_button", "save_button"},
         "back"},
        {Routes::report, true, Family::initial, 600, true, {"back_button", "button_menu"}, "back"},
        {Routes::entendaMais,
         true,
         Family::initial,
         1400,
         false,
         {"back_button", "breadcrumb"},
         "back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route.name() + " pop " + std::to_string(c.canPop) + " family " +
                     std::to_string(static_cast<int>(c.family)) + " width " +
                     std::to_string(c.width) + " expert " + std::to_string(c.expert));
        Bar bar(c.route, c.canPop, c.family, c.width, c.expert);
        EXPECT_EQ(bar.present(), c.controls);
        if (auto* menu = bar.bar->findChild<ButtonMenu*>()) {
            // Expert mode shows in the menu's glyph as well, which the set of names cannot tell.
            EXPECT_EQ(menu->glyph(), c.expert ? tavri_icons::menuExpert : tavri_icons::menu);
        }
        if (c.leading) {
            bar.press("back_button");
            EXPECT_EQ(bar.called, std::vector<std::string>{c.leading});
        }
    }
}

TEST(TavriAppBar, TheExpertBadgeIconIs24) {
    Bar bar(Routes::home, false, Family::initial, 600, true);
    auto* badge = bar.bar->findChild<QWidget*>("expert_badge");
    ASSERT_NE(badge, nullptr);
    auto* icon = badge->findChild<TavriIconButton*>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(24, 24));
    const QImage image = test::renderWidget(icon);
    const QColor green = QColor::fromRgba(lightColors().actionGreen());
    // The size alone would also hold for an empty widget, so the green actually drawn has to be
    // more than 16 high inside the 24.
    EXPECT_GT(test::inkOf(image, green, QRectF(), 40).bounds.height(), 16);
}

TEST(TavriAppBar, AWindowCrossingTheMobileWidthRebuildsTheBar) {
    Bar bar(Routes::home, false, Family::initial, 900, false);
    EXPECT_EQ(bar.present(), std::set<QString>{});
    // The width is crossed in both directions, since a bar that only adapted when shrinking would
    // keep its menu button at 900.
    bar.window.resize(600, 800);
    test::settle();
    EXPECT_EQ(bar.present(), std::set<QString>{"button_menu"});
    bar.window.resize(900, 800);
    test::settle();
    EXPECT_EQ(bar.present(), std::set<QString>{});
}

TEST(TavriAppBar, TheCloseButtonCancelsTheRunThenBringsTheIdleControlsBack) {
    Bar bar(Routes::home, false, Family::inProgress, 600, false);
    bar.press("close_button");
    // On home the button acts on the controller, and the order counts: the run is stopped first,
    // then the interface reports it is done, after which the idle menu button returns.
    EXPECT_EQ(bar.controller.calls(),
              (std::vector<std::string>{"stopMeasurementIfAnyIsRunning", "notifyUiCompleted"}));
    EXPECT_EQ(bar.present(), std::set<QString>{"button_menu"});

    // The same object name on settings, with no run going, leads to the route's close callback
    // instead.
    Bar settings(Routes::settings, true, Family::initial, 600, false);
    settings.press("close_button");
    EXPECT_EQ(settings.called, std::vector<std::string>{"close"});
}

TEST(TavriAppBar, AFocusedCloseKeepsTheFocusAndTheBarItsWidgetsAcrossPhases) {
    Bar bar(Routes::home, false, Family::inProgress, 600, false);
    // QApplication::focusWidget() answers for the active window, and a test window is not sure to
    // be activated by the platform.
    QApplication::setActiveWindow(&bar.window);
    auto* close = bar.bar->findChild<QAbstractButton*>("close_button");
    ASSERT_NE(close, nullptr);
    close->setFocus(Qt::TabFocusReason);
    // The pointers are compared after each phase: a bar that rebuilt itself would look the same
    // but hold new widgets, and the focused button would be gone with the old ones.
    const QList<QWidget*> widgets = bar.bar->findChildren<QWidget*>();
    // The middle kind completes one phase and not the run, so the close button must survive it
    // too.
    for (auto kind : {MeasurementStateKind::measurementControllerPacketTrainInProgress,
                      MeasurementStateKind::measurementControllerPacketTrainCompleted,
                      MeasurementStateKind::measurementControllerBandwidthInProgress}) {
        bar.controller.setKind(kind);
        test::settle();
        EXPECT_EQ(QApplication::focusWidget(), close);
        EXPECT_EQ(bar.bar->findChildren<QWidget*>(), widgets);
    }
}

TEST(TavriAppBar, TheReportTitleIsTheMeasurementsLocalDateAndTime) {
    // The title is in local time, so without a fixed zone the expected text would depend on the
    // machine.
    test::ScopedTimeZone zone("America/Sao_Paulo");
    test::Shell shell;
    shell.router->go("/");
    shell.router->pushNamed("Report");
    test::settle();
    auto* bar = qobject_cast<TavriAppBar*>(shell.visible("tavri_app_bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleText(), "Resultados");

    TavriMeasurementEntity measurement;
    // 3 February 2025, 12:05 UTC: 09:05 in São Paulo.
    measurement.dataMedicao = DateTime::utcFromMillis(1'738'584'300'000);
    shell.router->pushNamed("Report", std::make_shared<const TavriMeasurementEntity>(measurement));
    test::settle();
    // The push can change which bar is visible, so the earlier pointer is not reused.
    bar = qobject_cast<TavriAppBar*>(shell.visible("tavri_app_bar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleText(), "03/02/2025 09:05");
    EXPECT_EQ(bar->height(), PreferredAppBarSize::height());
    EXPECT_EQ(PreferredAppBarSize::height(), 72);
}

TEST(TavriAppBar, TheShareSlotHoldsWhatItsIssuerBuildsOnTheReportOnly) {
    std::vector<std::optional<TavriMeasurementEntity>> given;
    test::Shell shell;
    // Replaced before the first navigation, so the bars of all the routes visited here are built
    // with this issuer.
    shell.chrome.shareButton = [&](QWidget*, const std::optional<TavriMeasurementEntity>& m) {
        given.push_back(m);
        auto* share = new QWidget;
        share->setObjectName("button_share");
        share->setFixedSize(48, 48);
        return share;
    };
    shell.router->go("/");
    shell.router->pushNamed("Sobre");
    test::settle();
    EXPECT_EQ(shell.visible("button_share"), nullptr);
    shell.router->pushNamed("Report");
    test::settle();
    EXPECT_NE(shell.visible("button_share"), nullptr);
    ASSERT_FALSE(given.empty());
    // Report was pushed without a measurement, and the issuer is still called, with an empty
    // optional. The check above keeps back() from running on an empty vector.
    EXPECT_EQ(given.back(), std::nullopt);
}

// A date is wider than a route's title: on a narrow window the title gives way, never the
// actions, which keep their width and their margin from the edge.
TEST(TavriAppBar, OnANarrowReportTheTitleElidesAndTheActionsKeepTheirPlace) {
    for (const int width : {520, 340}) {
        SCOPED_TRACE(width);
        test::Shell shell(width, 900);
        shell.router->go("/");
        TavriMeasurementEntity measurement;
        measurement.id = 1;
        measurement.dataMedicao = DateTime::utcFromMillis(1'738'584'300'000);
        shell.router->pushNamed("Report",
                                std::make_shared<const TavriMeasurementEntity>(measurement));
        test::settle();
        auto* bar = qobject_cast<TavriAppBar*>(shell.visible("tavri_app_bar"));
        ASSERT_NE(bar, nullptr);
        QWidget* share = shell.visible("button_share");
        QWidget* menu = shell.visible("button_menu");
        ASSERT_NE(share, nullptr);
        ASSERT_NE(menu, nullptr);
        // Puts a widget's rectangle into the bar's coordinates, so widgets with different parents
        // can be compared.
        const auto inBar = [bar](QWidget* w) { return QRect(w->mapTo(bar, QPoint()), w->size()); };
        EXPECT_EQ(inBar(share).width(), 48);
        EXPECT_EQ(inBar(menu).width(), 48);
        // QRect::right() is left + width - 1, hence the + 1 for the true edge. In a bar 340 wide
        // the menu ends at 336 and starts at 288, and the share button takes 240 to 288.
        EXPECT_EQ(inBar(share).right() + 1, inBar(menu).left());
        EXPECT_EQ(inBar(menu).right() + 1, bar->width() - 4);
        auto* title = bar->findChild<TavriText*>();
        ASSERT_NE(title, nullptr);
        // The same date fits at 520 and must be cut at 340, so the two widths cover both outcomes.
        EXPECT_EQ(title->elided(), width < 400);
        EXPECT_LE(inBar(title).right(), inBar(share).left());
        test::saveArtefact(test::renderWidget(bar), QString("report_app_bar_%1").arg(width));
    }
}

}  // namespace
}  // namespace tavri
