// tavri_ui/navigation/routes: the route table. Every page of the program, its path, its app-bar
// title and flags, its breadcrumb label and the page it shows, each in one row. The order
// is fixed: the frames pick a shell branch's route by index (0 home, 1 historico).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tavri {

// Asked before a page leaves the stack, however it leaves; false keeps it.
using RouteExitHook = std::function<bool(QWidget* context)>;

// Where a route's page stands.
enum class RoutePlace {
    // A branch of the two-branch shell, framed by the shell.
    shellBranch,
    // A page of its own in the responsive frame.
    framed,
    // A full-window page without frame.
    plain,
};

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
    RoutePlace place() const;
    // The route whose child this one is (its path is then relative).
    std::optional<Routes> parent() const;
    // None for most routes.
    const RouteExitHook& onExit() const;
    // Whether an app link may open the route: not the splash or the update screen, which only
    // the start and the update prompt's answer lead to (the update screen has no way out).
    bool linkTarget() const;

    // What navigation and the telemetry know the route by: its routeName.
    const std::string& name() const;

    // The first value whose path equals `text`; else the first whose path contains it; else
    // home. Letter case counts.
    static Routes fromPath(std::string_view text);
    // The value named `name` (as name() gives it); none for an unknown name.
    static std::optional<Routes> fromName(std::string_view name);

  private:
    Value value_;
};

}  // namespace tavri
