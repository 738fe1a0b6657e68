// tavri_ui_base/common_routes: the routes the screens navigate to, by name, without the
// shell's route table.
#pragma once

#include <string>

namespace tavri {

enum class CommonRoutes {
    home,
    historico,
    report,
    filterHistory,
    splash,
    avaliacao,
    centralConhecimento,
    settings,
    sobre,
    termosUso,
    privacidade,
};

// The value's own name ("filterHistory").
std::string enumText(CommonRoutes route);
// Its route name: the PascalCase form of its own name ("FilterHistory").
std::string routeName(CommonRoutes route);

}  // namespace tavri
