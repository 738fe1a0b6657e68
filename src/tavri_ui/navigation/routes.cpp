/*
 * One fixed table holds a row of properties for each route, and the column getters of Routes read
 * the row at the route's enum value. A Routes object is only that value, so it is cheap to copy,
 * and the references the getters return point into the table, which is built on first use and then
 * stays unchanged. Lookups by path or name scan the routes in declaration order, so the order of
 * rows decides which one wins when several match.
 */
#include "tavri_ui/navigation/routes.h"

#include <QWidget>

#include "tavri_ui_base/draggable_fab_screen_provider.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

// The rows name their fields with designated initialisers, which must follow the member order
// here: moving a field means moving it in each row as well.
struct RouteColumns {
    std::string_view enumName;
    bool ownScroll;
    std::string routeName;
    // With a leading "/" the path stands alone. Without one it is a piece to hang on the parent's
    // path, as "avaliacao" becomes "/central_conhecimento/avaliacao".
    std::string path;
    std::string title;
    bool closeButtonOnMobile;
    bool menuButton;
    bool showBreadcrumb;
    bool expertBadge;
    // When this is unset, the breadcrumb falls back on the title.
    std::optional<std::string> breadcrumbLabel;
    RoutePlace place;
    // Only the enum value is stored, not a link to another row, so a row may name a parent that
    // comes later in the table, as entendaMais does.
    std::optional<Routes> parent;
    // A row that leaves this out gets an empty function, which the router tests for before
    // calling.
    RouteExitHook onExit = {};
};

// Leaving the report, however it is left, hides the side tab.
bool onReportExit(QWidget* page) {
    // A page without a provider in reach has nothing to hide, and leaving goes on.
    if (auto* flag = Provided<DraggableFABScreenProvider>::of(page))
        flag->setHide();
    // The hook is there for its side effect and does not hold the page back.
    return true;
}

constexpr auto branch = RoutePlace::shellBranch;
constexpr auto framed = RoutePlace::framed;
constexpr auto plain = RoutePlace::plain;
// An unset label, no parent, and the parent shared by the two child routes: the rows copy these
// values when the table is built.
const std::optional<std::string> none;
const std::optional<Routes> top;
const std::optional<Routes> inCentral = Routes::centralConhecimento;

// In declaration order.
const std::array<RouteColumns, Routes::count>& table() {
    // Row n must describe enum value n, because columns() indexes by value and nothing compares
    // enumName with the position. A row too many does not compile, but a row too few does and
    // leaves the last one with empty text and false flags.
    static const std::array<RouteColumns, Routes::count> rows{{
        {.enumName = "home",
         .ownScroll = false,
         .routeName = "Home",
         .path = "/",
         .title = "Tavri",
         .closeButtonOnMobile = false,
         .menuButton = true,
         .showBreadcrumb = false,
         .expertBadge = true,
         .breadcrumbLabel = none,
         .place = branch,
         .parent = top},
        {.enumName = "historico",
         .ownScroll = true,
         .routeName = "Historico",
         .path = "/historico",
         .title = "Tavri",
         .closeButtonOnMobile = false,
         .menuButton = true,
         .showBreadcrumb = false,
         .expertBadge = true,
         .breadcrumbLabel = none,
         .place = branch,
         .parent = top},
        {.enumName = "settings",
         .ownScroll = false,
         .routeName = "Settings",
         .path = "/settings",
         .title = "Configurações",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "menu",
         .ownScroll = false,
         .routeName = "Menu",
         .path = "/menu",
         .title = "Menu",
         .closeButtonOnMobile = false,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "report",
         .ownScroll = true,
         .routeName = "Report",
         .path = "/report",
         .title = "Resultados",
         .closeButtonOnMobile = false,
         .menuButton = true,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top,
         .onExit = onReportExit},
        {.enumName = "entendaMais",
         .ownScroll = false,
         .routeName = "EntendaMais",
         .path = "entenda_mais",
         .title = "Métricas de Internet",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = true,
         .expertBadge = false,
         .breadcrumbLabel = "Métricas de Qualidade",
         .place = framed,
         .parent = inCentral},
        {.enumName = "sobre",
         .ownScroll = false,
         .routeName = "Sobre",
         .path = "/sobre",
         .title = "Sobre o TAVRI",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "termosUso",
         .ownScroll = false,
         .routeName = "TermosUso",
         .path = "/termos",
         .title = "Termos de uso",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "privacidade",
         .ownScroll = false,
         .routeName = "Privacidade",
         .path = "/privacidade",
         .title = "Política de privacidade",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "faq",
         .ownScroll = false,
         .routeName = "PerguntasFrequentes",
         .path = "/faq",
         .title = "Perguntas frequentes",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "filterHistory",
         .ownScroll = false,
         .routeName = "FilterHistory",
         .path = "/filter_history",
         .title = "Filtra histórico",
         .closeButtonOnMobile = false,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "developerMenu",
         .ownScroll = false,
         .routeName = "DeveloperMenu",
         .path = "/developer_menu",
         .title = "Opções de Desenvolvedor",
         .closeButtonOnMobile = false,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = framed,
         .parent = top},
        {.enumName = "splash",
         .ownScroll = false,
         .routeName = "Splash",
         .path = "/splash",
         .title = "Tavri",
         .closeButtonOnMobile = false,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = plain,
         .parent = top},
        {.enumName = "update",
         .ownScroll = false,
         .routeName = "Update",
         .path = "/update",
         .title = "Tavri",
         .closeButtonOnMobile = false,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = none,
         .place = plain,
         .parent = top},
        {.enumName = "avaliacao",
         .ownScroll = false,
         .routeName = "Avaliacao",
         .path = "avaliacao",
         .title = "Avaliação de Desempenho",
         .closeButtonOnMobile = false,
         .menuButton = false,
         .showBreadcrumb = true,
         .expertBadge = false,
         .breadcrumbLabel = "Metodologias",
         .place = framed,
         .parent = inCentral},
        {.enumName = "centralConhecimento",
         .ownScroll = false,
         .routeName = "CentralConhecimento",
         .path = "/central_conhecimento",
         .title = "Central de Conhecimentos",
         .closeButtonOnMobile = true,
         .menuButton = false,
         .showBreadcrumb = false,
         .expertBadge = false,
         .breadcrumbLabel = "Conhecimentos",
         .place = framed,
         .parent = top},
    }};
    return rows;
}

}  // namespace

namespace {

// The index is not checked here. It must lie within 0 to 15, which holds for the enumerators and
// for what at() and values() produce.
const RouteColumns& columns(Routes route) {
    return table()[static_cast<std::size_t>(route.index())];
}

}  // namespace

const std::array<Routes, Routes::count>& Routes::values() {
    static const std::array<Routes, count> all = [] {
        // Routes has no default constructor, so the array starts with sixteen placeholders, one
        // for each element, and the loop then overwrites them. A new route needs one more
        // placeholder here as well as a higher count.
        std::array<Routes, count> out{home, home, home, home, home, home, home, home,
                                      home, home, home, home, home, home, home, home};
        for (std::size_t i = 0; i < count; ++i)
            out[i] = Routes(static_cast<Value>(i));
        return out;
    }();
    return all;
}

std::optional<Routes> Routes::at(int index) {
    // The cast below would take any number, so the range is tested first: 15 gives
    // centralConhecimento, while 16 and -1 give none. count is cast to int so that a negative
    // index is compared as a signed number.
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
    // The exclusions are listed by hand, so a route added to the enum can be opened by a link
    // unless it is named here too.
    return value_ != splash && value_ != update;
}

std::optional<Routes> Routes::parent() const {
    return columns(*this).parent;
}

// Calling an empty std::function throws, so a caller must test the result first.
const RouteExitHook& Routes::onExit() const {
    return columns(*this).onExit;
}

// This differs from enumName(): faq is named "PerguntasFrequentes" here and "faq" there, and the
// two cannot stand in for each other in fromName().
const std::string& Routes::name() const {
    return routeName();
}

// The exact pass covers the whole table before the partial one starts, so a longer path higher up
// cannot take a text that is another route's full path. "/menu" matches exactly, and "history"
// reaches filterHistory through the second pass. A text longer than the paths, such as a child's
// path with its parent's in front, matches in neither pass and gives home.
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

// The comparison is exact, letter case included: "Home" is found and "home" is not.
std::optional<Routes> Routes::fromName(std::string_view name) {
    for (Routes route : values()) {
        if (route.name() == name)
            return route;
    }
    // Unlike fromPath() there is no fallback to home, so the caller can tell an unknown name from
    // the home route.
    return std::nullopt;
}

}  // namespace tavri
