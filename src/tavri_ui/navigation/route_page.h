// tavri_ui/navigation/route_page: the page a route shows, as the route table names it. The table
// stands below the screens, so it names each page by this value; pages/page_builders builds it
// (pageBuilder), above the frames and the screens it makes.
#pragma once

namespace tavri {

enum class RoutePage {
    home,
    // The history page in a box of its own, framed by the shell.
    historicoBranch,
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

}  // namespace tavri
