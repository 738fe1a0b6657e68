#include "tavri_ui/pages/page_builders.h"

#include <QPointer>
#include <QVBoxLayout>

#include "common_ui/developer/developer_menu.h"
#include "common_ui/history/filtra_historico.h"
#include "common_ui/history/historico_layout_screen.h"
#include "common_ui/home/measurement_layout_screen.h"
#include "common_ui/home/measurement_layouts.h"
#include "common_ui/info/central_conhecimento_screen.h"
#include "common_ui/info/entenda_mais_screen.h"
#include "common_ui/info/menu_screen.h"
#include "common_ui/info/textual_screen.h"
#include "common_ui/report/desempenho_screen.h"
#include "common_ui/report/report_layout_screen.h"
#include "common_ui/report/share_report.h"
#include "common_ui/settings/settings_screen.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/state/theme_mode_holder.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_ui/chrome/route_app_bar.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/chrome/tavri_scaffold.h"
#include "tavri_ui/update/splash_screen.h"
#include "tavri_ui/update/update_screen.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

// A callback that pushes `route` from `context`, if it is still there.
std::function<void()> pushing(QWidget* context, Routes route) {
    return [context = QPointer<QWidget>(context), route] { pushRoute(context, route); };
}

OpenReport openingReport(QWidget* context) {
    return [context = QPointer<QWidget>(context)](std::optional<TavriMeasurementEntity> row) {
        pushRoute(context, Routes::report,
                  row ? std::make_shared<const TavriMeasurementEntity>(std::move(*row)) : nullptr);
    };
}

// The after-run report, built while the run's end still shows.
std::function<std::function<void()>(std::optional<TavriMeasurementEntity>)> preparingReport(
    QWidget* context) {
    return [context = QPointer<QWidget>(context)](std::optional<TavriMeasurementEntity> row) {
        auto measurement =
            row ? std::make_shared<const TavriMeasurementEntity>(std::move(*row)) : nullptr;
        if (TavriRouter* router = TavriRouter::of(context))
            return router->preparePush(Routes(Routes::report).name(), std::move(measurement));
        return std::function<void()>(
            [context, measurement] { pushRoute(context, Routes::report, measurement); });
    };
}

std::function<void()> goingBack(QWidget* context) {
    return [context = QPointer<QWidget>(context)] { defaultOnBack(context); };
}

// A screen as the page of `route`, named after it.
QWidget* routePage(Routes route, QWidget* screen) {
    screen->setObjectName(QString::fromStdString("page_" + route.name()));
    return screen;
}

// The services the settings take from above the page.
SettingsScreenOptions settingsOptions(const QWidget* context) {
    SettingsScreenOptions options;
    options.expert = Provided<TavriExpertController>::of(context);
    options.themes = Provided<ThemeModeHolder>::of(context);
    return options;
}

MenuActions menuActions(const QWidget* context, const MenuPageArgs& args) {
    MenuActions actions;
    actions.settings = settingsOptions(context);
    actions.openSobre = args.openSobre;
    actions.openTermosUso = args.openTermosUso;
    actions.openPrivacidade = args.openPrivacidade;
    actions.openCentralConhecimento = args.openCentralConhecimento;
    actions.openSettings = args.openSettings;
    return actions;
}

// An entry of the menu dialog opens its page, then closes the dialog, which would stand
// over the page otherwise.
std::function<void()> thenClosing(QWidget* inDialog, std::function<void()> open) {
    return [inDialog = QPointer<QWidget>(inDialog), open = std::move(open)] {
        if (open)
            open();
        if (inDialog)
            closeOverlayOf(inDialog);
    };
}

}  // namespace

HomePageArgs homePageArgs(QWidget* context, const RouteState& state) {
    HomePageArgs args;
    args.flags = homePageFlags(state.queryParameters);
    args.openHistory = [context = QPointer<QWidget>(context)] {
        if (auto* navigator = AppNavigator::of(context))
            navigator->goNamed(Routes(Routes::historico).name());
    };
    args.prepareReportAfterRun = preparingReport(context);
    args.openReportFromList = openingReport(context);
    args.backFromServerList = goingBack(context);
    args.backFromPeriodPicker = goingBack(context);
    args.statesHandledElsewhere = [](QWidget* at) {
        auto* router = TavriRouter::of(at);
        const RouteState* top = router ? router->topState() : nullptr;
        return top && top->route == Routes::developerMenu;
    };
    return args;
}

HistoricoPageArgs historicoPageArgs(QWidget* context) {
    HistoricoPageArgs args;
    args.back = goingBack(context);
    args.openPlaces = pushing(context, Routes::filterHistory);
    args.openMeasurement = [context = QPointer<QWidget>(context)](TavriMeasurementEntity row) {
        pushRoute(context, Routes::report,
                  std::make_shared<const TavriMeasurementEntity>(std::move(row)));
    };
    return args;
}

ReportPageArgs reportPageArgs(const RouteState& state) {
    ReportPageArgs args;
    if (state.measurement)
        args.measurement = *state.measurement;
    return args;
}

MenuPageArgs menuPageArgs(QWidget* context) {
    return {pushing(context, Routes::centralConhecimento), pushing(context, Routes::settings),
            pushing(context, Routes::privacidade), pushing(context, Routes::sobre),
            pushing(context, Routes::termosUso)};
}

CentralConhecimentoPageArgs centralConhecimentoPageArgs(QWidget* context) {
    return {pushing(context, Routes::avaliacao), pushing(context, Routes::entendaMais)};
}

QWidget* placeholderPage(Routes route) {
    auto* title = new TavriText(QString::fromStdString(route.title()), TextStyle::medium20);
    title->setAlignment(Qt::AlignHCenter);
    auto* page = new TavriScaffold(title, false);
    page->setObjectName(QString::fromStdString("placeholder_" + route.name()));
    return page;
}

namespace {

// Pads its page by the scaffold's margin left of and above it in the wide frames, which keep the
// margin right of and below every page themselves. The phone frame already puts its page in a
// padded scaffold, and a second margin there would take 64 px from a narrow window.
class WidePagePadding final : public QWidget {
  public:
    explicit WidePagePadding(QWidget* body) : layout_(new QVBoxLayout(this)) {
        layout_->setSpacing(0);
        layout_->addWidget(body);
        followBreakpoint(this, [this](Breakpoint breakpoint) {
            const int margin = breakpoint == Breakpoint::MOBILE ? 0 : TavriScaffold::kPadding;
            layout_->setContentsMargins(margin, margin, 0, 0);
        });
    }

  private:
    QVBoxLayout* layout_;
};

}  // namespace

// A real page in the padded page body, named "page_<route name>".
QWidget* scaffoldedPage(Routes route, QWidget* body) {
    auto* page = new WidePagePadding(body);
    page->setObjectName(QString::fromStdString("page_" + route.name()));
    return page;
}

QWidget* buildHomePage(QWidget* context, const RouteState& state) {
    HomePageArgs args = homePageArgs(context, state);
    MeasurementLayoutScreenArgs screen;
    screen.controller = Provided<InterfaceMeasurementController>::of(context);
    screen.expert = Provided<TavriExpertController>::of(context);
    screen.repository = Provided<TavriDatabaseRepository>::of(context);
    screen.windowWidth = Breakpoints::windowWidth(context);
    screen.immediateMeasurement = args.flags.immediateMeasurement;
    screen.autoMeasure = args.flags.autoMeasure;
    screen.storage = args.storage;
    screen.onOpenHistory = std::move(args.openHistory);
    screen.onPrepareReport = std::move(args.prepareReportAfterRun);
    screen.onOpenReportFromList = std::move(args.openReportFromList);
    screen.onBackFromServerList = std::move(args.backFromServerList);
    screen.onBackFromPeriodPicker = std::move(args.backFromPeriodPicker);
    screen.statesHandledElsewhere = std::move(args.statesHandledElsewhere);
    // The frame pads and scrolls it already.
    return new MeasurementLayoutScreen(std::move(screen));
}

QWidget* buildHistoricoPage(QWidget* context, const RouteState&) {
    HistoricoPageArgs args = historicoPageArgs(context);
    HistoricoActions actions;
    actions.back = std::move(args.back);
    actions.openPlaces = std::move(args.openPlaces);
    actions.openMeasurement =
        [open = std::move(args.openMeasurement)](const TavriMeasurementEntity& row) { open(row); };
    HistoricoOptions options;
    options.repository = Provided<TavriDatabaseRepository>::of(context);
    return scaffoldedPage(Routes::historico, new HistoricoLayoutScreen(actions, options));
}

QWidget* buildSobrePage(QWidget*, const RouteState&) {
    return routePage(Routes::sobre, new SobreScreen(renderAppBar(Routes::sobre)));
}

QWidget* buildReportPage(QWidget* context, const RouteState& state) {
    ReportPageArgs args = reportPageArgs(state);
    ReportScreenContext screen;
    screen.noticeTime = args.noticeTime;
    screen.expert = Provided<TavriExpertController>::of(context);
    screen.sideTab = Provided<DraggableFABScreenProvider>::of(context);
    screen.windowWidth = Breakpoints::windowWidth(context);
    return scaffoldedPage(
        Routes::report,
        new ReportLayoutScreen(std::move(args.measurement), renderAppBar(Routes::report), screen));
}

QWidget* buildSettingsPage(QWidget* context, const RouteState&) {
    return routePage(Routes::settings, new SettingsScreen(settingsOptions(context)));
}

QWidget* buildMenuPage(QWidget* context, const RouteState&) {
    return routePage(Routes::menu, new MenuScreen(menuActions(context, menuPageArgs(context))));
}

QWidget* buildMenuDialogContent(QWidget* context) {
    MenuActions actions = menuActions(context, menuPageArgs(context));
    for (auto* open : {&actions.openSobre, &actions.openTermosUso, &actions.openPrivacidade,
                       &actions.openCentralConhecimento, &actions.openSettings})
        *open = thenClosing(context, std::move(*open));
    return MenuScreen::buildMenuContent(std::move(actions), 0.01);
}

QWidget* buildTermosUsoPage(QWidget*, const RouteState&) {
    return routePage(Routes::termosUso, new TermosUsoScreen(renderAppBar(Routes::termosUso)));
}

QWidget* buildFaqPage(QWidget*, const RouteState&) {
    return routePage(Routes::faq, new FaqScreen(renderAppBar(Routes::faq)));
}

QWidget* buildPrivacidadePage(QWidget*, const RouteState&) {
    return routePage(Routes::privacidade,
                     new PoliticaPrivacidadeScreen(renderAppBar(Routes::privacidade)));
}

QWidget* buildFilterHistoryPage(QWidget* context, const RouteState&) {
    return scaffoldedPage(
        Routes::filterHistory,
        new FiltraHistoricoMobileScreen(Provided<TavriDatabaseRepository>::of(context)));
}

QWidget* buildDeveloperMenuPage(QWidget* context, const RouteState&) {
    // The server card opens the same list as the home screen's card.
    DeveloperMenuOptions options;
    options.controller = Provided<InterfaceMeasurementController>::of(context);
    QPointer<TavriExpertController> expert = Provided<TavriExpertController>::of(context);
    options.serverList = [expert](InterfaceMeasurementController* controller, bool mobile) {
        return new PeerSelectionSettingsWrapper(controller, expert, mobile);
    };
    return routePage(Routes::developerMenu,
                     new DeveloperMenu(goingBack(context), std::move(options)));
}

QWidget* buildCentralConhecimentoPage(QWidget* context, const RouteState&) {
    CentralConhecimentoPageArgs args = centralConhecimentoPageArgs(context);
    return routePage(Routes::centralConhecimento,
                     new CentralConhecimentoScreen(renderAppBar(Routes::centralConhecimento),
                                                   args.openAvaliacao, args.openEntendaMais));
}

QWidget* buildAvaliacaoPage(QWidget*, const RouteState&) {
    // The frames scroll it.
    return scaffoldedPage(Routes::avaliacao, new AvaliacaoScreen(renderAppBar(Routes::avaliacao)));
}

QWidget* buildEntendaMaisPage(QWidget*, const RouteState&) {
    return routePage(Routes::entendaMais, new EntendaMaisScreen(renderAppBar(Routes::entendaMais)));
}

QWidget* buildSplashPage(QWidget*, const RouteState&) {
    return new SplashScreen;
}

QWidget* buildUpdatePage(QWidget*, const RouteState&) {
    return new UpdateScreen;
}

namespace {

// The history branch, in a box of its own, framed by the shell.
QWidget* buildHistoricoBranchPage(QWidget* context, const RouteState& state) {
    auto* box = new QWidget(context);
    box->setObjectName(QString::fromStdString("key_" + Routes(Routes::historico).name()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildHistoricoPage(box, state));
    return box;
}

}  // namespace

PageBuilder pageBuilder(Routes route) {
    switch (route) {
        case Routes::home:
            return buildHomePage;
        case Routes::historico:
            return buildHistoricoBranchPage;
        case Routes::settings:
            return buildSettingsPage;
        case Routes::menu:
            return buildMenuPage;
        case Routes::report:
            return buildReportPage;
        case Routes::entendaMais:
            return buildEntendaMaisPage;
        case Routes::sobre:
            return buildSobrePage;
        case Routes::termosUso:
            return buildTermosUsoPage;
        case Routes::privacidade:
            return buildPrivacidadePage;
        case Routes::faq:
            return buildFaqPage;
        case Routes::filterHistory:
            return buildFilterHistoryPage;
        case Routes::developerMenu:
            return buildDeveloperMenuPage;
        case Routes::splash:
            return buildSplashPage;
        case Routes::update:
            return buildUpdatePage;
        case Routes::avaliacao:
            return buildAvaliacaoPage;
        case Routes::centralConhecimento:
            return buildCentralConhecimentoPage;
    }
    return {};
}

ChromeBuilders programChromeBuilders() {
    return ChromeBuilders{shareButton, buildMenuDialogContent};
}

}  // namespace tavri
