#include "tavri_ui/navigation/routes.h"

#include <QVBoxLayout>
#include <QWidget>

#include "tavri_ui/navigation/page_builders.h"
#include "tavri_ui/navigation/route_state.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

struct RouteColumns {
    std::string_view enumName;
    bool ownScroll;
    std::string routeName;
    std::string path;
    std::string title;
    bool closeButtonOnMobile;
    bool menuButton;
    bool showBreadcrumb;
    bool expertBadge;
    std::optional<std::string> breadcrumbLabel;
    RoutePlace place;
    std::optional<Routes> parent;
    PageBuilder pageBuilder;
    RouteExitHook onExit = {};
};

// The history branch, in a box of its own, framed by the shell.
QWidget* historicoBranchPage(QWidget* context, const RouteState& state) {
    auto* box = new QWidget(context);
    box->setObjectName(QString::fromStdString("key_" + Routes(Routes::historico).name()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildHistoricoPage(box, state));
    return box;
}

// Leaving the report, however it is left, hides the side tab.
bool onReportExit(QWidget* page) {
    if (auto* flag = Provided<DraggableFABScreenProvider>::of(page))
        flag->setHide();
    return true;
}

constexpr bool yes = true;
constexpr bool no = false;
constexpr auto branch = RoutePlace::shellBranch;
constexpr auto framed = RoutePlace::framed;
constexpr auto plain = RoutePlace::plain;
const std::optional<std::string> none;
const std::optional<Routes> top;
const std::optional<Routes> inCentral = Routes::centralConhecimento;

// In declaration order.
const std::array<RouteColumns, Routes::count>& table() {
    static const std::array<RouteColumns, Routes::count> rows{{
        {"home", no, "Home", "/", "Tavri", no, yes, no, yes, none, branch, top, buildHomePage},
        {"historico", yes, "Historico", "/historico", "Tavri", no, yes, no, yes, none, branch, top,
         historicoBranchPage},
        {"settings", no, "Settings", "/settings", "Configurações", yes, no, no, no, none, framed,
         top, buildSettingsPage},
        {"menu", no, "Menu", "/menu", "Menu", no, no, no, no, none, framed, top, buildMenuPage},
        {"report", yes, "Report", "/report", "Resultados", no, yes, no, no, none, framed, top,
         buildReportPage, onReportExit},
        {"entendaMais", no, "EntendaMais", "entenda_mais", "Métricas de Internet", yes, no, yes, no,
         "Métricas de Qualidade", framed, inCentral, buildEntendaMaisPage},
        {"sobre", no, "Sobre", "/sobre", "Sobre o TAVRI", yes, no, no, no, none, framed, top,
         buildSobrePage},
        {"termosUso", no, "TermosUso", "/termos", "Termos de uso", yes, no, no, no, none, framed,
         top, buildTermosUsoPage},
        {"privacidade", no, "Privacidade", "/privacidade", "Política de privacidade", yes, no, no,
         no, none, framed, top, buildPrivacidadePage},
        {"faq", no, "PerguntasFrequentes", "/faq", "Perguntas frequentes", yes, no, no, no, none,
         framed, top, buildFaqPage},
        {"filterHistory", no, "FilterHistory", "/filter_history", "Filtra histórico", no, no, no,
         no, none, framed, top, buildFilterHistoryPage},
        {"developerMenu", no, "DeveloperMenu", "/developer_menu", "Opções de Desenvolvedor", no, no,
         no, no, none, framed, top, buildDeveloperMenuPage},
        {"splash", no, "Splash", "/splash", "Tavri", no, no, no, no, none, plain, top,
         buildSplashPage},
        {"update", no, "Update", "/update", "Tavri", no, no, no, no, none, plain, top,
         buildUpdatePage},
        {"avaliacao", no, "Avaliacao", "avaliacao", "Avaliação de Desempenho", no, no, yes, no,
         "Metodologias", framed, inCentral, buildAvaliacaoPage},
        {"centralConhecimento", no, "CentralConhecimento", "/central_conhecimento",
         "Central de Conhecimentos", yes, no, no, no, "Conhecimentos", framed, top,
         buildCentralConhecimentoPage},
    }};
    return rows;
}

}  // namespace

namespace {

const RouteColumns& columns(Routes route) {
    return table()[static_cast<std::size_t>(route.index())];
}

}  // namespace

const std::array<Routes, Routes::count>& Routes::values() {
    static const std::array<Routes, count> all = [] {
        std::array<Routes, count> out{home, home, home, home, home, home, home, home,
                                      home, home, home, home, home, home, home, home};
        for (std::size_t i = 0; i < count; ++i)
            out[i] = Routes(static_cast<Value>(i));
        return out;
    }();
    return all;
}

std::optional<Routes> Routes::at(int index) {
    if (index < 0 || index >= static_cast<int>(count))
        return std::nullopt;
    return Routes(static_cast<Value>(index));
}

std::string_view Routes::enumName() const {
    return columns(*this).enumName;
}

bool Routes::ownScroll() const {
    return columns(*this).ownScroll;
}

const std::string& Routes::routeName() const {
    return columns(*this).routeName;
}

const std::string& Routes::path() const {
    return columns(*this).path;
}

const std::string& Routes::title() const {
    return columns(*this).title;
}

bool Routes::closeButtonOnMobile() const {
    return columns(*this).closeButtonOnMobile;
}

bool Routes::menuButton() const {
    return columns(*this).menuButton;
}

bool Routes::showBreadcrumb() const {
    return columns(*this).showBreadcrumb;
}

bool Routes::expertBadge() const {
    return columns(*this).expertBadge;
}

const std::optional<std::string>& Routes::breadcrumbLabel() const {
    return columns(*this).breadcrumbLabel;
}

RoutePlace Routes::place() const {
    return columns(*this).place;
}

bool Routes::linkTarget() const {
    return value_ != splash && value_ != update;
}

std::optional<Routes> Routes::parent() const {
    return columns(*this).parent;
}

const PageBuilder& Routes::pageBuilder() const {
    return columns(*this).pageBuilder;
}

const RouteExitHook& Routes::onExit() const {
    return columns(*this).onExit;
}

const std::string& Routes::name() const {
    return routeName();
}

Routes Routes::fromPath(std::string_view text) {
    for (Routes route : values()) {
        if (route.path() == text)
            return route;
    }
    for (Routes route : values()) {
        if (route.path().find(text) != std::string::npos)
            return route;
    }
    return home;
}

std::optional<Routes> Routes::fromName(std::string_view name) {
    for (Routes route : values()) {
        if (route.name() == name)
            return route;
    }
    return std::nullopt;
}

}  // namespace tavri
