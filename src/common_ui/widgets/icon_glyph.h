// common_ui/widgets/icon_glyph: one glyph of the program's icons, drawn in a token's colour.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QWidget>

namespace tavri {

class IconGlyph final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    // The glyph `size` large, centred in the widget.
    IconGlyph(char32_t glyph, int size, ColorRef colour = ColorToken::commonIcon,
              QWidget* parent = nullptr);

    char32_t glyph() const { return glyph_; }
    QSize sizeHint() const override { return QSize(size_, size_); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    char32_t glyph_;
    int size_;
    ColorRef colour_;
};

}  // namespace tavri
