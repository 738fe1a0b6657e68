#include "tavri_ui/navigation/routes.h"

namespace tavri {
namespace {

struct RouteColumns {
    std::string_view enumName;
    std::optional<CommonRoutes> commonRoute;
    bool ownScroll;
    std::string routeName;
    std::string path;
    std::string title;
    bool closeButtonOnMobile;
    bool menuButton;
    bool showBreadcrumb;
    bool expertBadge;
    std::optional<std::string> breadcrumbLabel;
};

constexpr bool yes = true;
constexpr bool no = false;

// In declaration order.
const std::array<RouteColumns, Routes::count>& table() {
    static const std::array<RouteColumns, Routes::count> rows{{
        {"home", std::nullopt, no, "Home", "/", "Tavri", no, yes, no, yes, std::nullopt},
        {"historico", CommonRoutes::historico, yes, "Historico", "/historico", "Tavri", no, yes, no,
         yes, std::nullopt},
        {"settings", std::nullopt, no, "Settings", "/settings", "Configurações", yes, no, no, no,
         std::nullopt},
        {"menu", std::nullopt, no, "Menu", "/menu", "Menu", no, no, no, no, std::nullopt},
        {"report", CommonRoutes::report, yes, "Report", "/report", "Resultados", no, yes, no, no,
         std::nullopt},
        {"entendaMais", std::nullopt, no, "EntendaMais", "entenda_mais", "Métricas de Internet",
         yes, no, yes, no, "Métricas de Qualidade"},
        {"sobre", std::nullopt, no, "Sobre", "/sobre", "Sobre o TAVRI", yes, no, no, no,
         std::nullopt},
        {"termosUso", std::nullopt, no, "TermosUso", "/termos", "Termos de uso", yes, no, no, no,
         std::nullopt},
        {"privacidade", std::nullopt, no, "Privacidade", "/privacidade", "Política de privacidade",
         yes, no, no, no, std::nullopt},
        {"faq", std::nullopt, no, "PerguntasFrequentes", "/faq", "Perguntas frequentes", yes, no,
         no, no, std::nullopt},
        {"filterHistory", CommonRoutes::filterHistory, no, "FilterHistory", "/filter_history",
         "Filtra histórico", no, no, no, no, std::nullopt},
        {"developerMenu", std::nullopt, no, "DeveloperMenu", "/developer_menu",
         "Opções de Desenvolvedor", no, no, no, no, std::nullopt},
        {"splash", std::nullopt, no, "Splash", "/splash", "Tavri", no, no, no, no, std::nullopt},
        {"update", std::nullopt, no, "Update", "/update", "Tavri", no, no, no, no, std::nullopt},
        {"avaliacao", std::nullopt, no, "Avaliacao", "avaliacao", "Avaliação de Desempenho", no, no,
         yes, no, "Metodologias"},
        {"centralConhecimento", std::nullopt, no, "CentralConhecimento", "/central_conhecimento",
         "Central de Conhecimentos", yes, no, no, no, "Conhecimentos"},
    }};
    return rows;
}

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

std::optional<CommonRoutes> Routes::commonRoute() const {
    return columns(*this).commonRoute;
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

std::string Routes::name() const {
    if (auto common = commonRoute())
        return tavri::routeName(*common);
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
