// tavri_ui/update/update_screen: follows the update flow (route "/update"): its status, a bar and
// the percentage, and the home page 3 s after the flow ends or fails.
#pragma once

#include <chrono>

#include <QString>
#include <QWidget>

#include <string>

// After the Qt headers: moc cannot parse <coroutine> when it comes first.
#include "tavri_common/async/replay_stream.h"
#include "tavri_updater/tavri_updater.h"

#include "tavri_common/async/subscription.h"
#include "tavri_design_system/tokens/tavri_colors.h"

class QTimer;

namespace tavri {

class TavriText;
class TavriUpdater;

// The spinning ring shown while the flow runs.
class UpdateSpinner final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    explicit UpdateSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer* turn_;
    int angle_ = 0;
};

// A determinate bar: the fill in primaryYellow over grey5.
class UpdateProgressBar final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    explicit UpdateProgressBar(QWidget* parent = nullptr);
    // Clamped to [0, 1].
    void setFill(double fill);
    double fill() const { return fill_; }
    QSize sizeHint() const override { return {368, 4}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double fill_ = 0;
};

class UpdateScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kHomeDelay{3000};
    static constexpr int kBoxWidth = 400;

    explicit UpdateScreen(const TavriUpdater& updater,
                          std::chrono::milliseconds homeDelay = kHomeDelay,
                          QWidget* parent = nullptr);
    // Follows the process's updater.
    explicit UpdateScreen(QWidget* parent = nullptr);
    // Follows these two streams (an updater's).
    UpdateScreen(const ReplayStream<UpdateStatus>& status,
                 const ReplayStream<std::string>& progress, std::chrono::milliseconds homeDelay,
                 QWidget* parent = nullptr);

    // Goes to "Home" after the delay and the next frame; one trip at a time, none once the
    // screen has gone.
    void navigateToHome();
    bool homeTripPending() const;

    TavriText* statusLine() const { return status_; }
    TavriText* percentText() const { return percent_; }
    UpdateProgressBar* bar() const { return bar_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void showStatus(const UpdateStatus& status);
    void showProgress(const QString& progress);

    TavriText* status_;
    UpdateProgressBar* bar_;
    TavriText* percent_;
    QTimer* homeTimer_;
    bool errorShown_ = false;
    Subscription statusSubscription_;
    Subscription progressSubscription_;
};

}  // namespace tavri
