// tavri_ui/navigation/routes: the route table. Every page of the program, its path, its app-bar
// title and flags and its breadcrumb label. The order is fixed: the frames pick a shell branch's
// route by index (0 home, 1 historico).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tavri_ui_base/common_routes.h"

namespace tavri {

class Routes {
  public:
    enum Value {
        home,
        historico,
        settings,
        menu,
        report,
        entendaMais,
        sobre,
        termosUso,
        privacidade,
        faq,
        filterHistory,
        developerMenu,
        splash,
        update,
        avaliacao,
        centralConhecimento,
    };
    static constexpr std::size_t count = 16;

    constexpr Routes(Value value) : value_(value) {}     // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

    // Every value in declaration order.
    static const std::array<Routes, count>& values();
    // The value at `index` in declaration order; none outside 0 to 15.
    static std::optional<Routes> at(int index);

    int index() const { return static_cast<int>(value_); }
    // The value's own name ("filterHistory").
    std::string_view enumName() const;

    // The columns, in the table's order.
    std::optional<CommonRoutes> commonRoute() const;
    bool ownScroll() const;
    const std::string& routeName() const;
    // Relative for the children of centralConhecimento ("avaliacao").
    const std::string& path() const;
    const std::string& title() const;
    bool closeButtonOnMobile() const;
    bool menuButton() const;
    bool showBreadcrumb() const;
    bool expertBadge() const;
    const std::optional<std::string>& breadcrumbLabel() const;

    // What navigation addresses the route by: the linked CommonRoutes value's route name, else
    // routeName.
    std::string name() const;

    // The first value whose path equals `text`; else the first whose path contains it; else
    // home. Letter case counts.
    static Routes fromPath(std::string_view text);
    // The value named `name` (as name() gives it); none for an unknown name.
    static std::optional<Routes> fromName(std::string_view name);

  private:
    Value value_;
};

}  // namespace tavri
