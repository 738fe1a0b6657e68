/*
 * Runs a single-shot timer that leads home beside an update alert, wrapped around the animation,
 * that may open a prompt. The two meet in onDoneLoading: the timer gives way while the
 * UpdateDialogKey reports a prompt, and the prompt's buttons then decide where to go.
 */
#include "tavri_ui/update/splash_screen.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "tavri_common/telemetry.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/update/custom_update_alert.h"
#include "tavri_ui/update/splash_animation.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_ui_base/provided.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

constexpr int kAnimationSide = 240;

void sendEvent(const char* name) {
    telemetryClient()->event(name, {});
}

}  // namespace

SplashScreen::SplashScreen(QWidget* parent)
    : SplashScreen(TavriUpdater::instance(), kDoneLoadingDelay, parent) {}

SplashScreen::SplashScreen(TavriUpdater& updater, std::chrono::milliseconds doneLoadingDelay,
                           QWidget* parent)
    : QWidget(parent), animation_(new SplashAnimation) {
    setObjectName(QStringLiteral("SplashScreen"));
    animation_->setFixedSize(kAnimationSide, kAnimationSide);
    CustomUpdateAlertCallbacks callbacks;
    // The callbacks run from the dialog, which outlives the screen: each asks for it anew.
    const QPointer<SplashScreen> self(this);
    callbacks.onUpdate = [self] {
        // Sent even when the screen has gone; only the navigation needs the screen.
        sendEvent("update_button_tapped");
        if (self)
            self->onLoadUpdate();
    };
    callbacks.onLater = [self] {
        sendEvent("later_update_button_tapped");
        if (self)
            self->onDoneLoading(true);
    };
    callbacks.onIgnore = [self] {
        sendEvent("ignore_update_button_tapped");
        if (self)
            self->onDoneLoading(true);
    };
    // The alert takes the animation as its child. With a null navigatorKey the prompt opens on the
    // alert's own window.
    alert_ = new CustomUpdateAlert(animation_, std::move(callbacks), updater, nullptr, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(alert_, 0, Qt::AlignCenter);

    // A child of the screen: it goes, and never fires, when the screen goes.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] { onDoneLoading(); });
    timer->start(doneLoadingDelay);
}

void SplashScreen::onDoneLoading(bool fromUserInput) {
    const auto* key = Provided<UpdateDialogKey>::of(this);
    // A timeout under an open prompt is dropped, not postponed, as the timer fires once; a button
    // must then lead on. Later passes true because its dialog is still open while the callback
    // runs.
    if (key && key->isMounted() && !fromUserInput)
        return;
    if (AppNavigator* navigator = AppNavigator::of(this))
        navigator->goNamed(Routes(Routes::home).name());
}

void SplashScreen::onLoadUpdate() {
    // Called from the prompt's Update button before the updater is started, so the page change is
    // requested ahead of the flow.
    if (AppNavigator* navigator = AppNavigator::of(this))
        navigator->goNamed(Routes(Routes::update).name());
}

void SplashScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors(this).pageBackground()));
}

}  // namespace tavri
