// tavri_design_system/overlays/toast_view: the look of one toast: a rounded card in the style's
// colour with its glyph, an optional title and description, and a close button.
#pragma once

#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace tavri {

class TavriIconButton;
class TavriText;

enum class ToastStyle { information, warning, error };

struct ToastColors {
    ColorToken fill;
    ColorToken accent;  // the glyph and the outline
};
ToastColors toastColors(ToastStyle style);

class ToastView final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kWidth = 360;
    static constexpr int kRadius = 12;

    // An empty title or description is left out; `onClose` runs when the close button is
    // pressed.
    ToastView(ToastStyle style, const QString& title, const QString& description,
              std::function<void()> onClose, QWidget* parent = nullptr);

    ToastStyle style() const { return style_; }
    QString title() const;
    QString description() const;
    TavriIconButton* closeButton() const { return close_; }
    QColor fillColor() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ToastStyle style_;
    TavriText* title_ = nullptr;
    TavriText* description_ = nullptr;
    TavriIconButton* close_;
};

}  // namespace tavri
