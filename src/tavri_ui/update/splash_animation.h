// tavri_ui/update/splash_animation: the product's start-up animation, painted: the wordmark and a
// primaryYellow arc sweeping once around it, in the colours of the current theme.
#pragma once

#include <QWidget>

#include "tavri_design_system/tokens/tavri_colors.h"

class QVariantAnimation;

namespace tavri {

class SplashAnimation final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kDurationMs = 3000;

    explicit SplashAnimation(QWidget* parent = nullptr);

    // 0 at the start, 1 once the sweep is complete.
    double progress() const { return progress_; }
    QSize sizeHint() const override { return {320, 320}; }

  protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QVariantAnimation* animation_;
    double progress_ = 0;
};

}  // namespace tavri
