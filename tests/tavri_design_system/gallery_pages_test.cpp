// The gallery's pages of the controls and result widgets, drawn in both themes: each page
// builds, lays out without overflowing its width, and paints in its theme's colours.
#include "gallery/pages/calendar_page.h"
#include "gallery/pages/controls_page.h"
#include "gallery/pages/navigation_page.h"

#include "scene.h"

#include <QApplication>
#include <QLayout>

#include <gtest/gtest.h>

namespace tavri {
namespace {

struct Page {
    const char* name;
    QWidget* (*make)();
};

TEST(GalleryPages, EachPageRendersInBothThemes) {
    for (const Page& page : {Page{"controls", &gallery::makeControlsPage},
                             Page{"navigation", &gallery::makeNavigationPage},
                             Page{"calendar", &gallery::makeCalendarPage}}) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(page.name) + (dark ? " dark" : " light"));
            test::ThemedWindow scene(dark, QSize(1100, 900));
            auto* layout = new QVBoxLayout(&scene.window);
            layout->setContentsMargins(0, 0, 0, 0);
            QWidget* body = page.make();
            layout->addWidget(body);
            scene.show();
            const int needed =
                std::max(layout->totalHeightForWidth(1100), layout->totalSizeHint().height());
            const QSize size(1100, std::max(900, needed));
            // Lay out at the final size first: scroll areas settle their bars on the way.
            test::renderWidget(&scene.window, size);
            QApplication::processEvents();
            const QImage image = test::renderWidget(&scene.window, size);
            test::saveArtefact(image, QStringLiteral("gallery-%1-%2")
                                          .arg(QString::fromUtf8(page.name))
                                          .arg(dark ? "dark" : "light"));
            EXPECT_LE(body->minimumSizeHint().width(), 1100);
            EXPECT_TRUE(
                test::colourNearAt(image, QPointF(2, 2), scene.token(ColorToken::pageBackground)));
            EXPECT_GT(test::inkOtherThan(image, scene.token(ColorToken::pageBackground)).pixels,
                      10000);
        }
    }
}

}  // namespace
}  // namespace tavri
