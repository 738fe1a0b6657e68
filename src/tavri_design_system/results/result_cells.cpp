/*
 * Assembles result cells from nested Qt layouts: a value stacked over a description, and three
 * kinds of card around such contents. Each card builds its rows first, wraps them in a box with
 * plainBox, sets the padding and then hands the box to the card with setChild. The padding has to
 * come after plainBox, which clears the margins of the layout it receives. Widgets passed in are
 * placed in these layouts and so become children of the card's tree.
 */
#include "tavri_design_system/results/result_cells.h"

#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace tavri {

namespace {

// The box takes ownership of the layout and adopts the widgets already in it. It has no parent of
// its own yet, so the caller must place it in a layout or a card.
QWidget* plainBox(QLayout* layout) {
    auto* box = new QWidget;
    box->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

}  // namespace

// --- CellColumn

CellColumn::CellColumn(const QString& value, QWidget* description, TextStyle valueStyle,
                       Qt::Alignment crossAxisAlignment, MainAxisAlignment descriptionAlignment,
                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This stretch and the equal one at the end keep value and description together at mid-height.
    column->addStretch(1);
    value_ = new TavriText(value, valueStyle);
    value_->setWrap(false);
    value_->setMaxLines(1);
    value_->setAlignment(Qt::AlignLeft);
    column->addWidget(value_, 0, crossAxisAlignment);
    // The gap starts at 0 and is set by updateGap() on show and on resize, when the window's width
    // can be read. The layout owns the spacer; gap_ only points to it.
    gap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addItem(gap_);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    QList<QWidget*> children;
    // An empty widget stands in for a null description, so the alignment code gets one child in
    // either case.
    children.append(description != nullptr ? description : new QWidget);
    addAligned(row, children, descriptionAlignment);
    column->addWidget(plainBox(row), 0, crossAxisAlignment);
    column->addStretch(1);
}

TavriText* CellColumn::descriptionWidgetText(const QString& text, TextStyle style) {
    auto* label = new TavriText(text, style);
    label->setWrap(false);
    label->setMaxLines(1);
    label->setAlignment(Qt::AlignLeft);
    return label;
}

int CellColumn::gap() const {
    // The width of the window decides here, not that of the cell, so cells of different widths in
    // one window get the same gap.
    return Breakpoints::widerThanMobile(Breakpoints::windowWidth(this)) ? 4 : 0;
}

void CellColumn::updateGap() {
    const int wanted = gap();
    // Leaving early when nothing changes avoids a new layout pass on each resize.
    if (gap_->sizeHint().height() == wanted)
        return;
    gap_->changeSize(0, wanted, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A layout does not notice changeSize() on its spacer; without invalidating it, the old gap
    // would stay in its cached sizes.
    layout()->invalidate();
}

void CellColumn::resizeEvent(QResizeEvent* event) {
    updateGap();
    QWidget::resizeEvent(event);
}

void CellColumn::showEvent(QShowEvent* event) {
    updateGap();
    QWidget::showEvent(event);
}

// --- CellType1RelevantDefault

CellType1RelevantDefault::CellType1RelevantDefault(CellType1Options options, QWidget* parent)
    : TavriCard(parent) {
    setColor(options.backgroundCardColor);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    column_ = new CellColumn(options.value, options.description, options.valueStyle,
                             options.crossAxisAlignment, options.descriptionAlignment);
    // The column takes all the width the others leave, so the row's own alignment has
    // no room left to act on.
    if (options.leading != nullptr) {
        // The leading gap is added only together with a leading widget, so without one the column
        // starts right at the padding.
        row->addWidget(options.leading, 0, Qt::AlignVCenter);
        row->addSpacing(kLeadingGap);
    }
    row->addWidget(column_, 1, Qt::AlignVCenter | Qt::AlignLeft);
    if (options.icon) {
        button_ = new TavriIconButton(*options.icon, 40, 24, ColorToken::commonIcon);
        // The callback is moved out of the options, which end with the constructor, and the lambda
        // keeps its own copy. An empty callback makes the click do nothing.
        auto callback = std::move(options.onIconPressed);
        connect(button_, &QAbstractButton::clicked, this, [callback] {
            if (callback)
                callback();
        });
        row->addWidget(button_, 0, Qt::AlignVCenter);
    }
    auto* body = plainBox(row);
    row->setContentsMargins(options.padding);
    setChild(body);
}

// --- CellType2RelevantDefault

CellType2RelevantDefault::CellType2RelevantDefault(const QList<QWidget*>& children, ColorRef color,
                                                   QWidget* parent)
    : TavriCard(parent) {
    setColor(color);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    addAligned(row, children, MainAxisAlignment::spaceBetween);
    auto* body = plainBox(row);
    row->setContentsMargins(16, 12, 16, 12);
    setChild(body);
}

// --- CellTypeValueRelevantNo

QMargins CellTypeValueRelevantNo::defaultPadding(bool hasLowerViews) {
    // Lower views add height of their own, so the vertical padding drops from 16 to 8 when there
    // are any.
    return hasLowerViews ? QMargins(16, 8, 16, 8) : QMargins(16, 16, 16, 16);
}

// Padding given in the options wins, even if it is zero; otherwise the default depends on whether
// there are lower views.
CellTypeValueRelevantNo::CellTypeValueRelevantNo(CellTypeValueRelevantNoOptions options,
                                                 QWidget* parent)
    : TavriCard(parent),
      padding_(options.padding.value_or(defaultPadding(!options.lower.isEmpty()))) {
    setColor(options.cardColor);
    if (options.height)
        setFixedHeight(*options.height);

    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    if (options.icon)
        row->addWidget(new GlyphView(*options.icon, 24, options.iconColor), 0, Qt::AlignVCenter);

    auto* titles = new QHBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    title_ = new TavriText(options.title, options.titleStyle);
    title_->setWrap(false);
    title_->setColorToken(options.titleToken);
    titles->addWidget(title_, 0, Qt::AlignVCenter);
    if (options.description) {
        // The leading space is what separates the description from the title, since the row
        // holding them has no spacing.
        description_ =
            new TavriText(QStringLiteral(" ") + *options.description, options.descriptionStyle);
        description_->setWrap(false);
        description_->setColorToken(options.descriptionToken);
        titles->addWidget(description_, 0, Qt::AlignVCenter);
    }
    row->addLayout(titles, 0);

    auto* trailingRow = new QHBoxLayout;
    trailingRow->setSpacing(0);
    addAligned(trailingRow, options.trailing, MainAxisAlignment::end);
    trailing_ = plainBox(trailingRow);
    trailing_->setObjectName(QStringLiteral("cell_trailing"));
    // The titles have stretch 0 and this box 2, so the box takes the spare width, and its end
    // alignment pushes the trailing widgets to the right edge. It is added even without trailing
    // widgets, which keeps the titles at the left.
    row->addWidget(trailing_, 2);
    column->addLayout(row);

    if (!options.lower.isEmpty()) {
        auto* lowerColumn = new QVBoxLayout;
        lowerColumn->setSpacing(0);
        for (QWidget* view : options.lower)
            lowerColumn->addWidget(view);
        // The lower views share one box under the title row and stack without gaps, in the order
        // of the list.
        column->addWidget(plainBox(lowerColumn));
    }
    auto* body = plainBox(column);
    column->setContentsMargins(padding_);
    setChild(body);
}

}  // namespace tavri
