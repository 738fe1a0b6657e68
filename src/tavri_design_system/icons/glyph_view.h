// tavri_design_system/icons/glyph_view: one icon glyph drawn filling its box in a colour of the
// set, repainted as the theme changes.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QWidget>

namespace tavri {

// A glyph drawn filling its box in a colour.
class GlyphView : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    GlyphView(char32_t glyph, int size, ColorRef colour, QWidget* parent = nullptr);
    char32_t glyph() const { return glyph_; }
    QColor colour() const { return colour_.resolve(this); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    char32_t glyph_;
    ColorRef colour_;
};

}  // namespace tavri
