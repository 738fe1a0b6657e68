// The main item beside its side panel on wide windows and above it on narrow ones.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "common_ui/widgets/auxiliary_panel_layout.h"
#include "support/gui_support.h"

namespace tavri {
namespace {

struct Box : QWidget {
    explicit Box(QSize hint) : hint_(hint) {}
    QSize sizeHint() const override { return hint_; }
    QSize hint_;
};

TEST(AuxiliaryPanelLayout, IsARowFrom1024WideWindowsAndAColumnBelow) {
    test::ensureGuiApplication();
    QWidget window;
    auto* main = new Box({300, 200});
    auto* side = new Box({100, 120});
    auto* panels = new AuxiliaryPanelLayout({{main, 2}, {side, 1}});
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panels);

    window.resize(1024, 700);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(panels->isRow());
    // Side by side, 24 apart, shared out two to one and both at the top.
    EXPECT_EQ(side->x(), main->geometry().right() + 1 + AuxiliaryPanelLayout::kSpacing);
    EXPECT_NEAR(double(main->width()) / side->width(), 2.0, 0.05);
    EXPECT_EQ(main->y(), 0);
    EXPECT_EQ(side->y(), 0);
    EXPECT_EQ(side->height(), 120);

    window.resize(1023, 700);
    QApplication::processEvents();
    ASSERT_FALSE(panels->isRow());
    // One above the other, 24 apart, centred across.
    EXPECT_GE(side->y(), main->geometry().bottom() + 1 + AuxiliaryPanelLayout::kSpacing);
    EXPECT_NEAR(main->geometry().center().x(), panels->rect().center().x(), 1);
    EXPECT_NEAR(side->geometry().center().x(), panels->rect().center().x(), 1);

    window.resize(1400, 700);
    QApplication::processEvents();
    EXPECT_TRUE(panels->isRow());
}

}  // namespace
}  // namespace tavri
