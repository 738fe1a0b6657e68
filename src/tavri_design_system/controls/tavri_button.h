// tavri_design_system/controls/tavri_button: the pill-shaped button of the program.
#pragma once

#include "tavri_design_system/tokens/tavri_colors.h"

#include <QAbstractButton>

#include <functional>

namespace tavri {

enum class TavriButtonVariant { primary, tertiary };
enum class TavriButtonState { defaultState };

struct TavriButtonColors {
    ColorToken background;
    ColorToken label;
    ColorToken hovered;
    ColorToken pressed;
};
TavriButtonColors tavriButtonColors(TavriButtonVariant variant);

// 54 high, fully rounded, the label centred in medium 16. Enabled exactly when it has an
// `onPressed`; a button without one draws in the disabled colours (on-surface at 12 %
// behind, at 38 % for the label) and never shows an overlay. A QAbstractButton, so
// focus, Enter and Space work as for any button.
class TavriButton : public QAbstractButton, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kHeight = 54;

    TavriButton(TavriButtonVariant variant, TavriButtonState state, std::function<void()> onPressed,
                const QString& label, QWidget* parent = nullptr);

    TavriButtonVariant variant() const { return variant_; }
    TavriButtonState state() const { return state_; }
    void setOnPressed(std::function<void()> onPressed);

    // What it paints now: background, overlay (transparent when none) and label.
    QColor backgroundColor() const;
    QColor overlayColor() const;
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    TavriButtonVariant variant_;
    TavriButtonState state_;
    std::function<void()> onPressed_;
    bool hovered_ = false;
};

}  // namespace tavri
