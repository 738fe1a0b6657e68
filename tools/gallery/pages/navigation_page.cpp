/*
 * Builds the gallery's "navigation" page, a single column of captioned navigation bars filled with
 * sample text. makeNavigationPage creates the page first and passes it to topBar and flexibleBar,
 * because the tab controllers made there go into no layout and take the page as their parent. The
 * bars themselves are owned through the layouts they are added to. The callbacks of the floating
 * bars and the activity strip do nothing, so choosing an entry leads nowhere else.
 */
#include "navigation_page.h"

#include "page_parts.h"

#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tavri::gallery {

namespace {

TavriText* body(const QString& text) {
    return new TavriText(text, TextStyle::regular14);
}

QWidget* floatingBars() {
    auto* box = new QWidget;
    // One under the other: side by side, the three do not fit the narrowest gallery width.
    auto* row = new QVBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    for (int width : {700, 1100, 1600}) {
        auto* column = new QVBoxLayout;
        column->addWidget(caption(QStringLiteral("%1 px").arg(width)));
        auto* bar = new FloatingNavbar(floatingNavbarItems(), 0, [](int) {});
        // A mobile bar is as wide as its window: shown here at half size.
        bar->previewAs(width == 700 ? 400 : width);
        // Left alignment keeps a bar at its own width; without it the column would stretch the bar
        // towards the page's width.
        column->addWidget(bar, 0, Qt::AlignLeft);
        column->addStretch(1);
        row->addLayout(column);
    }
    row->addStretch(1);
    return box;
}

// The controller's 3 has to match the three titles and the three pages given to the bar, with the
// first one selected.
QWidget* topBar(TopNavBarVariant variant, const QString& name, QWidget* parent) {
    auto* controller = new TabController(3, 0, parent);
    QList<QWidget*> extras;
    // The calendar variant is shown with an empty list of extras; the other two get one line of
    // text.
    if (variant != TopNavBarVariant::calendar)
        extras = {body(QStringLiteral("extras de %1").arg(name))};
    auto* bar = new TopNavBar(
        {QStringLiteral("Resultado"), QStringLiteral("Avaliação"), QStringLiteral("Melhorias")},
        {body(QStringLiteral("Página 1")), body(QStringLiteral("Página 2")),
         body(QStringLiteral("Página 3"))},
        extras, variant, ColorToken::cardSurface, controller);
    bar->setFixedHeight(variant == TopNavBarVariant::resultado ? 130 : 110);
    return bar;
}

// Thirty lines are more than the 420-high bar can show, so there is something to scroll and the
// header can be seen to move away.
QScrollArea* listPage(const QString& prefix) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the area's width, so scrolling is needed for the height.
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 1; i <= 30; ++i)
        column->addWidget(body(QStringLiteral("%1 %2").arg(prefix).arg(i)));
    area->setWidget(content);
    return area;
}

// Two list pages go with a controller of 2. The fixed size keeps the bar from growing to the
// height of its lists, which would leave nothing to scroll.
QWidget* flexibleBar(QWidget* parent) {
    auto* controller = new TabController(2, 0, parent);
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->addWidget(new TavriText(QStringLiteral("Histórico"), TextStyle::medium24));
    column->addWidget(body(QStringLiteral("Cabeçalho que rola para fora")));
    auto* bar = new FlexibleTopNavBar(
        {listPage(QStringLiteral("Medição")), listPage(QStringLiteral("Gráfico"))}, header, 80,
        controller);
    bar->setFixedSize(380, 420);
    return bar;
}

}  // namespace

QWidget* makeNavigationPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(caption(QStringLiteral("Barra flutuante por classe de janela")));
    column->addWidget(floatingBars());
    column->addWidget(caption(QStringLiteral("Barra superior: resultado, historico, calendar")));
    column->addWidget(topBar(TopNavBarVariant::resultado, QStringLiteral("resultado"), page));
    column->addWidget(topBar(TopNavBarVariant::historico, QStringLiteral("historico"), page));
    column->addWidget(topBar(TopNavBarVariant::calendar, QStringLiteral("calendar"), page));
    column->addWidget(caption(QStringLiteral("Barra recolhível")));
    column->addWidget(flexibleBar(page));
    column->addWidget(caption(QStringLiteral("Faixa de atividades")));
    column->addWidget(new TavriTabBar([](const TavriTabEntry&) {}));
    column->addStretch(1);
    return page;
}

}  // namespace tavri::gallery
