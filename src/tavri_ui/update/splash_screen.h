// tavri_ui/update/splash_screen: the start-up screen (route "/splash"): the animation for 3,100 ms
// while the updater decides whether to prompt, then the home page, unless the prompt is up.
#pragma once

#include <chrono>

#include <QWidget>

namespace tavri {

class CustomUpdateAlert;
class SplashAnimation;
class TavriUpdater;

class SplashScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kDoneLoadingDelay{3100};

    // `updater` is the one the prompt follows and must outlive the screen.
    explicit SplashScreen(TavriUpdater& updater,
                          std::chrono::milliseconds doneLoadingDelay = kDoneLoadingDelay,
                          QWidget* parent = nullptr);
    // Follows the process's updater.
    explicit SplashScreen(QWidget* parent = nullptr);

    // Goes to "Home", replacing the page stack; nothing while the prompt is up, unless the
    // user's answer asks for it.
    void onDoneLoading(bool fromUserInput = false);
    // Goes to "Update".
    void onLoadUpdate();

    CustomUpdateAlert* alert() const { return alert_; }
    SplashAnimation* animation() const { return animation_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SplashAnimation* animation_;
    CustomUpdateAlert* alert_;
};

}  // namespace tavri
