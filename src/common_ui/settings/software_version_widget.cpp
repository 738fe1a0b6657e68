/*
 * Shows the version and commit on a card and starts the update flow when the version text is held
 * down or a key is pressed on the card. The event filter on the text starts and stops a timer, and
 * the timer running out counts as the long press. Keyboard and timer both end in longPressed,
 * which calls startUpdate_.
 */
#include "common_ui/settings/software_version_widget.h"

#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/environment_conf.h"
#include "tavri_common/logging.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_updater/tavri_updater.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>

namespace tavri {

QString SoftwareVersionWidget::versionText() {
    // Passes each length along with its data, so the texts need no terminating null.
    return QString::fromUtf8(EnvironmentConf::appVersion.data(),
                             qsizetype(EnvironmentConf::appVersion.size())) +
           QLatin1Char('-') +
           QString::fromUtf8(EnvironmentConf::commit.data(),
                             qsizetype(EnvironmentConf::commit.size()));
}

SoftwareVersionWidget::SoftwareVersionWidget(std::function<void()> startUpdate, QWidget* parent)
    : QWidget(parent), startUpdate_(std::move(startUpdate)) {
    // Calling an empty std::function throws, so the default is put in here and longPressed can
    // call it without a check.
    if (!startUpdate_)
        startUpdate_ = [] { TavriUpdater::instance().updateAppByPlatform(); };
    setAttribute(Qt::WA_TranslucentBackground);
    version_ = new TavriText(versionText(), TextStyle::regular14);
    // Only the version text is watched: holding the title or the card's margin starts nothing.
    version_->installEventFilter(this);
    TavriCard* card = fillWithSettingsCard(
        this,
        {settingsTexts(
            {new TavriText(QString::fromUtf8("Versão do medidor"), TextStyle::bold16), version_})});
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromUtf8("Versão do medidor"));
    installFocusRing(this, card->radii());

    // One hold starts the flow once; a repeating timer would start it again for as long as the
    // button stayed down.
    hold_.setSingleShot(true);
    hold_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    connect(&hold_, &QTimer::timeout, this, &SoftwareVersionWidget::longPressed);
}

// Watches without consuming: the events still go on to the text. If the interval were 800 ms, a
// release after 500 would stop the timer and nothing would run, while at 800 the flow starts with
// the button still down.
bool SoftwareVersionWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == version_) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                    hold_.start();
                break;
            case QEvent::MouseButtonRelease:
            case QEvent::Leave:
                // Does no harm when the timer is not running, so a release of another button or a
                // Leave without a press needs no check.
                hold_.stop();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SoftwareVersionWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        longPressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SoftwareVersionWidget::longPressed() {
    Logger::get("SoftwareVersionWidget").info("checking for updates");
    startUpdate_();
}

}  // namespace tavri
