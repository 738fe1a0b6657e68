/*
 * Builds the gallery's "controls" page out of working specimens of the design system's controls
 * and registers its builder under that name. Small functions each return one group as a widget
 * without a parent; makeControlsPage puts a caption over it and places it in a grid of one or two
 * columns, depending on the frame's width. Adding a widget to a layout hands it to the page, so
 * deleting the page deletes its specimens. The callbacks given to the controls do nothing, so
 * using a specimen reaches no other part of the program.
 */
#include "controls_page.h"

#include "gallery_registry.h"
#include "page_parts.h"

#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/input.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavri::gallery {

namespace {

// The widgets stand 12 apart, centred vertically, with the spare width after the last one. Inside
// makeControlsPage the add lambda has a local number also called row, which hides this function
// there.
QWidget* row(std::initializer_list<QWidget*> widgets) {
    return lineOf(widgets, QBoxLayout::LeftToRight);
}

// The caption stands to the right of the tooltip, not above it, and names the factory that made
// it.
QWidget* tooltipRow(TavriTooltip* tooltip, const QString& name) {
    return row({tooltip, caption(name)});
}

QWidget* buttons() {
    auto* primary = new TavriButton(
        TavriButtonVariant::primary, TavriButtonState::defaultState, [] {},
        QStringLiteral("Iniciar medição"));
    auto* tertiary = new TavriButton(
        TavriButtonVariant::tertiary, TavriButtonState::defaultState, [] {},
        QStringLiteral("Salvar"));
    // Has the same variant and state as the primary button; the null callback in place of an empty
    // function is what sets it apart, besides its label.
    auto* disabled = new TavriButton(TavriButtonVariant::primary, TavriButtonState::defaultState,
                                     nullptr, QStringLiteral("Indisponível"));
    return row({primary, tertiary, disabled});
}

// Toggles in both positions, then the two kinds of segmented button over the same pair of IP
// families, so that the kinds can be compared.
QWidget* selectors() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        row({new TavriToggle([](bool) {}, true), caption(QStringLiteral("ligado")),
             new TavriToggle([](bool) {}, false), caption(QStringLiteral("desligado"))}));
    column->addWidget(row({makeAnimatedSegmentedButton<IpFamily>(
        {IpFamily::ipv4, IpFamily::ipv6}, 1, [](IpFamily) {}, 200)}));
    // Added without row(), so no trailing stretch shares the line and the column offers it the
    // full width.
    column->addWidget(makeTavriSegmentedButton<IpFamily>([](IpFamily) {}, std::nullopt,
                                                         {IpFamily::ipv4, IpFamily::ipv6},
                                                         QStringLiteral("Família IP"), 200));
    return box;
}

// Takes its specimens from TavriTooltip's ready-made factories, so a change to one of their texts
// shows here without an edit.
QWidget* tooltips() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(tooltipRow(TavriTooltip::bestPeer(), QStringLiteral("bestPeer")));
    column->addWidget(tooltipRow(TavriTooltip::emptyLatency(std::nullopt, IpFamily::ipv6),
                                 QStringLiteral("emptyLatency (IPv6)")));
    column->addWidget(
        tooltipRow(TavriTooltip::emptyMetricValue(), QStringLiteral("emptyMetricValue")));
    column->addWidget(tooltipRow(TavriTooltip::expertMode(), QStringLiteral("expertMode")));
    return box;
}

QWidget* panels() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    ExpandablePanelListOptions open;
    open.title = QStringLiteral("Como medimos");
    open.subtitle = QStringLiteral("Latência, variação e perda");
    open.startsOpen = true;
    // The wrapper supplies the padding of the panel's content: 16 at the sides and below, none on
    // top, where the panel's header is.
    auto* text = new QWidget;
    auto* textLayout = new QVBoxLayout(text);
    textLayout->setContentsMargins(16, 0, 16, 16);
    textLayout->addWidget(new TavriText(
        QStringLiteral("Enviamos trens de pacotes ao servidor e medimos o tempo de ida e volta.")));
    open.content = text;
    column->addWidget(new ExpandablePanelList(open));
    // Does not set startsOpen, so this panel shows the state the options have by default, next to
    // one opened on purpose.
    ExpandablePanelListOptions closed;
    closed.title = QStringLiteral("Fechado");
    closed.content = new TavriText(QStringLiteral("Oculto"));
    column->addWidget(new ExpandablePanelList(closed));
    auto* darkMode = new TavriText(QStringLiteral("Modo escuro"), TextStyle::medium16);
    // Keeps the label on one line beside the toggle.
    darkMode->setWrap(false);
    auto* settings = makeSettingsInfoContainer({darkMode, new TavriToggle([](bool) {}, false)},
                                               ColorToken::cardSurface);
    // Replaces the margins the container was made with. It relies on the container having
    // installed a layout, because layout() is null on a widget without one.
    settings->layout()->setContentsMargins(16, 12, 16, 12);
    column->addWidget(settings);
    // The link colour is a literal number, not a ColorToken like the card surfaces here, so
    // editing the theme's tokens does not change the value passed.
    column->addWidget(new HyperlinkText(TextStyle::medium14.withColor(0xFF1A73E8),
                                        QStringLiteral("Termos de uso"), [] {}));
    // With two columns this group shares a grid row with the editing group; the stretch takes the
    // spare height when the neighbour is taller, so the specimens stay at the top.
    column->addStretch(1);
    return box;
}

// Shows TavriChangeTextValue twice, once inside a modal and once on a bare card, with its last
// argument false and then true so that both forms can be seen.
QWidget* editing() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* input = new Input;
    input->setText(QStringLiteral("Texto no campo"));
    column->addWidget(input);
    column->addWidget(new TavriModal(
        QStringLiteral("Editar local"), [] {},
        new TavriChangeTextValue([](const QString&) {}, QStringLiteral("Casa"), false),
        ColorToken::cardSurface));
    // The radii round two corners by 24 and leave two square, and the bottom margin set below is
    // 0.
    auto* sheet = TavriCard::rounded(
        new TavriChangeTextValue([](const QString&) {}, QStringLiteral("Escritório"), true),
        ColorToken::cardSurface, 24, CornerRadii{24, 24, 0, 0});
    sheet->layout()->setContentsMargins(16, 12, 16, 0);
    column->addWidget(sheet);
    column->addStretch(1);
    return box;
}

}  // namespace

QWidget* makeControlsPage(int width) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(12);
    // A frame 700 wide gets one column; 1100 and 1600 get two. The limit itself, 1000, already
    // gives two.
    const int columns = width >= 1000 ? 2 : 1;
    int at = 0;
    // A group takes two grid rows, its caption and its body, and groups fill the grid from left to
    // right in the order of the calls. The fifth group, with at being 4, lands in column 0 on rows
    // 4 and 5 when there are two columns, and on rows 8 and 9 when there is one.
    const auto add = [&](const QString& title, QWidget* body) {
        const int column = at % columns;
        const int row = (at / columns) * 2;
        grid->addWidget(caption(title), row, column);
        grid->addWidget(body, row + 1, column);
        ++at;
    };
    add(QStringLiteral("TavriButton"), buttons());
    add(QStringLiteral("TavriTooltip"), tooltips());
    add(QStringLiteral("TavriToggle, botões segmentados"), selectors());
    add(QStringLiteral("EmptyStateWidget"),
        new EmptyStateWidget(QStringLiteral("Nenhuma medição encontrada"),
                             QStringLiteral("Não há medições no período escolhido."),
                             tavri_icons::noMeasurements, false));
    add(QStringLiteral("ExpandablePanelList, linha de ajustes, HyperlinkText"), panels());
    add(QStringLiteral("Input, TavriModal, TavriChangeTextValue"), editing());
    // Equal stretch shares the spare width evenly between the columns, whatever their contents.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    return page;
}

// Hands over the builder, not a finished page; the widgets are made when a frame is built. The
// first string is the name that --page accepts and that PNG file names begin with.
void registerControlPages(GalleryRegistry& registry) {
    registry.add(
        {QStringLiteral("controls"), QStringLiteral("Controles gerais"), makeControlsPage});
}

}  // namespace tavri::gallery
