// The narrow home layout before a run: the server card as wide as the page and no wider, and
// the start button at the foot of the page after the flexible gaps.
#include "common_ui/home/measurement_layouts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "common_ui/home/live_display.h"
#include "common_ui/servers/peer_selection.h"
#include "home_scene.h"
#include "support/gui_support.h"

namespace tavri {
namespace {

TEST(MeasurementMobileScreen, TheCardFitsAndTheStartButtonSitsAtTheFoot) {
    for (const int width : {360, 520, 700}) {
        SCOPED_TRACE(width);
        test::HomeScene scene(QSize(width, 860));
        MeasurementContentInputs inputs;
        inputs.controller = &scene.controller;
        inputs.expert = &scene.expert;
        inputs.onStart = [] {};
        inputs.connectionTypes = &scene.types;
        auto* mobile = new MeasurementMobileScreen(inputs);
        scene.window.layout()->addWidget(mobile);
        scene.show();
        QApplication::processEvents();
        PeerSelection* card = mobile->serverCard();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->width(), mobile->width());
        EXPECT_EQ(card->mapTo(mobile, QPoint(card->width(), 0)).x(), mobile->width());
        const QRect button(mobile->startButton()->mapTo(mobile, QPoint()),
                           mobile->startButton()->size());
        EXPECT_EQ(button.bottom(), mobile->height() - 1);
        // The free height lies between the card and the button.
        EXPECT_GT(button.top() - card->mapTo(mobile, QPoint(0, card->height())).y(), 24);
    }
}

}  // namespace
}  // namespace tavri
