// tavri_design_system/results/result_cells: the general cells the result views are built from. They
// keep no state; each is rebuilt from its inputs.
#pragma once

#include "tavri_design_system/controls/flex_row.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/glyph_view.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

class QSpacerItem;

namespace tavri {

class TavriIconButton;
class TavriText;

// A vertically centred column: the value (one line, start-aligned, ellipsis), a gap of 4
// only when the window is wider than the MOBILE breakpoint, and a row holding the
// description.
class CellColumn : public QWidget {
    Q_OBJECT

  public:
    CellColumn(const QString& value, QWidget* description = nullptr,
               TextStyle valueStyle = TextStyle::bold16,
               Qt::Alignment crossAxisAlignment = Qt::AlignLeft,
               MainAxisAlignment descriptionAlignment = MainAxisAlignment::start,
               QWidget* parent = nullptr);

    // A start-aligned one-line text ending in an ellipsis when too long (14/400 unless
    // another style is given).
    static TavriText* descriptionWidgetText(const QString& text,
                                            TextStyle style = TextStyle::regular14);

    TavriText* valueText() const { return value_; }
    // The gap between value and description now: 4 beyond MOBILE, else 0.
    int gap() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void updateGap();

    TavriText* value_;
    QSpacerItem* gap_;
};

struct CellType1Options {
    QString value;
    QWidget* description = nullptr;
    QWidget* leading = nullptr;
    std::optional<char32_t> icon;
    std::function<void()> onIconPressed;
    ColorRef backgroundCardColor = ColorToken::cardSurface;
    TextStyle valueStyle = TextStyle::bold16;
    QMargins padding{16, 16, 16, 16};
    Qt::Alignment crossAxisAlignment = Qt::AlignLeft;
    MainAxisAlignment mainAxisAlignment = MainAxisAlignment::start;
    MainAxisAlignment descriptionAlignment = MainAxisAlignment::start;
};

// A card around a row: the leading view, a CellColumn taking the remaining width, and an
// icon button that runs the callback.
class CellType1RelevantDefault : public TavriCard {
    Q_OBJECT

  public:
    // Between a leading view and the title, as between the other cells' icon and title.
    static constexpr int kLeadingGap = 16;
    explicit CellType1RelevantDefault(CellType1Options options, QWidget* parent = nullptr);

    CellColumn* column() const { return column_; }
    TavriIconButton* iconButton() const { return button_; }

  private:
    CellColumn* column_;
    TavriIconButton* button_ = nullptr;
};

// A card (padding 16 left and right, 12 top and bottom) around a row spread to both ends.
class CellType2RelevantDefault : public TavriCard {
    Q_OBJECT

  public:
    CellType2RelevantDefault(const QList<QWidget*>& children, ColorRef color,
                             QWidget* parent = nullptr);
};

struct CellTypeValueRelevantNoOptions {
    std::optional<char32_t> icon;
    ColorRef iconColor = ColorToken::grey9;
    QString title;
    std::optional<QString> description;
    TextStyle titleStyle = TextStyle::medium16;
    TextStyle descriptionStyle = TextStyle::regular14;
    ColorToken titleToken = ColorToken::grey9;
    ColorToken descriptionToken = ColorToken::grey9;
    ColorRef cardColor = ColorToken::cardSurface;
    QList<QWidget*> trailing;
    QList<QWidget*> lower;
    std::optional<int> height;
    std::optional<QMargins> padding;
};

// A card: a row of the icon, the title with the description right after it and the
// trailing views at the end (flex 2), and the lower views under it.
class CellTypeValueRelevantNo : public TavriCard {
    Q_OBJECT

  public:
    explicit CellTypeValueRelevantNo(CellTypeValueRelevantNoOptions options,
                                     QWidget* parent = nullptr);

    // The padding in use: the given one, else 16 all round, or 16 left and right with 8
    // top and bottom when there are lower views.
    QMargins padding() const { return padding_; }
    static QMargins defaultPadding(bool hasLowerViews);

    TavriText* titleText() const { return title_; }
    TavriText* descriptionText() const { return description_; }
    QWidget* trailingBox() const { return trailing_; }

  private:
    QMargins padding_;
    TavriText* title_;
    TavriText* description_ = nullptr;
    QWidget* trailing_;
};

}  // namespace tavri
