// The design system's scroll bars: a thin pill on a clear track, no arrow buttons, in the
// colours of either set, and still dragged and paged as the stock ones are.
#include "tavri_design_system/controls/scroll_bar_style.h"

#include "tavri_design_system/scene.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace tavri {
namespace {

// Rebuilds the style option from the bar's public getters, because QScrollBar's own
// initStyleOption is protected. The style works out the handle from range, page step and position,
// so a field left out would shift the rectangles under test.
QStyleOptionSlider optionOf(const QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return option;
}

// Asks the bar's effective style where a part lies, in the bar's own coordinates. Call it again
// after a scroll, as the handle's rectangle follows the position.
QRect partOf(const QScrollBar* bar, QStyle::SubControl part) {
    const QStyleOptionSlider option = optionOf(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

TEST(ScrollBarStyle, BarsAreThinPillsWithoutArrowButtonsInEitherSet) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ThemedWindow scene(dark, QSize(300, 200));
        auto* area = new QScrollArea(&scene.window);
        auto* content = new QWidget;
        // Larger than the 300 by 200 area both ways, so both bars have a range to scroll.
        content->setFixedSize(600, 2000);
        area->setWidget(content);
        area->setGeometry(0, 0, 300, 200);
        scene.show();
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            SCOPED_TRACE(bar->orientation() == Qt::Vertical ? "vertical" : "horizontal");
            const bool vertical = bar->orientation() == Qt::Vertical;
            EXPECT_EQ(vertical ? bar->width() : bar->height(), ScrollBarStyle::kThickness);
            EXPECT_TRUE(partOf(bar, QStyle::SC_ScrollBarAddLine).isEmpty());
            EXPECT_TRUE(partOf(bar, QStyle::SC_ScrollBarSubLine).isEmpty());
            // With no arrow buttons taking room, the groove is the whole bar.
            EXPECT_EQ(partOf(bar, QStyle::SC_ScrollBarGroove), bar->rect());
            const QRect handle = partOf(bar, QStyle::SC_ScrollBarSlider);
            EXPECT_EQ(vertical ? handle.top() : handle.left(), 0);  // at the very start

            // The window is rendered rather than the bar, so that the page behind a clear track is
            // in the picture.
            const QImage image = test::renderWidget(&scene.window);
            // Shifts rectangles from the bar's coordinates to the window's.
            const QPoint origin = bar->mapTo(&scene.window, QPoint(0, 0));
            EXPECT_TRUE(test::colourNearAt(image, handle.center() + origin,
                                           scene.token(ColorToken::grey8)));
            // The track is clear: the window shows through, with no arrow at either end.
            const QRect track = partOf(bar, QStyle::SC_ScrollBarAddPage).translated(origin);
            EXPECT_EQ(
                test::inkOtherThan(image, scene.token(ColorToken::pageBackground), track).pixels,
                0);
        }
        test::saveArtefact(test::renderWidget(&scene.window),
                           QStringLiteral("scroll-bars-%1").arg(dark ? "dark" : "light"));

        // Dragging the handle and pressing the track still scroll.
        QScrollBar* bar = area->verticalScrollBar();
        // Taken before the drag, while the handle is still at the top; the press has to land on
        // it.
        const QRect handle = partOf(bar, QStyle::SC_ScrollBarSlider);
        QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
        QTest::mouseMove(bar, handle.center() + QPoint(0, 40));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, handle.center() + QPoint(0, 40));
        EXPECT_GT(bar->value(), 0);
        // The drag's result is the baseline for the click, which must scroll further.
        const int dragged = bar->value();
        // Two pixels above the bar's lower end, well beyond a handle moved by 40 px, so the click
        // lands on the track.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 2));
        EXPECT_GT(bar->value(), dragged);
    }
}

}  // namespace
}  // namespace tavri
