// A window for screen tests: the colour scope and the theme of the program on a root widget
// of a given width, shown on the offscreen platform.
#pragma once

#include "support/gui_support.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace tavri::test {

class ThemedWindow {
  public:
    explicit ThemedWindow(int width = 1300, bool dark = false, int height = 900)
        : root_((ensureGuiApplication(), std::make_unique<QWidget>())) {
        const FigmaThemeVariables& tokens =
            dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
        TavriColors::install(root_.get(), tokens);
        applyTheme(root_.get(), dark ? darkTheme() : lightTheme());
        auto* layout = new QVBoxLayout(root_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root_->resize(width, height);
    }

    QWidget* root() const { return root_.get(); }

    // Puts `page` in the window (taking it over) and shows the window.
    template <typename Page>
    Page* show(Page* page) {
        root_->layout()->addWidget(page);
        root_->show();
        QApplication::processEvents();
        return page;
    }

    void resize(int width, int height = 900) {
        root_->resize(width, height);
        QApplication::processEvents();
    }

  private:
    std::unique_ptr<QWidget> root_;
};

}  // namespace tavri::test
