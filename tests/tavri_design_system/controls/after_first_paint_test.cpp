#include "tavri_design_system/controls/after_first_paint.h"

#include "tavri_design_system/scene.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>

#include <gtest/gtest.h>

namespace tavri {
namespace {

using test::ThemedWindow;

void turnLoop(int turns) {
    for (int turn = 0; turn < turns; ++turn)
        QApplication::processEvents();
}

// A child covering its page paints for it; a hidden page drawn ahead to lay it out does not
// count, and the work runs once, on a turn after the paint, not during it.
TEST(AfterFirstPaint, RunsOnceAfterAVisiblePaintInsideTheWidget) {
    ThemedWindow scene;
    auto* page = new QWidget(&scene.window);
    auto* cover = new QWidget(page);
    cover->setAutoFillBackground(true);
    page->resize(200, 200);
    cover->resize(200, 200);
    page->hide();
    int runs = 0;
    afterFirstPaint(page, [&] { ++runs; });
    scene.show();
    QPixmap ahead(page->size());
    page->render(&ahead);
    turnLoop(5);
    EXPECT_EQ(runs, 0) << "ran for a page drawn while hidden";

    page->show();
    cover->repaint();
    EXPECT_EQ(runs, 0) << "ran inside the paint";
    turnLoop(5);
    EXPECT_EQ(runs, 1);
    cover->repaint();
    turnLoop(5);
    EXPECT_EQ(runs, 1);
}

// The router replaces its watch when a page is shown before the last one ran: deleting the
// watch cancels it, also between the paint and the turn it would have run on.
TEST(AfterFirstPaint, DeletingTheWatchCancelsIt) {
    ThemedWindow scene;
    auto* page = new QWidget(&scene.window);
    page->resize(100, 100);
    scene.show();
    int cancelled = 0;
    int kept = 0;
    QPointer<QObject> watch = afterFirstPaint(page, [&] { ++cancelled; });
    afterFirstPaint(page, [&] { ++kept; });
    page->repaint();
    delete watch.data();
    turnLoop(5);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace tavri
