// The update screen over streams fed by hand: what it shows before, during and after a flow, and
// its one trip home.
#include "tavri_ui/update/update_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "screen_window.h"
#include "support/gui_support.h"
#include "support/wait_until.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// The two inputs of an UpdateScreen, filled by the test instead of an updater. A value added
// before the screen subscribes still reaches it.
struct Streams {
    ReplayStream<UpdateStatus> status;
    ReplayStream<std::string> progress;
};

TEST(UpdateScreen, ShowsTheLatestStatusAndPercentage) {
    test::ScreenWindow scene;
    Streams streams;
    // The last argument is the wait between the end of a flow and the trip home. The texts checked
    // next are what the screen shows while both streams are still empty.
    auto* screen = scene.show(new UpdateScreen(streams.status, streams.progress, 3s));
    EXPECT_EQ(screen->statusLine()->text(), "Preparando atualização...");
    EXPECT_EQ(screen->percentText()->text(), "0%");
    EXPECT_EQ(screen->bar()->fill(), 0.0);
    EXPECT_EQ(screen->bar()->accessibleName(), "Atualização em andamento");

    streams.status.add({std::string(kUpdateStatusStarting)});
    EXPECT_EQ(screen->statusLine()->text(), "Iniciando processo de atualização...");
    // The fill is the percentage divided by 100 and held between 0 and 1: 42.5 gives 0.425, while
    // 180.0 stops at 1 and -3.0 at 0.
    struct Case {
        std::string progress;
        double fill;
    } cases[] = {{"42.5", 0.425}, {"100.0", 1.0}, {"180.0", 1.0}, {"-3.0", 0.0}};
    for (const auto& c : cases) {
        streams.progress.add(c.progress);
        EXPECT_DOUBLE_EQ(screen->bar()->fill(), c.fill) << c.progress;
        // The label repeats the received text without that limit, so 180.0 reads "180.0%" beside a
        // full bar.
        EXPECT_EQ(screen->percentText()->text().toStdString(), c.progress + "%");
    }
    // The last case left the bar empty, so a value is added again before the picture is taken.
    streams.progress.add("42.5");
    streams.status.add({std::string(kUpdateStatusDownloading)});
    const QImage image = test::renderWidget(&scene.window);
    test::saveArtefact(image, "update-screen-downloading");
    // The bar's fill in primaryYellow; the rest of its track stands out of the page.
    const QRect bar(screen->bar()->mapTo(&scene.window, QPoint(0, 0)), screen->bar()->size());
    // A point at 20% of the width lies well inside a fill of 42.5%.
    EXPECT_TRUE(test::colourNearAt(image, QPointF(bar.left() + bar.width() * 0.2, bar.center().y()),
                                   QColor::fromRgba(lightColors().primaryYellow())));
    // Starting and downloading are no end of a flow, so no trip home is scheduled.
    EXPECT_FALSE(screen->homeTripPending());
}

// The design's grey5 track reads 1.1:1 on the light page and 1.4:1 on the dark one: the
// track, and the fill within it, stand out at 3:1.
TEST(UpdateScreen, TheTrackAndItsFillStandOutInBothThemes) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ScreenWindow scene(dark);
        Streams streams;
        auto* screen = scene.show(new UpdateScreen(streams.status, streams.progress, 3s));
        // At 42.5% both colours are on show: the point at 20% of the width falls in the fill and
        // the one at 80% on the bare track.
        streams.progress.add("42.5");
        const QImage image = test::renderWidget(&scene.window);
        test::saveArtefact(image, dark ? "update-screen-track-dark" : "update-screen-track-light");
        const QRect bar(screen->bar()->mapTo(&scene.window, QPoint(0, 0)), screen->bar()->size());
        const auto& set =
            dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
        const QColor page = QColor::fromRgba(set.pageBackground());
        const QColor fill =
            test::colourAt(image, QPointF(bar.left() + bar.width() * 0.2, bar.center().y()));
        const QColor track =
            test::colourAt(image, QPointF(bar.left() + bar.width() * 0.8, bar.center().y()));
        EXPECT_TRUE(test::colourNear(fill, QColor::fromRgba(set.primaryYellow())));
        // The track's colour is read from the picture instead of from a token, so what is measured
        // is the contrast actually drawn.
        EXPECT_GE(contrastRatio(track.rgb(), page.rgb()), kMinGraphicContrast)
            << track.name().toStdString();
        EXPECT_GE(contrastRatio(fill.rgb(), track.rgb()), kMinGraphicContrast);
    }
}

TEST(UpdateScreen, AnErrorStaysInRedThroughTheEndAndHomeComesOnce) {
    test::ScreenWindow scene(true);
    Streams streams;
    auto* screen = scene.show(new UpdateScreen(streams.status, streams.progress, 200ms));
    // The second member marks the status as an error, which is what turns the line red.
    streams.status.add({std::string(kUpdateErrorDownload), true});
    // The completed status that follows must not replace the error's text or colour, yet it still
    // starts the 200 ms wait for the trip home.
    streams.status.add({std::string(kUpdateStatusCompleted)});
    EXPECT_EQ(screen->statusLine()->text(), "Erro ao baixar atualização. Error code 5");
    EXPECT_EQ(screen->statusLine()->textColor(), QColor::fromRgba(darkColors().errorRed()));
    test::saveArtefact(test::renderWidget(&scene.window), "update-screen-error-dark");
    ASSERT_TRUE(test::waitUntil([&] { return !scene.navigator.calls.empty(); }, 3s));
    // 400 ms is twice the screen's wait, enough for a second trip to show up if one had been
    // scheduled.
    test::settle(400ms);
    EXPECT_EQ(scene.navigator.calls, std::vector<std::string>{"Home"});
}

TEST(UpdateScreen, TheEndOfAnEarlierFlowShowsAtOnceAndGoesHome) {
    Streams streams;
    // Both streams are filled before the screen is built, so everything it shows comes from
    // replayed values.
    streams.progress.add("100.0");
    streams.status.add({std::string(kUpdateStatusCompleted)});
    test::ScreenWindow scene;
    auto* screen = scene.show(new UpdateScreen(streams.status, streams.progress, 100ms));
    EXPECT_EQ(screen->statusLine()->text(), "Atualização concluída!");
    EXPECT_EQ(screen->percentText()->text(), "100.0%");
    // A replayed end counts like a live one: the trip is pending as soon as the screen is shown.
    EXPECT_TRUE(screen->homeTripPending());
    ASSERT_TRUE(test::waitUntil([&] { return !scene.navigator.calls.empty(); }, 3s));
    EXPECT_EQ(scene.navigator.calls, std::vector<std::string>{"Home"});
}

TEST(UpdateScreen, AScreenThatWentFirstMakesNoTrip) {
    test::ScreenWindow scene;
    Streams streams;
    auto* screen = scene.show(new UpdateScreen(streams.status, streams.progress, 100ms));
    streams.status.add({std::string(kUpdateStatusCompleted)});
    // Proves that a trip was due; otherwise the empty list below would say nothing about its
    // cancellation.
    EXPECT_TRUE(screen->homeTripPending());
    // Deleted within the 100 ms wait. The 300 ms that follow run past the moment the trip would
    // have been made.
    delete screen;
    test::settle(300ms);
    EXPECT_TRUE(scene.navigator.calls.empty());
    // Its subscriptions went with it.
    streams.status.add({std::string(kUpdateStatusCompleted)});
}

}  // namespace
}  // namespace tavri
