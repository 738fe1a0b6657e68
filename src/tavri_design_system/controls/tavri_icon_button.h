// tavri_design_system/controls/tavri_icon_button: a square button showing one icon glyph.
#pragma once

#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QAbstractButton>

namespace tavri {

class TavriIconButton : public QAbstractButton, public TokenAware {
    Q_OBJECT

  public:
    // A `box` × `box` button with the glyph drawn `iconSize` large in its middle.
    TavriIconButton(char32_t glyph, int box, int iconSize, ColorRef colour = ColorToken::commonIcon,
                    QWidget* parent = nullptr);

    char32_t glyph() const { return glyph_; }
    void setGlyph(char32_t glyph);
    void setColor(ColorRef colour);
    // Turns the glyph about its centre (an expand arrow turning with its panel).
    void setRotation(double degrees);
    double rotation() const { return rotation_; }
    QColor iconColor() const { return colour_.resolve(this); }

    QSize sizeHint() const override { return QSize(box_, box_); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    char32_t glyph_;
    int box_;
    int iconSize_;
    ColorRef colour_;
    bool hovered_ = false;
    double rotation_ = 0;
};

}  // namespace tavri
