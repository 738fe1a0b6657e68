// A themed, shown window for the screens' tests, with a navigator that records where the screens
// go and, as the router does, takes the page away when it goes somewhere by name.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "support/gui_support.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_ui/update/custom_update_alert.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_ui_base/provided.h"

namespace tavri::test {

class RecordingNavigator final : public AppNavigator {
  public:
    std::vector<std::string> calls;
    // The page that goes when the navigator goes somewhere by name.
    QPointer<QWidget> page;

    void go(const std::string& location) override { calls.push_back("go " + location); }
    void goHome() override { goNamed("Home"); }
    void goNamed(const std::string& routeName) override {
        calls.push_back(routeName);
        if (page) {
            page->hide();
            page->setParent(nullptr);
            page->deleteLater();
        }
    }
    void pushNamed(const std::string& routeName,
                   std::shared_ptr<const TavriMeasurementEntity>) override {
        calls.push_back("push " + routeName);
    }
    void pop() override {}
    bool canPop() const override { return false; }
    std::string location() const override { return "/splash"; }
};

struct ScreenWindow {
    // The application comes before the window member, since ctest runs each case alone.
    explicit ScreenWindow(bool dark = false, QSize size = QSize(900, 640))
        : window((ensureGuiApplication(), nullptr)) {
        TavriColors::install(
            &window, dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors());
        applyTheme(&window, dark ? darkTheme() : lightTheme());
        window.resize(size);
        Provided<AppNavigator>::provide(&window, &navigator);
        Provided<UpdateDialogKey>::provide(&window, &updateDialog);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~ScreenWindow() { Provided<AppNavigator>::provide(&window, nullptr); }

    // Puts `page` in the window as its one page and shows the window.
    template <typename Page>
    Page* show(Page* page) {
        window.layout()->addWidget(page);
        navigator.page = page;
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        return page;
    }

    RecordingNavigator navigator;
    // The root's handle on the update prompt.
    UpdateDialogKey updateDialog;
    QWidget window;
};

}  // namespace tavri::test
