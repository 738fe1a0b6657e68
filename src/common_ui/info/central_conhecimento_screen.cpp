/*
 * Builds a page with two panels, both open from the start and each holding a single tile, and puts
 * the column into a scroll view that fills the widget. The tiles are made first by MenuScreen's
 * static builders and then passed as the rows of their panels. The two actions are moved into the
 * tiles, which call them on a click; the screen itself does no navigation.
 */
#include "common_ui/info/central_conhecimento_screen.h"

#include "common_ui/info/menu_screen.h"
#include "common_ui/widgets/page_scroll_view.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/tokens/breakpoints.h"

#include <QVBoxLayout>

namespace tavri {

namespace {

// Each panel's only row is also its last, so its lower corners take the 24 of the card that
// buildExpandablePanelList puts round the rows; with square corners the fill would stick out.
const CornerRadii kBottomRounded{0, 0, 24, 24};

}  // namespace

CentralConhecimentoScreen::CentralConhecimentoScreen(QWidget* appBar,
                                                     std::function<void()> openAvaliacao,
                                                     std::function<void()> openEntendaMais,
                                                     QWidget* parent)
    : QWidget(parent), appBar_(appBar) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    if (appBar_) {
        column->addWidget(appBar_);
        // The bar stays in the column and is only hidden on MOBILE, so appBar() returns the same
        // widget at any width.
        followBreakpoint(this, [this](Breakpoint breakpoint) {
            appBar_->setVisible(breakpoint != Breakpoint::MOBILE);
        });
    }
    avaliacao_ = MenuScreen::buildListTile(std::move(openAvaliacao),
                                           QString::fromUtf8("Avaliação de Desempenho"),
                                           ColorToken::grey3, kBottomRounded, true);
    metodologias_ = MenuScreen::buildExpandablePanelList(
        ColorToken::cardSurface, {avaliacao_}, QStringLiteral("Metodologias"), std::nullopt, true);
    entendaMais_ = MenuScreen::buildListTile(std::move(openEntendaMais),
                                             QString::fromUtf8("Métricas de Internet"),
                                             ColorToken::grey3, kBottomRounded, true);
    metricas_ = MenuScreen::buildExpandablePanelList(ColorToken::cardSurface, {entendaMais_},
                                                     QString::fromUtf8("Métricas de Qualidade"),
                                                     std::nullopt, true);
    column->addWidget(metodologias_);
    column->addWidget(metricas_);
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageScrollView(content));
}

}  // namespace tavri
