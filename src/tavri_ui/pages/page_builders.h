// tavri_ui/pages/page_builders: one builder per page a route shows, handing its screen what the
// route gives it, and what the program's frames and bars are given by the screens (the report's
// share button and the menu's dialog content). The route table stands below the screens and
// names no builder: pageBuilder gives each route's.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "tavri_core/tavri_storage_repository.h"
#include "tavri_database/stored_records.h"
#include "tavri_ui/chrome/chrome_builders.h"
#include "tavri_ui/navigation/route_state.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/navigation/routes.h"

class QWidget;

namespace tavri {

// Builds a screen; `context` lies in the page's widget tree, so Provided<T>::of(context)
// finds what the window provides. The caller takes the widget over.
using PageBuilder = std::function<QWidget*(QWidget* context, const RouteState& state)>;

// The builder of the page `route` shows; every route has one.
PageBuilder pageBuilder(Routes route);

// The report's share button and the wide frame's menu dialog content (buildMenuDialogContent).
ChromeBuilders programChromeBuilders();

using OpenReport = std::function<void(std::optional<TavriMeasurementEntity>)>;

// What the home route gives its screen.
struct HomePageArgs {
    HomePageFlags flags;
    TavriStorageRepository storage;
    std::function<void()> openHistory;
    // The report after a completed run, built ahead and shown by the action returned; the
    // latest-measurement list's.
    std::function<std::function<void()>(std::optional<TavriMeasurementEntity>)>
        prepareReportAfterRun;
    OpenReport openReportFromList;
    // One for the server-list dialog, one for the period picker.
    std::function<void()> backFromServerList;
    std::function<void()> backFromPeriodPicker;
    // True while the developer menu is the top page.
    std::function<bool(QWidget* context)> statesHandledElsewhere;
};
HomePageArgs homePageArgs(QWidget* context, const RouteState& state);

struct HistoricoPageArgs {
    std::function<void()> back;
    std::function<void()> openPlaces;
    std::function<void(TavriMeasurementEntity)> openMeasurement;
};
HistoricoPageArgs historicoPageArgs(QWidget* context);

// Besides the route's TavriAppBar (renderAppBar).
struct ReportPageArgs {
    std::optional<TavriMeasurementEntity> measurement;
    std::chrono::milliseconds noticeTime{5000};
};
ReportPageArgs reportPageArgs(const RouteState& state);

// Each entry pushes its route: CentralConhecimento, Settings, Privacidade, Sobre, TermosUso.
struct MenuPageArgs {
    std::function<void()> openCentralConhecimento;
    std::function<void()> openSettings;
    std::function<void()> openPrivacidade;
    std::function<void()> openSobre;
    std::function<void()> openTermosUso;
};
MenuPageArgs menuPageArgs(QWidget* context);

// Besides the route's TavriAppBar (renderAppBar).
struct CentralConhecimentoPageArgs {
    std::function<void()> openAvaliacao;
    std::function<void()> openEntendaMais;
};
CentralConhecimentoPageArgs centralConhecimentoPageArgs(QWidget* context);

// A TavriScaffold holding the route's title.
QWidget* placeholderPage(Routes route);

QWidget* buildHomePage(QWidget* context, const RouteState& state);
QWidget* buildHistoricoPage(QWidget* context, const RouteState& state);
QWidget* buildSobrePage(QWidget* context, const RouteState& state);
QWidget* buildReportPage(QWidget* context, const RouteState& state);
QWidget* buildSettingsPage(QWidget* context, const RouteState& state);
QWidget* buildMenuPage(QWidget* context, const RouteState& state);
// The wide frame's menu dialog: the menu's entries without gaps; an entry that opens a page
// closes the dialog.
QWidget* buildMenuDialogContent(QWidget* context);
QWidget* buildTermosUsoPage(QWidget* context, const RouteState& state);
QWidget* buildFaqPage(QWidget* context, const RouteState& state);
QWidget* buildPrivacidadePage(QWidget* context, const RouteState& state);
QWidget* buildFilterHistoryPage(QWidget* context, const RouteState& state);
QWidget* buildDeveloperMenuPage(QWidget* context, const RouteState& state);
QWidget* buildCentralConhecimentoPage(QWidget* context, const RouteState& state);
QWidget* buildAvaliacaoPage(QWidget* context, const RouteState& state);
QWidget* buildEntendaMaisPage(QWidget* context, const RouteState& state);
QWidget* buildSplashPage(QWidget* context, const RouteState& state);
QWidget* buildUpdatePage(QWidget* context, const RouteState& state);

}  // namespace tavri
