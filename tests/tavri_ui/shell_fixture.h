// The program's router in a window of a given size, over a fake measurement controller and an
// expert-mode state, as the composition root provides them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "common_ui/state/tavri_expert_controller.h"
#include "support/fake_measurement_controller.h"
#include "support/gui_support.h"
#include "support/temp_dir.h"
#include "tavri_common/telemetry.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui/pages/page_builders.h"
#include "tavri_ui/update/custom_update_alert.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri::test {

struct GuiApplication {
    GuiApplication() { ensureGuiApplication(); }
};

// A window with the light or dark colour set and what the root provides: the controller, expert
// mode, the frames' builders, the side tab's flag and the update dialog's handle.
// Preferences go to a file of its own, where the first-run choice of the mode is made already,
// so the home page opens no dialog over the frames.
struct ProvidedWindow {
    explicit ProvidedWindow(int width = 600, int height = 900, bool expert = false,
                            bool dark = false);
    ~ProvidedWindow();
    void resize(int width, int height = 900);

    GuiApplication application;
    TempDir preferences;
    // Before the window, which holds on to them.
    ChromeBuilders chrome = programChromeBuilders();
    DraggableFABScreenProvider sideTab;
    UpdateDialogKey updateDialog;
    QWidget window;
    FakeMeasurementController controller;
    TavriExpertController expert;
};

// The program's router shown in such a window.
struct Shell : ProvidedWindow {
    explicit Shell(int width = 600, int height = 900, bool expert = false, bool dark = false);
    ~Shell();

    // The one shown widget of that object name, or null.
    QWidget* visible(const QString& objectName) const;
    void click(const QString& objectName);

    std::unique_ptr<TavriRouter> router;
};

// Lets queued work and deferred deletions run.
void settle();

// Records every page change.
class NavigationRecorder final : public NullTelemetryClient {
  public:
    void navigation(std::string from, std::string to) override {
        changes.emplace_back(std::move(from), std::move(to));
    }
    std::vector<std::pair<std::string, std::string>> changes;
};

}  // namespace tavri::test
