/*
 * Builds the dialog that asks for a display mode, and the task that shows it and records that it
 * was offered. The task reads the stored preference, hands the content and the resulting show flag
 * to the modal, and writes the preference once the modal completes. Each button starts a detached
 * task of its own that sets the mode and then closes the overlay, which is what lets the waiting
 * task go on. The controller is held as a plain pointer throughout, so it has to outlive both
 * kinds of task.
 */
#include "common_ui/home/select_tavri_mode_modal.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/widgets/spanned_text.h"
#include "tavri_common/async/detach.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {
namespace {

// Sets the mode, then closes the dialog the button lies in, if the button is still there.
QCoro::Task<void> choose(QPointer<QWidget> button, TavriExpertController* controller, bool expert) {
    co_await controller->toggle(expert);
    // The dialog may have been closed by other means while the toggle was awaited; the QPointer is
    // then null and there is no overlay left to close.
    if (button)
        closeOverlayOf(button);
}

TavriButton* modeButton(const QString& label, TavriExpertController* controller, bool expert) {
    auto* button = new TavriButton(TavriButtonVariant::primary, TavriButtonState::defaultState,
                                   nullptr, label);
    button->setOnPressed([button, controller, expert] {
        // The handler can't await, so the choice runs detached. The raw pointer becomes a QPointer
        // here, while the button still exists, and from then on tracks its destruction.
        detachTask(choose(button, controller, expert), "onShowSelectTavriModeModal.choose");
    });
    return button;
}

SpannedText* explanation() {
    return new SpannedText(
        {
            {QStringLiteral("Modo Padrão: "), 700},
            {QStringLiteral("Uma experiência com foco em explicações e conclusões. Recomendado "
                            "para o público em geral.\n\n"),
             400},
            {QStringLiteral("Modo Expert: "), 700},
            {QStringLiteral("Resultados técnicos detalhados e avançados. Recomendado se IPv4 e "
                            "IPv6 não são termos estranhos para você.\n\n"),
             400},
            {QStringLiteral("OBS: "), 700},
            {QStringLiteral("A visualização sempre poderá ser alterada no Menu.\n"), 400},
        },
        14);
}

}  // namespace

// Stacks the invitation, the explanation and a row of two buttons. The equal stretches at both
// ends of the row keep the buttons centred.
QWidget* buildSelectTavriModeContent(TavriExpertController* controller) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("select_tavri_mode_content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* invitation = new TavriText(QStringLiteral("Para iniciar, escolha um modo de exibição."),
                                     TextStyle::regular14);
    invitation->setAlignment(Qt::AlignLeft);
    column->addWidget(invitation);
    column->addWidget(explanation());
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    auto* standard = modeButton(QStringLiteral("Padrão"), controller, false);
    standard->setObjectName(QStringLiteral("select_mode_standard"));
    auto* expert = modeButton(QStringLiteral("Expert"), controller, true);
    expert->setObjectName(QStringLiteral("select_mode_expert"));
    buttons->addWidget(standard);
    buttons->addWidget(expert);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return content;
}

QCoro::Task<void> onShowSelectTavriModeModal(QWidget* context, TavriExpertController* controller) {
    // The context may be destroyed while the preference is being read, so after that wait only the
    // guarded pointer is used.
    QPointer<QWidget> guard(context);
    const TavriStorageRepository storage;
    std::string readKey = kShowSelectTavriModeModalKey;
    const std::optional<std::string> stored =
        co_await storage.getValueByKey<std::string>(std::move(readKey));
    // An absent preference also counts as "show": an empty optional differs from "false", as does
    // a stored "true". Only the exact text "false" suppresses the dialog.
    const bool show = stored != std::string("false");
    if (!guard)
        co_return;
    QWidget* content = buildSelectTavriModeContent(controller);
    // Named, not built in the awaited call's arguments (GCC 12 destroys those twice).
    QString title = QStringLiteral("Bem vindo ao TAVRI!");
    co_await showTavriModal(content, guard, show, std::move(title));
    // Written only after the modal completes, so a program that ends with the dialog still open
    // offers the choice again at the next start.
    std::string key = kShowSelectTavriModeModalKey;
    std::string value = "false";
    co_await storage.addStringValueByKey(std::move(key), std::move(value));
}

}  // namespace tavri
