// tavri_gallery: every page of the design system in a window, or rendered to PNG files.
//   tavri_gallery [--theme light|dark] [--width N] [--page NAME] [--list] [--png DIR]
#include "gallery_registry.h"

#include "tavri_design_system/setup/design_system.h"
#include "tavri_design_system/tokens/motion.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QHBoxLayout>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using tavri::gallery::GalleryPage;
using tavri::gallery::GalleryRegistry;

// Exit status for options that cannot be used and for a window asked for without a display. A
// folder or image that cannot be written gives 1 instead; help, the page list and finished renders
// give 0.
constexpr int kUsageError = 2;

// Scans the raw arguments because main needs the answer before QApplication exists, and so before
// the parser can run. Both spellings count: "--png out" matches the whole word, "--png=out" its
// first six characters.
bool asksForPng(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 || std::strncmp(argv[i], "--png=", 6) == 0)
            return true;
    }
    return false;
}

// A variable that is set but empty counts as not set. QT_QPA_PLATFORM counts as a display too, so
// a platform named by the user is kept; main asks Qt later whether that platform was offscreen.
bool hasDisplay() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

// Renders the given pages light then dark, at the widths in kPngWidths, and returns the process
// exit status. The first folder or image that cannot be written ends the run with 1 and leaves the
// earlier images in place; late map tiles bring just a warning.
int renderPngs(const std::vector<const GalleryPage*>& pages, const QString& folder) {
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "tavri_gallery: cannot create the folder %s\n", qPrintable(folder));
        return 1;
    }
    for (const GalleryPage* page : pages) {
        for (bool dark : {false, true}) {
            for (int width : tavri::gallery::kPngWidths) {
                // The smart pointer is local to this pass, so a frame is destroyed before the next
                // one is built.
                auto frame = tavri::gallery::buildFrame(*page, dark, width);
                // Must come before the image is taken, since it runs the event loop that lets
                // tiles arrive. A frame without map views returns at once; after 15 seconds the
                // image is saved with whatever has been drawn.
                if (!tavri::gallery::waitForMaps(frame.get(), std::chrono::seconds(15)))
                    std::fprintf(stderr, "tavri_gallery: %s: some map tiles did not arrive\n",
                                 qPrintable(page->name));
                const QImage image = tavri::gallery::renderFrame(frame.get());
                // For example, the page "map" in the dark theme at 1100 becomes map-dark-1100.png
                // inside the folder.
                const QString path = QDir(folder).filePath(QStringLiteral("%1-%2-%3.png")
                                                               .arg(page->name)
                                                               .arg(dark ? "dark" : "light")
                                                               .arg(width));
                if (!image.save(path, "PNG")) {
                    std::fprintf(stderr, "tavri_gallery: cannot write %s\n", qPrintable(path));
                    return 1;
                }
                // Written paths go to stdout and complaints to stderr, so the output can be piped
                // as a plain list of files.
                std::printf("%s\n", qPrintable(path));
            }
        }
    }
    return 0;
}

// The window: a page chooser, a theme chooser and the page in a scroll area.
class GalleryWindow : public QWidget {
  public:
    // The choosers get their starting values before their signals are connected, so filling them
    // builds nothing; the call to rebuild at the end makes the first page.
    GalleryWindow(const GalleryRegistry& registry, int pageIndex, bool dark, int width)
        : registry_(registry), dark_(dark) {
        setWindowTitle(QStringLiteral("tavri_gallery"));
        auto* layout = new QVBoxLayout(this);
        auto* bar = new QHBoxLayout;
        pages_ = new QComboBox;
        for (const auto& page : registry.pages())
            pages_->addItem(page.title);
        pages_->setCurrentIndex(pageIndex);
        themes_ = new QComboBox;
        themes_->addItems({QStringLiteral("claro"), QStringLiteral("escuro")});
        themes_->setCurrentIndex(dark ? 1 : 0);
        bar->addWidget(pages_);
        bar->addWidget(themes_);
        bar->addStretch(1);
        layout->addLayout(bar);
        scroll_ = new QScrollArea;
        // The frame keeps the width it was built for, and the area scrolls when the frame is
        // larger than the viewport.
        scroll_->setWidgetResizable(false);
        layout->addWidget(scroll_, 1);
        resize(width, 900);
        connect(pages_, &QComboBox::currentIndexChanged, this, [this] { rebuild(); });
        connect(themes_, &QComboBox::currentIndexChanged, this, [this](int index) {
            // Entry 1 is "escuro". The flag has to change before rebuild, which reads it.
            dark_ = index == 1;
            rebuild();
        });
        rebuild();
    }

  private:
    // Replaces the page shown with a new frame for the current choices. Resizing the window does
    // not call it, so a page keeps its width until a chooser changes.
    void rebuild() {
        // The chooser was filled in registry order, so its index is also the page's index there.
        const auto& page = registry_.pages().at(static_cast<std::size_t>(pages_->currentIndex()));
        // A viewport 250 wide still gives a page of 360, which then scrolls sideways; one of 1076
        // gives 1076.
        const int width = std::max(360, scroll_->viewport()->width());
        // The scroll area takes ownership of the released frame and deletes the one it held
        // before.
        scroll_->setWidget(tavri::gallery::buildFrame(page, dark_, width).release());
    }

    // Held by reference: the registry must outlive the window, as it does in main, where it is
    // declared first.
    const GalleryRegistry& registry_;
    bool dark_;
    QComboBox* pages_;
    QComboBox* themes_;
    QScrollArea* scroll_;
};

}  // namespace

// The order matters: the platform is settled before QApplication is made, and the options are
// parsed before any page is built. Help and the page list end the run early, then the remaining
// options are checked, and the run ends in PNG files or a window.
int main(int argc, char** argv) {
    const bool png = asksForPng(argc, argv);
    // Without a display Qt would abort before the options are read: start offscreen and
    // refuse the window below, with a reason.
    const bool display = hasDisplay();
    // The final 1 overwrites a platform the user set, so PNG runs are offscreen even on a desktop.
    // hasDisplay had to be read first, because it would report true once this variable is set.
    if (png || !display)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavri_gallery"));
    // Users see the program in pt-BR whatever the machine's locale: the calendar's month
    // and weekday names and the decimal comma come from here.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Every page of the design system, in a window or rendered to PNG files."));
    parser.addHelpOption();
    const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("light or dark."),
                                   QStringLiteral("light|dark"), QStringLiteral("light"));
    const QCommandLineOption width(QStringLiteral("width"),
                                   QStringLiteral("Window width in logical pixels."),
                                   QStringLiteral("N"), QStringLiteral("1100"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("Show only this page."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("List the pages."));
    const QCommandLineOption pngFolder(
        QStringLiteral("png"),
        QStringLiteral("Render the pages in both themes at widths 700, 1100 and 1600 to "
                       "DIR/<page>-<theme>-<width>.png."),
        QStringLiteral("DIR"));
    const QCommandLineOption tiles(
        QStringLiteral("tiles"),
        QStringLiteral("Draw the map page from this tile service base address (the key from "
                       "TAVRI_TILE_KEY) instead of the tile lab."),
        QStringLiteral("TEMPLATE"));
    parser.addOptions({theme, width, page, list, pngFolder, tiles});
    // Unlike process(), parse() does not exit by itself, so a bad option gets this program's
    // prefix and exit status, and help has to be answered by hand below.
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "tavri_gallery: %s\n", qPrintable(parser.errorText()));
        return kUsageError;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(parser.helpText()));
        return 0;
    }

    tavri::initialiseDesignSystem(application);
    // Has to precede the building of the map page, which picks its tile source at that moment.
    if (parser.isSet(tiles))
        tavri::gallery::useRealTiles(parser.value(tiles).toStdString());
    // The page pointers collected below and the window both refer into this registry, so it must
    // stay alive and unchanged until main returns.
    const GalleryRegistry registry = tavri::gallery::registerAllPages();

    // Answered before --theme and --width are checked, so a bad value for either does not stop the
    // list.
    if (parser.isSet(list)) {
        for (const auto& entry : registry.pages())
            std::printf("%s\t%s\n", qPrintable(entry.name), qPrintable(entry.title));
        return 0;
    }

    std::vector<const GalleryPage*> pages;
    if (parser.isSet(page)) {
        const GalleryPage* found = registry.find(parser.value(page));
        if (found == nullptr) {
            std::fprintf(stderr, "tavri_gallery: no page named \"%s\" (--list names them)\n",
                         qPrintable(parser.value(page)));
            return kUsageError;
        }
        pages.push_back(found);
    } else {
        for (const auto& entry : registry.pages())
            pages.push_back(&entry);
    }

    const QString themeName = parser.value(theme);
    if (themeName != QLatin1String("light") && themeName != QLatin1String("dark")) {
        std::fprintf(stderr, "tavri_gallery: --theme is light or dark, not \"%s\"\n",
                     qPrintable(themeName));
        return kUsageError;
    }
    bool widthOk = false;
    // Text such as "1100px" fails the conversion and 319 fails the limit. The check also applies
    // to PNG runs, although those take their widths from kPngWidths.
    const int windowWidth = parser.value(width).toInt(&widthOk);
    if (!widthOk || windowWidth < 320) {
        std::fprintf(stderr, "tavri_gallery: --width needs a number of at least 320\n");
        return kUsageError;
    }

    if (parser.isSet(pngFolder)) {
        // Offscreen images show each animation's resting state.
        tavri::Motion::setScale(0);
        return renderPngs(pages, parser.value(pngFolder));
    }
    // The second test catches QT_QPA_PLATFORM=offscreen set by the user, which hasDisplay accepts
    // as a display. PNG runs have returned by now, so they need none.
    if (!display || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr,
                     "tavri_gallery: no display to open a window on (set DISPLAY, or render "
                     "the pages with --png DIR)\n");
        return kUsageError;
    }

    // Subtracting the start of the registry's array turns the page pointer into its index: 0
    // without --page, else the named page's place. The chooser still offers the whole registry,
    // with that page selected.
    const auto index = pages.front() - registry.pages().data();
    GalleryWindow window(registry, static_cast<int>(index), themeName == QLatin1String("dark"),
                         windowWidth);
    window.show();
    return application.exec();
}
