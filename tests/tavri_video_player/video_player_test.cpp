// The video page over the real libmpv, with no video output: a generated half-second clip plays
// to its end and closes its page; a back end that cannot be loaded leaves an error page whose
// close button still works.
#include "tavri_video_player/video_player_widget.h"

#include "common_ui/fake_media_player.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_video_player/desktop_video_controls.h"
#include "tavri_video_player/mpv_media_player.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tavri {
namespace {

// Page tests go through openPage, which gives a player to a new VideoPlayerWidget and lays it over
// the fixture's window as an overlay; they then watch pageClosed, errorReason and the captured
// log. Playing and loading finish some time later, so those outcomes are waited for with
// waitUntil, while closing by click or key is checked straight after the event. The full-screen
// and drawing tests use a FakeMediaPlayer, so libmpv's timing plays no part in them. The clip
// itself is five frames (0.5 s at 10 a second) generated by libavfilter, so no media file is
// needed.
constexpr const char* kClip = "av://lavfi:testsrc=duration=0.5:size=64x48:rate=10";

class VideoPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt aborts when a QWidget is built before the application object, so this has to come
        // first.
        test::ensureGuiApplication();
        window_ = std::make_unique<QWidget>();
        TavriColors::install(window_.get(), lightColors());
        applyTheme(window_.get(), lightTheme());
        // The pixel search in the error page test counts on this size: its band is 800 wide and
        // covers y 200 to 400, the middle third of the height.
        window_->resize(800, 600);
        window_->show();
    }

    // Opens the page as the explainer does: full screen over the window.
    VideoPlayerWidget* openPage(MediaPlayerOptions options,
                                const QString& address = QString::fromUtf8(kClip)) {
        // The page gets its player through a unique_ptr, and nothing here deletes the page, which
        // is handed to the overlay below.
        auto* page =
            new VideoPlayerWidget(address, std::make_unique<MpvMediaPlayer>(std::move(options)));
        OverlayOptions overlay;
        // Returning the whole layer as the rectangle makes the page cover the window; the second
        // argument is not needed for that.
        overlay.place = [](QSize layer, QWidget*) { return QRect(QPoint(0, 0), layer); };
        overlay_ = OverlayHost::of(window_.get())->open(page, overlay);
        return page;
    }

    // mpv's "null" drivers take frames and sound and drop them, so playback runs on a machine with
    // neither a display nor a sound device.
    static MediaPlayerOptions nullOutput() {
        MediaPlayerOptions options;
        options.videoOutput = QStringLiteral("null");
        options.audioOutput = QStringLiteral("null");
        return options;
    }

    std::unique_ptr<QWidget> window_;
    // Becomes null by itself when the overlay is deleted, so the tests accept either a null
    // pointer or a finished overlay as closed.
    QPointer<Overlay> overlay_;
};

TEST_F(VideoPlayerTest, TheClipPlaysToItsEndLogsTheCompletionsAndClosesItsPage) {
    test::LogCapture logs;
    // Capturing starts before the page exists, so that anything printed while the back end loads
    // and plays is caught as well.
    testing::internal::CaptureStdout();
    QPointer<VideoPlayerWidget> page = openPage(nullOutput());
    QSignalSpy closed(page.data(), &VideoPlayerWidget::pageClosed);
    EXPECT_TRUE(page->isWaitingForPicture());
    // The limit is far above the half-second clip, so only a page that fails to close runs into
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return closed.count() == 1; }, std::chrono::seconds(20)));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "");
    // The comparison is exact: a repeated report, or the two in the other order, fails the test.
    EXPECT_EQ(
        logs.linesOf("VideoPlayerWidget"),
        (std::vector<std::string>{"INFO video completed: false", "INFO video completed: true"}));
    // The page may already be deleted together with its overlay, so the null check must come
    // before the call.
    EXPECT_TRUE(page.isNull() || page->errorReason().isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return overlay_.isNull() || overlay_->isFinished(); }));
}

TEST_F(VideoPlayerTest, ABackEndThatCannotBeLoadedShowsWhyAndTheCloseButtonCloses) {
    test::LogCapture logs;
    MediaPlayerOptions options = nullOutput();
    // No such library exists, so loading fails; the same name has to turn up in both the user's
    // text and the log line.
    options.library = "libmpv-not-here.so.2";
    QPointer<VideoPlayerWidget> page = openPage(options);
    // There is no wait here: the failure must already be known when openPage returns.
    EXPECT_FALSE(page->isWaitingForPicture());
    // The user reads Portuguese; the loader's own words go to the log.
    EXPECT_EQ(page->errorReason().toStdString(),
              "O componente de vídeo (libmpv-not-here.so.2) não está instalado.");
    const std::vector<std::string> logged = logs.linesOf("MpvMediaPlayer");
    ASSERT_EQ(logged.size(), 1u);
    // Only the beginning is compared, because the rest is the system loader's wording, which
    // differs between machines.
    EXPECT_TRUE(logged.front().starts_with(
        "WARNING Cannot play the video: cannot load libmpv-not-here.so.2: "))
        << logged.front();
    EXPECT_TRUE(page->controls()->isHidden());
    const QImage image = test::renderWidget(window_.get(), window_->size());
    test::saveArtefact(image, "video_error");
    // The fixed text is drawn in white on the black page.
    EXPECT_GT(test::inkOf(image, Qt::white, QRectF(0, 200, 800, 200)).pixels, 100);

    QSignalSpy closed(page.data(), &VideoPlayerWidget::pageClosed);
    QTest::mouseClick(page->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(overlay_.isNull() || overlay_->isFinished());
}

TEST_F(VideoPlayerTest, AVideoThatCannotBeLoadedIsToldInPortuguese) {
    test::LogCapture logs;
    const test::TempDir dir;
    // The directory is new and nothing is written into it, so the path is valid but the file is
    // missing.
    const QString missing = QString::fromStdString((dir.path() / "sem_video.mp4").string());
    QPointer<VideoPlayerWidget> page = openPage(nullOutput(), missing);
    // The QPointer is tested on every poll, since events handled while waiting could delete the
    // page.
    ASSERT_TRUE(test::waitUntil([&] { return page && !page->errorReason().isEmpty(); },
                                std::chrono::seconds(20)));
    EXPECT_EQ(page->errorReason().toStdString(),
              "Não foi possível carregar o vídeo. Verifique sua conexão com a internet.");
    EXPECT_EQ(logs.linesOf("MpvMediaPlayer"),
              std::vector<std::string>{"WARNING Cannot play the video: loading failed"});
}

TEST_F(VideoPlayerTest, ARetryOpensTheVideoAgain) {
    test::LogCapture logs;
    const test::TempDir dir;
    const QString missing = QString::fromStdString((dir.path() / "sem_video.mp4").string());
    QPointer<VideoPlayerWidget> page = openPage(nullOutput(), missing);
    // The page holds the focus before the failure, so the later check shows that the error moved
    // it to the retry button.
    page->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return page && !page->errorReason().isEmpty(); },
                                std::chrono::seconds(20)));
    // This pointer is good only until the retry: after Return the page reports no retry button, so
    // the second failure's button is fetched anew.
    TavriButton* retry = page->retryButton();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text().toStdString(), VideoPlayerWidget::kRetryText);
    // The keyboard finds it at once: Enter tries again, Escape still closes.
    EXPECT_TRUE(retry->hasFocus());
    test::saveArtefact(test::renderWidget(window_.get(), window_->size()), "video_error_retry");
    QTest::keyClick(retry, Qt::Key_Return);
    EXPECT_TRUE(page->errorReason().isEmpty());
    EXPECT_EQ(page->retryButton(), nullptr);
    EXPECT_TRUE(page->isWaitingForPicture());
    EXPECT_FALSE(page->controls()->isHidden());
    // Still missing: the second try fails as the first did.
    ASSERT_TRUE(test::waitUntil([&] { return page && !page->errorReason().isEmpty(); },
                                std::chrono::seconds(20)));
    // One warning for each of the two attempts; the capture has been running since before the
    // first.
    EXPECT_EQ(logs.linesOf("MpvMediaPlayer"),
              std::vector<std::string>(2, "WARNING Cannot play the video: loading failed"));
    QSignalSpy closed(page.data(), &VideoPlayerWidget::pageClosed);
    // The key goes to the button, not the page. Qt passes a key press the button ignores on to its
    // parent, and that is how Escape reaches the page.
    QTest::keyClick(page->retryButton(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(VideoPlayerTest, LeavingFullScreenAnyWayLeavesItAndClosesThePageAtOnce) {
    enum class Way { escape, fKey, windowSystem };
    // The rounds share one window, so each must leave it out of full screen; otherwise the next
    // round's F would leave full screen instead of entering it.
    for (Way way : {Way::escape, Way::fKey, Way::windowSystem}) {
        SCOPED_TRACE(static_cast<int>(way));
        auto* player = new test::FakeMediaPlayer;
        auto* page = new VideoPlayerWidget(QStringLiteral("video.mp4"),
                                           std::unique_ptr<MediaPlayer>(player));
        OverlayOptions overlay;
        overlay.place = [](QSize layer, QWidget*) { return QRect(QPoint(0, 0), layer); };
        QPointer<Overlay> open = OverlayHost::of(window_.get())->open(page, overlay);
        page->setFocus();
        QSignalSpy closed(page, &VideoPlayerWidget::pageClosed);
        QTest::keyClick(page, Qt::Key_F);
        // Without this the round would prove nothing, as there would be no full screen to leave.
        ASSERT_TRUE(window_->windowState() & Qt::WindowFullScreen);
        switch (way) {
            case Way::escape:
                QTest::keyClick(page, Qt::Key_Escape);
                break;
            case Way::fKey:
                QTest::keyClick(page, Qt::Key_F);
                break;
            case Way::windowSystem:
                // Clears just the full-screen bit and keeps the other state flags. No key reaches
                // the page here, so it has to notice the window's change by itself.
                window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
                break;
        }
        EXPECT_FALSE(window_->windowState() & Qt::WindowFullScreen);
        // Exactly one: leaving full screen and closing must not each send the signal.
        EXPECT_EQ(closed.count(), 1);
        EXPECT_TRUE(open.isNull() || open->isFinished());
    }
}

TEST_F(VideoPlayerTest, KeysPauseAndEscapeClosesThePage) {
    QPointer<VideoPlayerWidget> page = openPage(nullOutput());
    page->setFocus();
    QSignalSpy paused(page->player(), &MediaPlayer::pausedChanged);
    // The first report of the flag is its start value (playing).
    ASSERT_TRUE(test::waitUntil([&] { return paused.count() >= 1; }));
    QTest::keyClick(page, Qt::Key_Space);
    // The key only asks for the pause; isPaused may follow later, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return page->player()->isPaused(); }));
    QSignalSpy closed(page.data(), &VideoPlayerWidget::pageClosed);
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(VideoPlayerTest, TheControlsDrawTheirGlyphs28High) {
    // Declared before the stage so that it is destroyed after it: the controls are the stage's
    // child and were given a pointer to this player.
    test::FakeMediaPlayer player;
    QWidget stage;
    stage.setAutoFillBackground(true);
    QPalette palette = stage.palette();
    // On a plain black ground whatever is not black belongs to the controls, which is what the
    // glyph search below relies on.
    palette.setColor(QPalette::Window, Qt::black);
    stage.setPalette(palette);
    TavriColors::install(&stage, lightColors());
    stage.resize(800, 450);
    auto* controls = new DesktopVideoControls(&player, &stage);
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "playing");
        player.setPaused(paused);
        const QImage image = test::renderWidget(&stage, stage.size());
        test::saveArtefact(image, paused ? "video_controls_paused" : "video_controls_playing");
        // The bar is the lowest kButtonBarHeight pixels of the 450 high stage, over its full
        // width.
        const QRectF bar(0, 450 - DesktopVideoControls::kButtonBarHeight, 800,
                         DesktopVideoControls::kButtonBarHeight);
        for (const QRectF& button :
             {controls->previousButton(), controls->playPauseButton(), controls->nextButton()}) {
            const QRect glyph = test::inkOtherThan(image, Qt::black, button, 40).bounds;
            // Heights of 27 to 29 pass, which leaves a pixel for edge smoothing.
            EXPECT_NEAR(glyph.height(), 28, 1) << glyph.x();
            EXPECT_LE(glyph.width(), 29) << glyph.x();
            EXPECT_TRUE(bar.contains(button)) << glyph.x();
            // The glyph sits in the middle of its button, which is what a click hits.
            EXPECT_NEAR(QRectF(glyph).center().y(), button.center().y(), 1) << glyph.x();
            EXPECT_NEAR(QRectF(glyph).center().x(), button.center().x(), 2) << glyph.x();
        }
    }
}

}  // namespace
}  // namespace tavri
