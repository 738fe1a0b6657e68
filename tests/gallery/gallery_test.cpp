// The gallery: every page builds in both themes at each width without a Qt warning and
// with every widget inside its parent, and the program writes PNGs that decode.
#include "gallery_registry.h"

#include "support/gui_support.h"
#include "support/temp_dir.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavri::gallery {
namespace {

std::vector<std::string>& qtWarnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        qtWarnings().push_back(message.toStdString());
}

// A scroll area's viewport shows part of a larger content widget by design.
bool isScrollViewport(const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area != nullptr && area->viewport() == widget;
}

// Every widget below `widget` whose geometry leaves its parent's rectangle.
void outsiders(const QWidget* widget, std::vector<std::string>& found) {
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (childWidget == nullptr || childWidget->isWindow() || childWidget->isHidden())
            continue;
        if (!isScrollViewport(widget) && !widget->rect().contains(childWidget->geometry())) {
            const QRect g = childWidget->geometry();
            found.push_back(std::string(childWidget->metaObject()->className()) + " at " +
                            std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
                            std::to_string(g.width()) + "x" + std::to_string(g.height()) + " in " +
                            widget->metaObject()->className() + " " +
                            std::to_string(widget->width()) + "x" +
                            std::to_string(widget->height()));
        }
        outsiders(childWidget, found);
    }
}

TEST(Gallery, EveryPageBuildsInBothThemesAtEachWidthWithEveryWidgetInside) {
    test::ensureGuiApplication();
    const GalleryRegistry registry = registerAllPages();
    for (const char* name : {"tokens", "type", "icons", "dials", "metrics", "map", "controls",
                             "cells", "results", "navigation", "calendar"})
        EXPECT_NE(registry.find(QString::fromLatin1(name)), nullptr) << name;

    qtWarnings().clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (const auto& page : registry.pages()) {
        for (bool dark : {false, true}) {
            for (int width : kPngWidths) {
                SCOPED_TRACE(page.name.toStdString() + (dark ? " dark " : " light ") +
                             std::to_string(width));
                auto frame = buildFrame(page, dark, width);
                const QImage image = renderFrame(frame.get());
                EXPECT_EQ(image.width(), width);
                std::vector<std::string> found;
                outsiders(frame.get(), found);
                EXPECT_EQ(found, std::vector<std::string>{});
                // The page shows something beyond its background.
                const QColor background = frame->palette().color(QPalette::Window);
                EXPECT_GT(test::inkOtherThan(image, background).pixels, 500);
            }
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(qtWarnings(), std::vector<std::string>{});
}

TEST(Gallery, ThePngOptionWritesEveryPageInBothThemesAtTheThreeWidths) {
    test::TempDir folder;
    QProcess gallery;
    gallery.start(QStringLiteral(TAVRI_GALLERY_EXE),
                  {QStringLiteral("--png"), QString::fromStdString(folder.path().string())});
    ASSERT_TRUE(gallery.waitForFinished(90000));
    EXPECT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

    const GalleryRegistry registry = registerAllPages();
    const QDir dir(QString::fromStdString(folder.path().string()));
    EXPECT_EQ(dir.entryList(QDir::Files).size(), qsizetype(registry.pages().size() * 6));
    for (const auto& page : registry.pages()) {
        for (const char* theme : {"light", "dark"}) {
            for (int width : kPngWidths) {
                const QString file =
                    QStringLiteral("%1-%2-%3.png").arg(page.name).arg(theme).arg(width);
                const QImage image(dir.filePath(file));
                EXPECT_FALSE(image.isNull()) << file.toStdString();
                EXPECT_EQ(image.width(), width) << file.toStdString();
            }
        }
    }
}

TEST(Gallery, AnUnknownPageOrAMissingDisplayEndsWithExitCodeTwoAndAReason) {
    QProcess gallery;
    gallery.start(QStringLiteral(TAVRI_GALLERY_EXE),
                  {QStringLiteral("--page"), QStringLiteral("nope"), QStringLiteral("--png"),
                   QStringLiteral("unused")});
    ASSERT_TRUE(gallery.waitForFinished(30000));
    EXPECT_EQ(gallery.exitCode(), 2);
    EXPECT_NE(gallery.readAllStandardError().indexOf("no page named \"nope\""), -1);

    QProcess windowed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    windowed.setProcessEnvironment(environment);
    windowed.start(QStringLiteral(TAVRI_GALLERY_EXE),
                   {QStringLiteral("--page"), QStringLiteral("dials")});
    ASSERT_TRUE(windowed.waitForFinished(30000));
    EXPECT_EQ(windowed.exitCode(), 2);
    EXPECT_NE(windowed.readAllStandardError().indexOf("no display"), -1);
}

}  // namespace
}  // namespace tavri::gallery
