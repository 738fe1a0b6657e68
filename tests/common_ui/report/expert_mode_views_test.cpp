// The first-run choice over a preference file of the test's own (shown or not, each button,
// closing without a choice, a context gone before it opens) and the settings card's switch.
#include "common_ui/home/select_tavri_mode_modal.h"
#include "common_ui/settings/expert_settings.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/widgets/spanned_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <QApplication>
#include <QTest>

#include "qt_print.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/screen_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {
namespace {

// Gives each test a preference store of its own, in a file under a new temporary folder, so it
// starts like a first run with no key stored. The dialog and the controllers reach that store
// through the shared instance, while stored() and store() look at the same file from outside.
// Tests that need several first runs in one body point the instance at further folders themselves.
class ExpertViewsTest : public ::testing::Test {
  protected:
    void SetUp() override { PreferenceStore::resetInstance(file()); }
    // Runs before the members are destroyed, so the shared instance lets go of the test's file
    // while dir_ still exists.
    void TearDown() override { PreferenceStore::resetInstance(dir_.path() / "closed" / "p.json"); }

    std::filesystem::path file() const { return dir_.path() / "tavri" / "preferences.json"; }
    // Runs the read to its end before returning. A key that was never written gives nullopt, which
    // the tests keep apart from a stored "false".
    std::optional<std::string> stored(const char* key) {
        return test::runTask(TavriStorageRepository{}.getValueByKey<std::string>(key));
    }
    void store(const char* key, const char* value) {
        test::runTask(TavriStorageRepository{}.addStringValueByKey(key, value));
    }
    // Null both when the window has no overlay host and when its host has nothing open, so one
    // call serves to wait for the dialog and to check that none is there.
    Overlay* openDialog() {
        OverlayHost* host = OverlayHost::find(&scene.window);
        return host != nullptr ? host->top() : nullptr;
    }

    test::ScreenScene scene;
    test::TempDir dir_;
};

TEST_F(ExpertViewsTest, EachButtonSetsItsModeClosesTheDialogAndTheKeyReadsFalse) {
    for (const bool expert : {true, false}) {
        SCOPED_TRACE(expert ? "Expert" : "Padrão");
        // The first pass ends with the key stored as "false". On the same file the second pass
        // would show no dialog, so each pass gets its own folder, "a" or "b".
        PreferenceStore::resetInstance(dir_.path() / (expert ? "a" : "b") / "preferences.json");
        scene.show();
        // Starts in the mode opposite to the one chosen, so the final state can only come from the
        // button.
        TavriExpertController controller(!expert);
        QCoro::Task<void> modal = onShowSelectTavriModeModal(&scene.window, &controller);
        ASSERT_TRUE(test::waitUntil([&] { return openDialog() != nullptr; }));
        auto* frame = qobject_cast<TavriModal*>(openDialog()->content());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->titleText()->text(), "Bem vindo ao TAVRI!");
        auto* text = frame->findChild<SpannedText*>();
        ASSERT_NE(text, nullptr);
        // With six spans, index 5 below is the last one.
        EXPECT_EQ(text->spans().size(), 6u);
        EXPECT_EQ(text->spans()[0].text, "Modo Padrão: ");
        EXPECT_EQ(text->spans()[0].weight, 700);
        EXPECT_EQ(text->spans()[5].text, "A visualização sempre poderá ser alterada no Menu.\n");
        EXPECT_EQ(stored(kShowSelectTavriModeModalKey), std::nullopt);  // not before it closes
        // The keyboard starts on the first choice, not on the text's scroll area.
        EXPECT_EQ(scene.window.focusWidget(),
                  frame->findChild<TavriButton*>("select_mode_standard"));

        auto* button =
            frame->findChild<TavriButton*>(expert ? "select_mode_expert" : "select_mode_standard");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), expert ? "Expert" : "Padrão");
        EXPECT_EQ(button->variant(), TavriButtonVariant::primary);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        // Waits until the dialog's whole sequence is over, so the two stored keys can be read
        // below without polling.
        test::runTask(std::move(modal));
        EXPECT_EQ(controller.state(), expert);
        EXPECT_EQ(stored(kTavriExpertActiveKey), expert ? "true" : "false");
        EXPECT_EQ(stored(kShowSelectTavriModeModalKey), "false");
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST_F(ExpertViewsTest, ClosingWithoutAChoiceLeavesTheModeAndStillStoresFalse) {
    scene.show();
    // Starts in expert mode, so a close that fell back to the standard mode would be noticed.
    TavriExpertController controller(true);
    QCoro::Task<void> modal = onShowSelectTavriModeModal(&scene.window, &controller);
    ASSERT_TRUE(test::waitUntil([&] { return openDialog() != nullptr; }));
    QTest::keyClick(openDialog(), Qt::Key_Escape);
    test::runTask(std::move(modal));
    EXPECT_TRUE(controller.state());
    // The mode's key stays absent: closing does not write the current mode as if it had been
    // chosen.
    EXPECT_EQ(stored(kTavriExpertActiveKey), std::nullopt);
    EXPECT_EQ(stored(kShowSelectTavriModeModalKey), "false");
}

TEST_F(ExpertViewsTest, AKeyReadingFalseShowsNothingAndWritesFalseAgain) {
    store(kShowSelectTavriModeModalKey, "false");
    struct stat before {};
    // The file exists already because store() has just written it; its inode is the mark that the
    // second write is compared with.
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    scene.show();
    TavriExpertController controller(false);
    // With no dialog to wait for, the task ends on its own. If one opened, it would wait here for
    // a choice.
    test::runTask(onShowSelectTavriModeModal(&scene.window, &controller));
    EXPECT_EQ(openDialog(), nullptr);
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // The store replaces its file whole: a new file is a new write.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(stored(kShowSelectTavriModeModalKey), "false");
}

TEST_F(ExpertViewsTest, AContextGoneBeforeTheDialogOpensStoresNothing) {
    TavriExpertController controller(false);
    auto* context = new QWidget(&scene.window);
    scene.show();
    QCoro::Task<void> modal = onShowSelectTavriModeModal(context, &controller);
    delete context;  // while the stored text is being read
    test::runTask(std::move(modal));
    EXPECT_EQ(openDialog(), nullptr);
    // Not even the "false" is written, so the next start can still offer the choice.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ExpertViewsTest, TheSettingsSwitchFollowsTheStateAndSwitchesIt) {
    TavriExpertController controller(false);
    auto* card = new ExpertSettings(&controller, &scene.window);
    // No layout places the card in the window, so its size is set by hand, with the height it asks
    // for.
    card->resize(400, card->sizeHint().height());
    scene.show();
    EXPECT_GE(card->height(), 76);
    EXPECT_EQ(card->findChild<TavriText*>()->text(), "Modo Expert");
    EXPECT_EQ(card->tooltip()->glyph(), U'\uE471');
    EXPECT_FALSE(card->toggle()->value());

    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    // The click only starts the write, so the stored text is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return stored(kTavriExpertActiveKey) == "true"; }));
    EXPECT_TRUE(controller.state());
    EXPECT_TRUE(card->toggle()->value());

    // A change made elsewhere reaches the switch.
    test::runTask(controller.toggle(false));
    EXPECT_FALSE(card->toggle()->value());
    // Enter switches it as Space does.
    card->toggle()->setFocus();
    QTest::keyClick(card->toggle(), Qt::Key_Return);
    // The state is expected right after the key, without waiting for the write.
    EXPECT_TRUE(controller.state());
    QTest::keyClick(card->toggle(), Qt::Key_Space);
    EXPECT_FALSE(controller.state());
    // Gives the writes started by the two keys time to end before the controller goes out of
    // scope.
    test::settle(std::chrono::milliseconds(50));
}

TEST_F(ExpertViewsTest, AFailedWriteFromTheSwitchIsLoggedAndTheModeStays) {
    // A file where the store's folder should be: every write fails.
    std::ofstream(dir_.path() / "taken") << "not a folder";
    PreferenceStore::resetInstance(dir_.path() / "taken" / "tavri" / "preferences.json");
    TavriExpertController controller(false);
    auto* card = new ExpertSettings(&controller, &scene.window);
    card->resize(400, card->sizeHint().height());
    scene.show();
    // Installed before the click, so that the failure cannot be logged unseen.
    test::LogCapture log;
    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    // The click returns no task to wait for; the log line is the sign that the write has failed.
    ASSERT_TRUE(test::waitUntil([&] { return !log.linesOf("Main").empty(); }));
    const std::string line = log.linesOf("Main").front();
    // Searching backwards from position 0 can only match at the start, so this checks the line's
    // prefix.
    EXPECT_EQ(line.rfind("SEVERE error ", 0), 0u) << line;
    EXPECT_NE(line.find("<ExpertSettings.toggle>"), std::string::npos) << line;
    // The new mode is kept although nothing was stored: the failed write does not turn the switch
    // back.
    EXPECT_TRUE(controller.state());
    EXPECT_TRUE(card->toggle()->value());
}

TEST_F(ExpertViewsTest, RendersTheChoiceAndTheSwitchCardForReview) {
    for (const bool dark : {false, true}) {
        for (const QSize size : {QSize(360, 640), QSize(1000, 700)}) {
            // A first run each time: a store of its own.
            PreferenceStore::resetInstance(
                dir_.path() /
                (std::string(dark ? "dark" : "light") + std::to_string(size.width())) /
                "preferences.json");
            test::ScreenScene themed(dark, size);
            // Expert mode goes with the dark theme, so the pictures show the switch card in both
            // positions.
            TavriExpertController controller(dark);
            auto* card = new ExpertSettings(&controller, &themed.window);
            card->setGeometry(16, 16, size.width() - 32, card->sizeHint().height());
            themed.show();
            QCoro::Task<void> modal = onShowSelectTavriModeModal(&themed.window, &controller);
            // openDialog() looks in the fixture's window; here the dialog opens in the themed one,
            // so its own host is asked.
            ASSERT_TRUE(test::waitUntil([&] {
                OverlayHost* host = OverlayHost::find(&themed.window);
                return host != nullptr && host->top() != nullptr;
            }));
            test::saveArtefact(test::renderWidget(&themed.window),
                               QStringLiteral("select_tavri_mode_%1_%2")
                                   .arg(dark ? "dark" : "light")
                                   .arg(size.width()));
            // The task waits for the dialog to close, so it has to be closed before the task is
            // run to its end.
            OverlayHost::find(&themed.window)->top()->close();
            test::runTask(std::move(modal));
        }
    }
}

}  // namespace
}  // namespace tavri
