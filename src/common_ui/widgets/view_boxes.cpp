/*
 * Builds widgets that hold other widgets. columnBox and rowBox share boxOf, which installs a
 * layout on a transparent box and fills it, and the settings helpers are columns with fixed
 * insets. stackIn and fillWithSettingsCard instead lay out a widget the caller passes in, which
 * must not have a layout yet. Qt parents added views to their box, so the caller only has to place
 * the box itself.
 */
#include "common_ui/widgets/view_boxes.h"

#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/tavri_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavri {

namespace {

QWidget* boxOf(QBoxLayout* layout, const QList<QWidget*>& views, QMargins margins, int spacing) {
    QWidget* box = transparentBox();
    box->setLayout(layout);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget* view : views)
        layout->addWidget(view);
    return box;
}

}  // namespace

QWidget* transparentBox() {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TranslucentBackground);
    return box;
}

QVBoxLayout* stackIn(QWidget* box, int spacing) {
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    return stack;
}

QWidget* columnBox(const QList<QWidget*>& views, QMargins margins, int spacing) {
    return boxOf(new QVBoxLayout, views, margins, spacing);
}

QWidget* rowBox(const QList<QWidget*>& views, QMargins margins, int spacing) {
    auto* layout = new QHBoxLayout;
    QWidget* box = boxOf(layout, views, margins, spacing);
    // Of three views, index 2 gets the stretch and the others keep 0. The check avoids index -1
    // for an empty list.
    if (!views.isEmpty())
        layout->setStretch(int(views.size()) - 1, 1);
    return box;
}

QWidget* settingsTexts(const QList<QWidget*>& lines) {
    return columnBox(lines, QMargins(16, 12, 16, 12));
}

QWidget* settingsTrailing(QWidget* control) {
    return columnBox({control}, QMargins(0, 0, 16, 0));
}

TavriCard* fillWithSettingsCard(QWidget* host, const QList<QWidget*>& children,
                                std::optional<ColorRef> colour) {
    TavriCard* card = makeSettingsInfoContainer(children, colour.value_or(ColorToken::cardSurface));
    // cardSurface only filled the required argument; clearing it lets the card follow the theme.
    if (!colour)
        card->setColor(std::nullopt);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    return card;
}

}  // namespace tavri
