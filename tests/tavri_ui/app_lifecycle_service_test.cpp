/*
 * Drives resumes through an AppLifecycleSource and watches when the service opens the splash. The
 * service asks the updater for the time of the last check, which is kept in the preference store,
 * and a fake clock lets whole days pass without waiting. The steps build on one another: each
 * resume starts from the time an earlier one stored.
 */
#include "tavri_ui/app_lifecycle_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gui_support.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/clock.h"
#include "tavri_core/preference_store.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kHourMicros = 3'600'000'000;

// Keeps the pushed names and ignores other navigation, so a push is the one effect the test can
// see.
struct RecordingNavigator : AppNavigator {
    void go(const std::string&) override {}
    void goNamed(const std::string&) override {}
    void pushNamed(const std::string& name, std::optional<std::any>) override {
        pushed.push_back(name);
    }
    void pop() override {}
    bool canPop() const override { return false; }
    std::string location() const override { return "/"; }
    std::vector<std::string> pushed;
};

TEST(AppLifecycleService, AResumeOpensTheSplashOnlyWhenADailyCheckIsDueAndNotTheFirst) {
    test::ensureGuiApplication();
    test::TempDir dir;
    PreferenceStore::resetInstance(dir / "preferences.json");
    FakeClock clock;
    TavriUpdaterOptions options;
    options.clock = &clock;
    TavriUpdater updater(options);
    AppLifecycleSource source;
    AppLifecycleService service(&source, &updater);
    RecordingNavigator navigator;
    const auto lastCheck = [&] { return test::runTask(updater.getLastUpdate()); };
    // The signals go out back to back, before the event loop turns; settling afterwards gives the
    // asynchronous check time to finish.
    const auto resume = [&](int times = 1) {
        for (int i = 0; i < times; ++i)
            emit source.resumed();
        test::settle(150ms);
    };

    resume();
    EXPECT_EQ(lastCheck(), std::nullopt) << "before initialize";
    service.initialize(&navigator);

    resume();
    EXPECT_EQ(lastCheck(), clock.epochMillis()) << "the first resume ever stores the time";
    EXPECT_TRUE(navigator.pushed.empty());

    clock.advanceMicros(23 * kHourMicros);
    resume();
    EXPECT_TRUE(navigator.pushed.empty()) << "within 24 hours";

    // 23 + 1 hours is exactly 24 since the first resume, so the limit itself counts as due. It
    // also shows that the resume at 23 hours did not move the stored time.
    clock.advanceMicros(1 * kHourMicros);
    resume();
    EXPECT_EQ(navigator.pushed, std::vector<std::string>{"Splash"}) << "after 24 hours";
    EXPECT_EQ(lastCheck(), clock.epochMillis());

    clock.advanceMicros(25 * kHourMicros);
    resume(2);
    EXPECT_EQ(navigator.pushed, (std::vector<std::string>{"Splash", "Splash"}))
        << "two quick resumes open it once";

    service.dispose();
    // Another 25 hours would make a check due again, so the unchanged count comes from dispose and
    // not from the clock.
    clock.advanceMicros(25 * kHourMicros);
    resume();
    EXPECT_EQ(navigator.pushed.size(), 2u) << "after dispose";
    PreferenceStore::resetInstance(dir / "closed.json");
}

}  // namespace
}  // namespace tavri
