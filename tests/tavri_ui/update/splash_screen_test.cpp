// The splash screen and the update prompt over it, against the update lab: when the splash
// moves on, what the prompt offers, and where each answer leads.
#include "tavri_ui/update/splash_screen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "screen_window.h"
#include "support/gui_support.h"
#include "support/update_lab_fixture.h"
#include "support/wait_until.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_ui/update/custom_update_alert.h"
#include "tavri_ui/update/splash_animation.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// The prompt's buttons, left to right.
std::vector<QAbstractButton*> buttonsOf(Overlay* overlay) {
    // findChildren walks the widget tree in the order the children were added, which need not
    // match the screen, so the buttons are sorted by their global x. Tests rely on this: front()
    // is the leftmost button and back() the rightmost. The overlay must already be laid out, and
    // the pointers last only as long as its content.
    auto buttons = overlay->content()->findChildren<QAbstractButton*>();
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    return {buttons.begin(), buttons.end()};
}

// Keeps the order it is given, so the left-to-right order from buttonsOf carries over into the
// comparison.
std::vector<std::string> textsOf(const std::vector<QAbstractButton*>& buttons) {
    std::vector<std::string> texts;
    for (auto* button : buttons)
        texts.push_back(button->text().toStdString());
    return texts;
}

class SplashScreenTest : public test::UpdateLabTest {
  protected:
    static void SetUpTestSuite() {
        // Widgets need a GUI application and Qt permits one application object per process, so it
        // is made before the base set-up runs.
        test::ensureGuiApplication();
        UpdateLabTest::SetUpTestSuite();
    }

    void SetUp() override {
        // The base set-up comes first because lab_ is used right after it. The name the package is
        // stored under must match the one offering() puts in the feed.
        UpdateLabTest::SetUp();
        lab::UpdatePackage package;
        package.bytes = packageBytes(500);
        lab_->setPackage("tavri.deb", package);
    }

    // An updater of the test's own whose feed offers 1.0.79.
    std::unique_ptr<TavriUpdater> offering(bool critical) {
        // The feed is filled before the updater exists, so its first check already finds this
        // release. The updater belongs to the calling test and is destroyed before the fixture's
        // clock_.
        offer({{.version = "1.0.79", .package = "tavri.deb", .critical = critical}});
        return std::make_unique<TavriUpdater>(updaterOptions(clock_));
    }

    FakeClock clock_{1'800'000'000'000'000};
};

TEST_F(SplashScreenTest, AnAnswerAfterTheDelayFindsTheSplashGoneAndShowsNothing) {
    // The feed answers after 600 ms while the splash lasts 300 ms, so the trip home happens before
    // any offer is known.
    lab_->setAppcastDelay(600ms);
    const auto updater = offering(false);
    test::ScreenWindow scene;
    scene.show(new SplashScreen(*updater, 300ms));
    ASSERT_TRUE(test::waitUntil([&] { return !scene.navigator.calls.empty(); }, 3s));
    EXPECT_EQ(scene.navigator.calls, std::vector<std::string>{"Home"});
    // Waiting for the offer itself proves that the late answer did arrive; without this the checks
    // below could pass merely because nothing had happened yet. The settling time then gives a
    // prompt the chance to appear.
    ASSERT_TRUE(test::waitUntil([&] { return updater->checker().offer().has_value(); }, 5s));
    test::settle(200ms);
    const OverlayHost* host = OverlayHost::find(&scene.window);
    // No overlay host at all counts as well as an empty one, since nothing may have needed one in
    // this window.
    EXPECT_TRUE(!host || host->overlays().isEmpty());
    EXPECT_FALSE(scene.updateDialog.isMounted());
    EXPECT_TRUE(telemetry_->calls.empty());
}

TEST_F(SplashScreenTest, ThePromptHoldsTheSplashUntilMaisTarde) {
    const auto updater = offering(false);
    test::ScreenWindow scene;
    scene.show(new SplashScreen(*updater, 300ms));
    ASSERT_TRUE(test::waitUntil([&] { return scene.updateDialog.isMounted(); }, 5s));
    Overlay* overlay = scene.updateDialog.overlay();
    auto* modal = qobject_cast<TavriModal*>(overlay->content());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->titleText()->text(), "Atualize agora");
    // Without a close button the two answers below are the ways out that the prompt offers.
    EXPECT_EQ(modal->closeButton(), nullptr);
    std::vector<std::string> lines;
    for (auto* text : modal->content()->findChildren<TavriText*>())
        lines.push_back(text->text().toStdString());
    EXPECT_EQ(lines, (std::vector<std::string>{"As atualizações do aplicativo TAVRI trazem novas "
                                               "funcionalidades e importantes correções de erros",
                                               "Você quer atualizar agora?"}));
    const auto buttons = buttonsOf(overlay);
    // Fixes which end is which: front() is the refusal and back() the update, as the clicks in
    // these tests assume.
    EXPECT_EQ(textsOf(buttons), (std::vector<std::string>{"MAIS TARDE", "ATUALIZAR"}));
    test::saveArtefact(test::renderWidget(&scene.window), "splash-prompt-light");

    // Neither a tap outside nor Escape closes it, and the timer's end leaves the splash there.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(overlay, Qt::Key_Escape);
    // 500 ms outlasts the splash's 300 ms, so its timer has run out by now and only the open
    // prompt keeps the navigator's list empty.
    test::settle(500ms);
    EXPECT_TRUE(scene.updateDialog.isMounted());
    EXPECT_TRUE(scene.navigator.calls.empty());
    // The version is stored by showing the prompt, not by answering it: no button has been clicked
    // at this point.
    EXPECT_EQ(test::runTask(TavriStorageRepository().getValueByKey<std::string>(
                  "update_prompt_last_version")),
              "1.0.79");

    QTest::mouseClick(buttons.front(), Qt::LeftButton);
    test::settle(50ms);
    // One entry exactly: the timer that ran out under the prompt and the answer together lead to a
    // single trip.
    EXPECT_EQ(scene.navigator.calls, std::vector<std::string>{"Home"});
    EXPECT_FALSE(scene.updateDialog.isMounted());
    // The whole list is compared, so showing the prompt, the tap outside and Escape must have
    // reported nothing.
    EXPECT_EQ(telemetry_->calls, std::vector<std::string>{"event later_update_button_tapped"});
}

TEST_F(SplashScreenTest, ThePromptsButtonsRingOnlyUnderTheKeyboard) {
    const auto updater = offering(false);
    test::ScreenWindow scene;
    scene.show(new SplashScreen(*updater, 300ms));
    ASSERT_TRUE(test::waitUntil([&] { return scene.updateDialog.isMounted(); }, 5s));
    QAbstractButton* later = buttonsOf(scene.updateDialog.overlay()).front();
    KeyboardFocus& keyboard = KeyboardFocus::instance();
    keyboard.setActive(false);
    // Focus is moved to the overlay so that the reference picture shows the button without focus.
    scene.updateDialog.overlay()->setFocus();
    const QImage unfocused = test::renderWidget(later);
    later->setFocus(Qt::MouseFocusReason);
    // Set again after the focus change, so that the comparison rests on a known keyboard state
    // whatever setFocus did to it.
    keyboard.setActive(false);
    EXPECT_EQ(test::renderWidget(later), unfocused);
    // Only the keyboard state changes here, the focus stays where it was, so any difference in the
    // picture comes from that state.
    keyboard.setActive(true);
    const QImage ringed = test::renderWidget(later);
    EXPECT_NE(ringed, unfocused);
    // The design system's ring: a line in the text colour along the edge.
    const QColor text = QColor::fromRgba(lightColors().commonText());
    // Only the leftmost 4 pixels are searched, over the full height, so that ink further in, such
    // as the label, does not count as the ring.
    EXPECT_GT(test::inkOf(ringed, text, QRectF(0, 0, 4, ringed.height()), 40).pixels, 0);
}

TEST_F(SplashScreenTest, AtualizarLeadsToTheUpdateScreenAndStartsTheFlow) {
    struct Case {
        bool critical;
        std::vector<std::string> buttons;
        bool staysOpen;
    } cases[] = {
        {false, {"MAIS TARDE", "ATUALIZAR"}, false},
        {true, {"ATUALIZAR"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.critical ? "critical" : "not critical");
        // telemetry_ belongs to the fixture and is shared by both cases; entries of the first
        // would shift the indexes checked in the second. launcher_->opened is emptied at the
        // loop's end for the same reason.
        telemetry_->calls.clear();
        const auto updater = offering(c.critical);
        // Attached before the screen is shown, so that it is listening when the click starts the
        // flow.
        test::StatusRecorder statuses(*updater);
        {
            // The critical flag also picks the theme: the critical case runs in the dark one.
            test::ScreenWindow scene(c.critical);
            scene.show(new SplashScreen(*updater, 300ms));
            ASSERT_TRUE(test::waitUntil([&] { return scene.updateDialog.isMounted(); }, 5s));
            const auto buttons = buttonsOf(scene.updateDialog.overlay());
            EXPECT_EQ(textsOf(buttons), c.buttons);
            if (c.critical)
                test::saveArtefact(test::renderWidget(&scene.window),
                                   "splash-prompt-critical-dark");
            // back() is ATUALIZAR in both cases: the right one of two, or the only one.
            QTest::mouseClick(buttons.back(), Qt::LeftButton);
            test::settle(50ms);
            EXPECT_EQ(scene.navigator.calls, std::vector<std::string>{"Update"});
            EXPECT_EQ(scene.updateDialog.isMounted(), c.staysOpen);
            // The flow has to end while the window is still there, and before the telemetry and
            // the launcher are read below.
            ASSERT_TRUE(test::waitUntil([&] { return statuses.ended(); }, 10s));
        }
        ASSERT_GE(telemetry_->calls.size(), 2u);
        EXPECT_EQ(telemetry_->calls[0], "event update_button_tapped");
        EXPECT_EQ(telemetry_->calls[1], "span update_linux");
        EXPECT_EQ(launcher_->opened.size(), 1u);
        launcher_->opened.clear();
    }
}

TEST_F(SplashScreenTest, TheAnimationTakesTheThemesColours) {
    // The late feed keeps the prompt from covering the splash while it is being drawn, and the 10
    // s splash time keeps the screen from leaving.
    lab_->setAppcastDelay(2000ms);
    const auto updater = offering(false);
    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(420, 640), QSize(1280, 800)}) {
            test::ScreenWindow scene(dark, size);
            auto* splash = scene.show(new SplashScreen(*updater, 10s));
            // The picture is taken with the animation at its end, so the colours are looked for in
            // the finished drawing.
            EXPECT_EQ(splash->animation()->progress(), 1.0);
            const QImage image = test::renderWidget(&scene.window);
            test::saveArtefact(
                image,
                QStringLiteral("splash-%1-%2").arg(dark ? "dark" : "light").arg(size.width()));
            // The cast gives both branches of the conditional the same base type, which the
            // reference needs in order to bind to either colour set.
            const auto& set =
                dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
            EXPECT_TRUE(
                test::colourNearAt(image, QPointF(5, 5), QColor::fromRgba(set.pageBackground())));
            EXPECT_GT(test::inkOf(image, QColor::fromRgba(set.primaryYellow())).pixels, 500);
            EXPECT_GT(test::inkOf(image, QColor::fromRgba(set.commonText())).pixels, 100);
        }
    }
}

}  // namespace
}  // namespace tavri
