/*
 * Turns a route into text in two steps: the switch gives the value's own name, and routeName
 * derives the PascalCase form from it, so a new route needs an entry only in the switch.
 */
#include "tavri_ui_base/common_routes.h"

#include "tavri_common/word_case.h"

namespace tavri {

std::string enumText(CommonRoutes route) {
    switch (route) {
        case CommonRoutes::home:
            return "home";
        case CommonRoutes::historico:
            return "historico";
        case CommonRoutes::report:
            return "report";
        case CommonRoutes::filterHistory:
            return "filterHistory";
        case CommonRoutes::splash:
            return "splash";
        case CommonRoutes::avaliacao:
            return "avaliacao";
        case CommonRoutes::centralConhecimento:
            return "centralConhecimento";
        case CommonRoutes::settings:
            return "settings";
        case CommonRoutes::sobre:
            return "sobre";
        case CommonRoutes::termosUso:
            return "termosUso";
        case CommonRoutes::privacidade:
            return "privacidade";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

std::string routeName(CommonRoutes route) {
    return StringWordCase::pascalCase(enumText(route));
}

}  // namespace tavri
