// tavri_design_system/text/tavri_text: one text in a text style, with alignment, wrapping, a
// line limit and an ellipsis; the design system's label.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavri {

class TavriText : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    explicit TavriText(const QString& text = QString(), TextStyle style = TextStyle::regular14,
                       QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    const TextStyle& textStyle() const { return style_; }
    void setTextStyle(const TextStyle& style);
    // The token the text is drawn in when the style has no colour of its own
    // (commonText unless set).
    void setColorToken(ColorToken token);
    ColorToken colorToken() const { return token_; }
    // For a text the design draws in fixed black on a coloured ground: black where it
    // reads on `ground`, else the set's main text colour (textTokenOn). Wins over the
    // token.
    void setGround(std::optional<ColorRef> ground);
    // How a text that does not read on its ground gives way: to the nearest grey that does
    // (readableOn), or to a shade of its own colour (shadedToRead), for a link whose hue
    // tells it from the text around it.
    enum class GiveWay { toGrey, toShade };
    // For a text meant in a colour that may not read on what it lies on: that colour where it
    // reaches kMinTextContrast on `ground`, else what `giveWay` says.
    void setReadableOn(std::optional<ColorRef> ground, GiveWay giveWay = GiveWay::toGrey);
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return options_.alignment; }
    void setWrap(bool wrap);
    // At most `lines` lines (0: any number), the last one ending in an ellipsis when
    // `ellipsis` is set.
    void setMaxLines(int lines, bool ellipsis = true);

    // The colour the text is drawn in now.
    QColor textColor() const;
    // Whether the text, as it is painted at the widget's width, is cut to an ellipsis.
    bool elided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return options_.wrap; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Laying a text out is what a page's layout passes spend most on, and they ask for the
    // same sizes again and again: the answers, and the layout last painted, are kept until the
    // text, its style or its options change, or the process's text scale does.
    struct Measures {
        double scale = 0;
        std::optional<QSize> sizeHint;
        std::vector<std::pair<int, int>> heights;  // width and height, the latest last
        int paintedWidth = 0;
        std::unique_ptr<StyledTextLayout> painted;
    };
    Measures& measures() const;
    void changed();
    // The width the painted layout is made for: none (-1) for a single unlimited line.
    int paintedLayoutWidth() const;

    mutable Measures measures_;
    QString text_;
    TextStyle style_;
    ColorToken token_ = ColorToken::commonText;
    std::optional<ColorRef> ground_;
    std::optional<ColorRef> readableGround_;
    GiveWay giveWay_ = GiveWay::toGrey;
    StyledTextLayout::Options options_;
};

}  // namespace tavri
