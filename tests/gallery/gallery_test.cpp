// The gallery: every page builds in both themes at each width without a Qt warning and
// with every widget inside its parent, pages are shown as users see them (shown, in
// pt-BR), and the program writes PNGs that decode.
#include "gallery_registry.h"

#include "support/gui_support.h"
#include "support/temp_dir.h"
#include "tavri_design_system/calendar/calendar_picker.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavri::gallery {
namespace {

// The handler Qt calls is a plain function and can carry no state, so the messages sit in a static
// list that it and the test both reach.
std::vector<std::string>& qtWarnings() {
    static std::vector<std::string> warnings;
    return warnings;
}

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Debug and info messages are dropped; a warning or anything graver is kept. Nothing is passed
    // on to the previous handler, so a kept message is seen only in the test's last check.
    if (type != QtDebugMsg && type != QtInfoMsg)
        qtWarnings().push_back(message.toStdString());
}

TEST(Gallery, EveryPageBuildsInBothThemesAtEachWidthWithEveryWidgetInside) {
    test::ensureGuiApplication();
    const GalleryRegistry registry = registerAllPages();
    // Asked by name because the loop below walks only the pages the registry holds, so a page that
    // was never registered would go unnoticed there.
    for (const char* name : {"tokens", "type", "icons", "dials", "metrics", "map", "controls",
                             "cells", "results", "navigation", "calendar"})
        EXPECT_NE(registry.find(QString::fromLatin1(name)), nullptr) << name;

    qtWarnings().clear();
    // The handler is one for the whole process, so the old one is kept to be put back after the
    // loop.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (const auto& page : registry.pages()) {
        for (bool dark : {false, true}) {
            for (int width : kPngWidths) {
                // Names the round in a failure, such as "calendar light 1100".
                SCOPED_TRACE(page.name.toStdString() + (dark ? " dark " : " light ") +
                             std::to_string(width));
                auto frame = buildFrame(page, dark, width);
                // Rendering comes before the geometry check: it shows the frame, so the widgets
                // are measured as laid out on screen.
                const QImage image = renderFrame(frame.get());
                EXPECT_EQ(image.width(), width);
                // Compared with an empty list, rather than tested for emptiness, so that a failure
                // prints the widgets found outside.
                EXPECT_EQ(test::widgetsOutsideTheirParent(frame.get()), std::vector<std::string>{});
                // The page shows something beyond its background.
                const QColor background = frame->palette().color(QPalette::Window);
                // The background comes from the frame's own palette, so one check serves both
                // themes. A page left blank has no pixel of another colour and fails.
                EXPECT_GT(test::inkOtherThan(image, background).pixels, 500);
            }
        }
    }
    // The checks in the loop are EXPECTs, which do not leave the test, so a failed one still
    // reaches this line and the old handler comes back.
    qInstallMessageHandler(previous);
    EXPECT_EQ(qtWarnings(), std::vector<std::string>{});
}

TEST(Gallery, PageTitlesAreInPortuguese) {
    const GalleryRegistry registry = registerAllPages();
    const std::vector<std::pair<const char*, const char*>> titles = {
        {"tokens", "Tokens de cor"},
        {"type", "Estilos de texto"},
        {"icons", "Ícones"},
        {"dials", "Mostradores"},
        {"metrics", "Limites de desempenho"},
        {"map", "Mapa dos lugares"},
        {"controls", "Controles gerais"},
        {"cells", "Células de resultado"},
        {"results", "Widgets de resultado"},
        {"navigation", "Navegação"},
        {"calendar", "Seletor de período"},
    };
    // With the lookups below, equal counts mean that a page added to the registry fails here until
    // its title is listed.
    ASSERT_EQ(registry.pages().size(), titles.size());
    for (const auto& [name, title] : titles) {
        const GalleryPage* page = registry.find(QString::fromLatin1(name));
        ASSERT_NE(page, nullptr) << name;
        // toStdString gives UTF-8, so accented titles such as "Ícones" are compared byte for byte
        // with the literals.
        EXPECT_EQ(page->title.toStdString(), title) << name;
    }
}

// The picker's "Últimos 7 dias" tab selects its week and the calendars take their colours
// only once they are shown: a rendered page has been shown first.
TEST(Gallery, APageIsShownBeforeItIsRendered) {
    test::ensureGuiApplication();
    const GalleryRegistry registry = registerAllPages();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        auto frame = buildFrame(*registry.find(QStringLiteral("calendar")), dark, 1100);
        const QImage image = renderFrame(frame.get());
        EXPECT_TRUE(frame->isVisible());
        const auto* modal = frame->findChild<CalendarModal*>();
        ASSERT_NE(modal, nullptr);
        const RangeCalendar* week =
            modal->options()->page(CalendarOptionsType::semanal)->calendar();
        // The test clicks nothing, so the two picks come from the tab itself.
        EXPECT_EQ(week->picks().size(), 2u);
        // The modal's place in the frame's coordinates, which are the image's too. Green elsewhere
        // on the page is left out of the count.
        const QRectF inModal(modal->mapTo(frame.get(), QPoint(0, 0)), modal->size());
        const auto& set = TavriColors::colors(frame.get());
        EXPECT_GT(test::inkOf(image, QColor::fromRgba(set.greenShader()), inModal, 2).pixels, 200);
        // The month's navigation bar lies on the card, not on the stock palette's grey.
        const auto* navigation =
            week->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
        // Qt gives this object name to the bar inside its calendar widget. If the name changed,
        // the test would stop here instead of using a null pointer below.
        ASSERT_NE(navigation, nullptr);
        // Two pixels in from the top left corner, to sample the bar's surface and not its very
        // edge.
        const QPoint corner = navigation->mapTo(frame.get(), QPoint(2, 2));
        EXPECT_TRUE(test::colourNearAt(image, corner, QColor::fromRgba(set.cardSurface())));
    }
}

// The calendar's month and weekday names come from the locale: the page looks the same
// whatever locale the environment names, and that is the pt-BR one.
TEST(Gallery, RendersInBrazilianPortugueseWhateverTheEnvironmentSays) {
    test::TempDir folder;
    // Runs the program in a process of its own, so that it starts under the given locale, with a
    // folder for each locale's output. The checks inside are EXPECTs because an ASSERT cannot be
    // used in a function that returns a value.
    const auto render = [&](const char* locale) {
        const QString out = QString::fromStdString((folder.path() / locale).string());
        QProcess gallery;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // These variables override one another (LC_ALL beats LC_TIME, which beats LANG), so all
        // are set and none keeps a value from the machine running the test.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_TIME", "LANG", "LANGUAGE"})
            environment.insert(QString::fromLatin1(name), QString::fromLatin1(locale));
        gallery.setProcessEnvironment(environment);
        gallery.start(
            QStringLiteral(TAVRI_GALLERY_EXE),
            {QStringLiteral("--page"), QStringLiteral("calendar"), QStringLiteral("--png"), out});
        EXPECT_TRUE(gallery.waitForFinished(60000));
        EXPECT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();
        return QImage(QDir(out).filePath(QStringLiteral("calendar-light-1100.png")));
    };
    const QImage english = render("en_US.UTF-8");
    const QImage portuguese = render("pt_BR.UTF-8");
    // Two null images compare equal, so without this check a program that wrote nothing would
    // pass. If only the other image is null, the comparison fails by itself.
    ASSERT_FALSE(english.isNull());
    EXPECT_TRUE(english == portuguese);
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
    // Two themes at three widths make six files a page: eleven pages give 66. The exact count also
    // catches a file too many, which the loop below would not see.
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
    // indexOf gives -1 when the text is absent.
    EXPECT_NE(gallery.readAllStandardError().indexOf("no page named \"nope\""), -1);

    QProcess windowed;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a value such as "offscreen" would let the program run with no
    // display at all.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    windowed.setProcessEnvironment(environment);
    windowed.start(QStringLiteral(TAVRI_GALLERY_EXE),
                   {QStringLiteral("--page"), QStringLiteral("dials")});
    // A program that opened its window after all would not end by itself, and the wait would fail.
    ASSERT_TRUE(windowed.waitForFinished(30000));
    EXPECT_EQ(windowed.exitCode(), 2);
    EXPECT_NE(windowed.readAllStandardError().indexOf("no display"), -1);
}

}  // namespace
}  // namespace tavri::gallery
