// When the updater checks and prompts: the daily check, the feed read once per process, the
// prompt's stored state, and the mobile stores' critical versions.
#include "tavri_updater/custom_update_checker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/update_lab_fixture.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

using test::runTask;

// Each test sets up a feed in the update lab, builds an updater over a fake clock, runs its tasks
// to their end, and then looks at the answer and at what was stored. The clock never has to run in
// real time, so a limit can be tested to the millisecond.
class UpdateChecksTest : public test::UpdateLabTest {
  protected:
    template <typename T>
    static std::optional<T> stored(const std::string& key) {
        // A new repository object for each read, so the value comes from the preference store and
        // not from anything the checker keeps in memory.
        return runTask(TavriStorageRepository().getValueByKey<T>(key));
    }
};

// A day is 86'400'000 ms and the limit is inclusive: after a check stored at 1000, the time
// 86'401'000 is due and 86'400'999 is not.
TEST_F(UpdateChecksTest, TheDailyCheckIsDueAfterTwentyFourHoursAndOnlyThenStored) {
    struct Case {
        std::optional<int64_t> stored;
        int64_t now;
        bool due;
    } cases[] = {
        {1000, 86'401'000, true},
        {1000, 86'400'999, false},
        {std::nullopt, 1'800'000'000'000, true},
        // A stored time in the future: the clock was set back.
        {90'000'000, 86'401'000, false},
    };
    int file = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        // Each case gets its own preference file; otherwise the time a due case stores would be
        // the last check of the next one.
        PreferenceStore::resetInstance(dir_ / ("case" + std::to_string(++file)) / "prefs.json");
        if (c.stored) {
            runTask(TavriStorageRepository().addIntValueByKey("last_update_check_timestamp",
                                                              *c.stored));
        }
        // The clock counts in microseconds and the cases in milliseconds, hence the factor of
        // 1000.
        FakeClock clock(c.now * 1000);
        TavriUpdater updater(updaterOptions(clock));
        // Asking must not store anything: if this call wrote the time, checkForUpdates right after
        // it would no longer be due.
        EXPECT_EQ(runTask(updater.shouldCheckUpdate()), c.due);
        EXPECT_EQ(runTask(updater.checkForUpdates()), c.due);
        // A check that was not due leaves the old time in place, so the 24 hours run from the last
        // real check.
        EXPECT_EQ(runTask(updater.getLastUpdate()),
                  c.due ? std::optional<int64_t>(c.now) : c.stored);
    }
}

TEST_F(UpdateChecksTest, TheFeedIsReadOnceAndEveryCallerJoinsThatRead) {
    offer({{.version = "1.1.0", .package = "tavri.deb"}});
    // The answer is held back so that the second caller comes while the first read is still open.
    lab_->setAppcastDelay(std::chrono::milliseconds(150));
    FakeClock clock;
    TavriUpdater updater(updaterOptions(clock));
    const CustomUpdateChecker& checker = updater.checker();
    auto first = checker.initialize();
    auto second = checker.shouldDisplayUpgrade();
    runTask(std::move(first));
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_TRUE(runTask(checker.shouldDisplayUpgrade()));
    // Three callers, two before the answer and one after it, but a single request.
    EXPECT_EQ(lab_->requestCount(feedPath()), 1);
    ASSERT_TRUE(checker.offer());
    EXPECT_EQ(checker.offer()->item.version, "1.1.0");
    EXPECT_EQ(checker.offer()->item.url, lab_->packageUrl("tavri.deb"));

    EXPECT_EQ(checker.languageCode(), "pt");
    EXPECT_EQ(checker.countryCode(), "BR");
    EXPECT_EQ(checker.appcastUrls().at(UpdatePlatform::linuxDesktop),
              lab_->baseUrl() + "medidores/tavri/linux/appcast.xml");
    EXPECT_EQ(checker.appcastUrls().size(), 5u);
    EXPECT_EQ(checker.messages().title, "Atualize agora");
}

// There is no waiting time between prompts: a difference of 0 ms is due again. Only a clock behind
// the stored prompt holds the next one back, and a critical offer is shown even then.
TEST_F(UpdateChecksTest, EachPromptIsStoredAndDueAgainUnlessTheClockWentBack) {
    struct Case {
        bool critical;
        // The clock against the last prompt's time; none: no prompt before.
        std::optional<int64_t> sinceLastPrompt;
        bool due;
    } cases[] = {
        {false, std::nullopt, true},
        {false, 0, true},
        {false, -1, false},
        {true, -1, true},
    };
    // Nothing in the loop clears the stored prompt, so the case without an earlier prompt has to
    // stay first.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.critical << " " << c.sinceLastPrompt.value_or(99));
        offer({{.version = "1.1.0", .package = "tavri.deb", .critical = c.critical}});
        FakeClock clock(1'800'000'000'000'000);
        const TavriUpdater updater(updaterOptions(clock));
        const CustomUpdateChecker& checker = updater.checker();
        runTask(checker.initialize());
        if (c.sinceLastPrompt) {
            const test::LogCapture capture;
            runTask(checker.promptShown());
            EXPECT_EQ(capture.linesOf("TavriUpdater"),
                      std::vector<std::string>{"INFO Uma nova versão do TAVRI disponível! A versão "
                                               "1.1.0 ja esta disponível, o usuário tem a 1.0.78"});
            EXPECT_EQ(stored<int64_t>("update_prompt_last_time"), clock.epochMillis());
            EXPECT_EQ(stored<std::string>("update_prompt_last_version"), "1.1.0");
            // Moves the clock after the prompt was stored; -1 puts it one millisecond before that
            // time.
            clock.advanceMillis(*c.sinceLastPrompt);
        }
        EXPECT_EQ(runTask(checker.shouldDisplayUpgrade()), c.due);
    }
}

TEST_F(UpdateChecksTest, AFeedThatCannotBeReadOffersNothing) {
    struct Case {
        const char* name;
        // Runs after the case's own SetUp and reads lab_ only then, so it arranges the lab that
        // the case uses.
        std::function<void()> arrange;
    } cases[] = {
        {"not a feed", [this] { lab_->setAppcastText(feedPath(), "<html>maintenance</html>"); }},
        {"no feed (404)", [] {}},
        {"only newer for other systems",
         [this] { offer({{.version = "2.0", .package = "tavri.deb", .os = "windows"}}); }},
        {"over plain http",
         [this] {
             offer({{.version = "1.1.0", .package = "tavri.deb"}});
             useSettings(keys_->publicKeyBase64, lab_->plainBaseUrl());
         }},
    };
    // The plain http case must stay last: the request check after the loop is meant for it, and
    // the other cases do ask the lab for a feed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh fixture. The calls stay paired, since the framework's own
        // TearDown closes the last SetUp.
        TearDown();
        SetUp();
        c.arrange();
        FakeClock clock;
        const TavriUpdater updater(updaterOptions(clock));
        EXPECT_FALSE(runTask(updater.checker().shouldDisplayUpgrade()));
        EXPECT_FALSE(updater.checker().offer());
    }
    // Nothing was fetched over plain http.
    EXPECT_TRUE(lab_->requests().empty());
}

// The installed version carries a build suffix, yet "1.0.78" does not count as newer than it. "2"
// does, although it has fewer parts, and text that is no version marks nothing.
TEST(EnrichAppStore, TheStoresAnswerIsMarkedCriticalOnlyByANewerCriticalVersion) {
    const StoreVersionInfo answer{"1.1.0", "https://store.example.test/tavri", false};
    struct Case {
        std::optional<std::string> critical;
        bool marked;
    } cases[] = {
        {std::nullopt, false}, {"1.0.78", false}, {"1.0.79", true}, {"abc", false}, {"2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.critical.value_or("none"));
        StoreVersionInfo expected = answer;
        // Only this flag may differ; the store's version and address must pass through unchanged.
        expected.criticalUpdate = c.marked;
        EXPECT_EQ(enrichAppStoreWithAppCastVersionInfo(answer, c.critical, "1.0.78-ab5e871"),
                  expected);
    }
}

// In the iOS feed 1.0.90 wins over the newer 1.1.0, which is not critical, and over 3.0, which is
// critical but meant for another system.
TEST_F(UpdateChecksTest, TheStoresReadTheirOwnFeedsForTheNewestCriticalVersion) {
    lab_->setAppcast(lab::appcastPathOf("ios"),
                     {{.version = "1.0.90", .os = "ios", .critical = true},
                      {.version = "1.1.0", .os = "ios"},
                      {.version = "3.0", .os = "android", .critical = true}});
    const EnrichAppStore appStore("1.0.78");
    EXPECT_EQ(appStore.appcastUrl(), lab_->baseUrl() + "medidores/tavri/ios/appcast.xml");
    EXPECT_EQ(runTask(appStore.getAppCastBestCriticalVersion()), "1.0.90");

    const EnrichPlayStore playStore("1.0.78");
    EXPECT_EQ(playStore.appcastUrl(), lab_->baseUrl() + "medidores/tavri/android/appcast.xml");
    // The lab has no Android feed here. That gives no version and one warning carrying the error,
    // instead of an exception to the caller.
    const test::LogCapture capture;
    EXPECT_EQ(runTask(playStore.getAppCastBestCriticalVersion()), std::nullopt);
    const auto warnings = capture.recordsOf("EnrichAppStore");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().level, LogLevel::warning);
    EXPECT_EQ(warnings.front().message, "Failed to fetch AppCast data");
    EXPECT_TRUE(warnings.front().error);
}

}  // namespace
}  // namespace tavri
