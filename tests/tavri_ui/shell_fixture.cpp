/*
 * Sets up the window, services and preferences the navigation and page tests run in, and puts the
 * router on top of them for the Shell. Construction goes from the base outwards, so preferences,
 * colours and provided objects are in place before the router is made. Teardown runs the other
 * way, with the router going first.
 */
#include "shell_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

#include "support/run_task.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui/app/app_services.h"
#include "tavri_ui/pages/route_tree.h"
#include "tavri_ui_base/provided.h"

namespace tavri::test {

// Repeats a few rounds because handling one event or deletion can queue another. It does not wait
// for timers that are not yet due.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        // Asked for explicitly, since processEvents() leaves deferred deletions pending when
        // called outside a running event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

ProvidedWindow::ProvidedWindow(int width, int height, bool expertOn, bool dark) : expert(expertOn) {
    // The store must point into the temporary folder before the next line writes to it, or the
    // write would reach another preference file.
    PreferenceStore::resetInstance(preferences.path() / "preferences.json");
    runTask(TavriStorageRepository().addStringValueByKey("show_select_tavri_mode_modal", "false"));
    TavriColors::install(&window, dark ? static_cast<const FigmaThemeVariables&>(darkColors())
                                       : static_cast<const FigmaThemeVariables&>(lightColors()));
    provideAppServices(&window);
    Provided<InterfaceMeasurementController>::provide(&window, &controller);
    Provided<TavriExpertController>::provide(&window, &expert);
    Provided<ChromeBuilders>::provide(&window, &chrome);
    Provided<DraggableFABScreenProvider>::provide(&window, &sideTab);
    Provided<UpdateDialogKey>::provide(&window, &updateDialog);
    window.resize(width, height);
}

ProvidedWindow::~ProvidedWindow() {
    // Away from the folder before it goes.
    PreferenceStore::resetInstance(preferences.path() / "closed" / "preferences.json");
}

void ProvidedWindow::resize(int width, int height) {
    window.resize(width, height);
    settle();
}

Shell::Shell(int width, int height, bool expertOn, bool dark)
    : ProvidedWindow(width, height, expertOn, dark), router(tavri::router()) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router->view());
    window.show();
    settle();
}

// The router goes while the window and the provided objects still exist; settle() then runs the
// deletions it queued, before the base class is torn down.
Shell::~Shell() {
    router.reset();
    settle();
}

QWidget* Shell::visible(const QString& objectName) const {
    // Several pages in the stack can hold widgets of the same object name, so hidden matches are
    // skipped.
    for (auto* widget : window.findChildren<QWidget*>(objectName)) {
        if (widget->isVisibleTo(&window))
            return widget;
    }
    return nullptr;
}

void Shell::click(const QString& objectName) {
    auto* button = qobject_cast<QAbstractButton*>(visible(objectName));
    // A failed assertion returns from this helper alone; the calling test carries on.
    ASSERT_NE(button, nullptr) << objectName.toStdString();
    button->click();
    settle();
}

}  // namespace tavri::test
