/*
 * Checks how the theme mode is read from the preference store and how a holder turns it into a
 * brightness. The fixture points the process-wide PreferenceStore at a file in a temporary
 * directory, and store() writes to whichever instance is current. One test reads through the
 * static readStoredMode(), the other drives a live holder with a fake desktop scheme. Store calls
 * are waited for with runTask, so a write has finished before the next read.
 */
#include "common_ui/state/theme_mode_holder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "tavri_core/core_test_support.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {
namespace {

class FakeColorScheme final : public SystemColorScheme {
  public:
    std::optional<Brightness> brightness() const override { return said; }
    // The value is set before the signal goes out, because a slot that asks brightness() must
    // already get the new one.
    void say(std::optional<Brightness> brightness) {
        said = brightness;
        emit changed();
    }
    std::optional<Brightness> said;
};

class ThemeModeHolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(dir_ / "tavri" / "preferences.json");
    }
    // dir_ still exists here and goes with the fixture, so the singleton is moved off this test's
    // file first.
    void TearDown() override { PreferenceStore::resetInstance(dir_ / "closed.json"); }

    void store(Json value) {
        test::runTask(PreferenceStore::instance()->set(kThemeModeKey, std::move(value)));
    }

    test::TempDir dir_;
};

TEST_F(ThemeModeHolderTest, StartUpReadsTheStoredModeAndFallsBackToLight) {
    struct Case {
        const char* what;
        std::optional<Json> stored;
        // Empty when nothing is stored, which the caller can tell apart from light; the fallback
        // to light is for values that cannot be used.
        std::optional<ThemeMode> expected;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, false},
        {"light", Json("light"), ThemeMode::light, false},
        {"dark", Json("dark"), ThemeMode::dark, false},
        {"system", Json("system"), ThemeMode::system, false},
        {"garbage", Json("Dark"), ThemeMode::light, true},
        {"not a text", Json(2), ThemeMode::light, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, otherwise it would find the value of the case before
        // it.
        PreferenceStore::resetInstance(dir_ / c.what / "preferences.json");
        if (c.stored)
            store(*c.stored);
        // Opened after store(), so only what the read itself logs is counted.
        test::LogCapture capture;
        EXPECT_EQ(test::runTask(ThemeModeHolder::readStoredMode()), c.expected);
        EXPECT_EQ(capture.recordsOf("ThemeModeHolder").size(), c.warns ? 1u : 0u);
    }

    PreferenceStore::resetInstance(dir_ / "tavri" / "preferences.json");
    store(Json("dark"));
    // A new instance on the same file has to read it again, and that read meets the injected EIO:
    // the result is light although "dark" was written.
    PreferenceStore::resetInstance(dir_ / "tavri" / "preferences.json");
    test::FailingPreferenceReads failing(test::FailingPreferenceReads::At::read, EIO);
    test::LogCapture capture;
    EXPECT_EQ(test::runTask(ThemeModeHolder::readStoredMode()), ThemeMode::light);
    ASSERT_EQ(capture.recordsOf("ThemeModeHolder").size(), 1u);
    EXPECT_EQ(capture.recordsOf("ThemeModeHolder")[0].level, LogLevel::warning);
}

TEST_F(ThemeModeHolderTest, SystemModeFollowsTheDesktopAndAChosenModeDoesNot) {
    FakeColorScheme desktop;
    // Set directly, without the signal, since no holder is listening yet.
    desktop.said = Brightness::dark;
    ThemeModeHolder holder(std::nullopt, &desktop);
    std::vector<Brightness> announced;
    QObject::connect(&holder, &ThemeModeHolder::brightnessChanged,
                     [&](Brightness brightness) { announced.push_back(brightness); });

    EXPECT_EQ(holder.mode(), ThemeMode::system);
    EXPECT_EQ(holder.brightness(), Brightness::dark);
    EXPECT_EQ(holder.theme(), darkTheme());
    desktop.say(Brightness::light);
    // Repeating the same brightness announces nothing: dark to light gives one entry for two
    // calls.
    desktop.say(Brightness::light);
    EXPECT_EQ(announced, std::vector<Brightness>{Brightness::light});

    test::runTask(holder.setMode(ThemeMode::dark));
    // With a chosen mode the desktop's light is ignored, so the last entry stays the dark
    // announced by setMode.
    desktop.say(Brightness::light);
    EXPECT_EQ(holder.brightness(), Brightness::dark);
    EXPECT_EQ(announced, (std::vector<Brightness>{Brightness::light, Brightness::dark}));
    EXPECT_EQ(test::runTask(TavriStorageRepository{}.getValueByKey<std::string>(kThemeModeKey)),
              "dark");

    // A desktop without a preference leaves the palette to decide; the test palette is light.
    test::runTask(holder.setMode(ThemeMode::system));
    desktop.say(std::nullopt);
    EXPECT_EQ(holder.brightness(), Brightness::light);
    EXPECT_EQ(test::runTask(ThemeModeHolder::readStoredMode()), ThemeMode::system);
}

}  // namespace
}  // namespace tavri
