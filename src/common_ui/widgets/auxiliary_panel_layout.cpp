#include "common_ui/widgets/auxiliary_panel_layout.h"

#include "tavri_design_system/tokens/breakpoints.h"

#include <QBoxLayout>

namespace tavri {

namespace {

// At the top (row) or centred (column), unless the item asks to grow across the line: a
// page column that must fill the window's height says so with an expanding size policy.
Qt::Alignment crossAlignment(const QWidget* widget, bool row) {
    const QSizePolicy policy = widget->sizePolicy();
    if (row)
        return (policy.verticalPolicy() & QSizePolicy::ExpandFlag) ? Qt::Alignment() : Qt::AlignTop;
    return (policy.horizontalPolicy() & QSizePolicy::ExpandFlag) ? Qt::Alignment()
                                                                 : Qt::AlignHCenter;
}

}  // namespace

AuxiliaryPanelLayout::AuxiliaryPanelLayout(std::vector<AuxiliaryPanelItem> items, QWidget* parent)
    : QWidget(parent), items_(std::move(items)) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(kSpacing);
    for (const auto& item : items_)
        layout_->addWidget(item.widget, item.flex, crossAlignment(item.widget, true));
    new WindowSizeWatch(this, [this](QSize window) { arrange(window.width()); });
}

void AuxiliaryPanelLayout::arrange(int windowWidth) {
    const bool row = isRowWidth(windowWidth);
    if (row == row_)
        return;
    row_ = row;
    layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    for (const auto& item : items_)
        layout_->setAlignment(item.widget, crossAlignment(item.widget, row));
}

}  // namespace tavri
