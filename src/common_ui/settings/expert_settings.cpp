/*
 * Builds the card that shows and switches expert mode, and ties its switch to the controller in
 * both directions. A flip starts the controller's toggle() as a detached task, and the
 * controller's stateChanged sets the switch. The card stores no mode of its own.
 */
#include "common_ui/settings/expert_settings.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "common_ui/state/tavri_expert_controller.h"
#include "tavri_common/async/detach.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {

ExpertSettings::ExpertSettings(TavriExpertController* controller, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("expert_settings"));
    auto* label = new QWidget;
    label->setAttribute(Qt::WA_TranslucentBackground);
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(8);
    auto* title = new TavriText(QStringLiteral("Modo Expert"), TextStyle::medium16);
    title->setWrap(false);
    labelRow->addWidget(title, 0, Qt::AlignVCenter);
    tooltip_ = TavriTooltip::expertMode();
    labelRow->addWidget(tooltip_, 0, Qt::AlignVCenter);

    // The controller's state at construction is only the starting value; later changes, including
    // those made elsewhere, arrive through the connection below.
    toggle_ = new TavriToggle(
        [controller](bool expert) {
            detachTask(controller->toggle(expert), "ExpertSettings.toggle");
        },
        controller->state());
    // Enter switches it as Space does.
    toggle_->installEventFilter(this);
    connect(controller, &TavriExpertController::stateChanged, toggle_, &TavriToggle::setValue);

    TavriCard* card = makeSettingsInfoContainer({label, toggle_}, ColorToken::cardSurface);
    card->layout()->setContentsMargins(16, 12, 16, 12);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(card);
    // Set on the widget and on the card inside it, so that the visible card, and not just the area
    // around it, keeps the height.
    setMinimumHeight(kMinHeight);
    card->setMinimumHeight(kMinHeight);
}

bool ExpertSettings::eventFilter(QObject* watched, QEvent* event) {
    if (watched == toggle_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Goes through the switch's own click instead of calling the controller, so keyboard
            // and pointer share one path. Returning true then ends the event here, before the
            // switch handles the key itself.
            toggle_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavri
