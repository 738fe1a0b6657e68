// The developer menu with a scripted controller and a scheduler whose time the test moves:
// field validation, a chain with its pauses and progress, a failing start, an empty chain,
// leaving mid-pause, an exit mid-chain, and erasing the identity. Every test lets its chain end.
#include "common_ui/developer/developer_menu.h"

#include "common_ui/servers/peer_selection.h"
#include "common_ui/settings/id_medidor.h"
#include "support/fake_connectivity.h"
#include "support/fake_measurement_controller.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/screen_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_core/location_service.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/dials/circular_progress.h"
#include "tavri_expert_mode/network_connection_type_service.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_ui_base/provided.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Grants everything at once; counts the asks (each begins with whether the service is on) and
// the requests.
class GrantingLocation final : public LocationPlatform {
  public:
    int asks = 0;
    int requests = 0;
    QCoro::Task<bool> isLocationServiceEnabled() override {
        ++asks;
        co_return true;
    }
    QCoro::Task<LocationPermission> checkPermission() override {
        co_return LocationPermission::whileInUse;
    }
    QCoro::Task<LocationPermission> requestPermission() override {
        ++requests;
        co_return LocationPermission::whileInUse;
    }
    QCoro::Task<bool> openAppSettings() override { co_return true; }
    QCoro::Task<Position> getCurrentPosition(std::chrono::milliseconds) override {
        co_return Position{};
    }
};

// The run, which ends when the gate opens; counts the runs ended.
QCoro::Task<void> awaitGate(AsyncResult<bool> gate, int* ended) {
    // Holds the run open until the test sets the gate. The count goes up only after that, just
    // before the task ends.
    co_await gate;
    ++*ended;
}

QCoro::Task<void> failStart() {
    throw std::runtime_error("the run could not start");
    // Never reached, but it makes the function a coroutine: the exception is then kept in the task
    // and surfaces where the task is awaited, not out of the call itself.
    co_return;
}

QCoro::Task<void> succeed() {
    co_return;
}

// The strings are taken by value so that the coroutine has its own copies while it is suspended.
// The flag belongs to the caller and must outlive the task.
QCoro::Task<void> store(std::string id, std::string token, bool* done) {
    co_await TavriStorageRepository{}.addStringValueByKey("agentId", id);
    co_await TavriStorageRepository{}.addStringValueByKey("agentToken", token);
    *done = true;
}

struct StoredIdentity {
    std::optional<std::string> id;
    std::optional<std::string> token;
    // Set last, so a true value means both keys have been looked up; an empty optional alone could
    // also mean "not read yet".
    bool read = false;
};

// Shares ownership of the result, so a read that ends after its caller stopped waiting still
// writes into live memory.
QCoro::Task<void> readIdentity(std::shared_ptr<StoredIdentity> into) {
    into->id = co_await TavriStorageRepository{}.getValueByKey<std::string>("agentId");
    into->token = co_await TavriStorageRepository{}.getValueByKey<std::string>("agentToken");
    into->read = true;
}

// Reads the two keys until neither is stored, or the limit passes.
bool identityErased() {
    // The click on the erase button gives no task to await, so the store is polled. Each round
    // reads into a fresh object, which keeps a late answer of an earlier round out of this one.
    return test::waitUntil([] {
        auto identity = std::make_shared<StoredIdentity>();
        auto task = readIdentity(identity);
        if (!test::waitUntil([&] { return identity->read; }))
            return false;
        return !identity->id && !identity->token;
    });
}

// Drives the page through its real fields and button, while the test decides when things end: a
// run ends by its gate, a pause by the scene's scheduler. The sequence is openPage, fill, start,
// then endRun for each run and advance for each pause.
class DeveloperMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PreferenceStore::resetInstance(folder_ / "preferences.json");
        arrange(controller_);
        scene_.show();
    }
    void TearDown() override { PreferenceStore::resetInstance(); }

    // A server chosen; each run ends when the test opens its gate.
    void arrange(test::FakeMeasurementController& controller) {
        MeasurementControllerState state(MeasurementStateKind::measurementInitial);
        state.selectedLocalityV4 = std::make_shared<MeasurementPeer>(
            "ipv4.rj.test", "Rio de Janeiro", PeersGroups::ixPeers, IpFamily::ipv4, 0, 10.0, Json(),
            PeerServices{});
        controller.setState(state);
        // Each start appends a gate, so gates_.back() is the run in progress. The gate goes to the
        // coroutine by value, and growth of the vector does not disturb a run that still waits.
        // Tests that need other runs replace this callback.
        controller.onStartMeasure = [this](test::FakeMeasurementController&) {
            gates_.emplace_back();
            return awaitGate(gates_.back(), &runsEnded_);
        };
    }

    // Without an argument the page gets the fixture's controller. The window is its parent and
    // deletes it in the end; a test may delete it sooner.
    DeveloperMenu* openPage(InterfaceMeasurementController* controller = nullptr) {
        DeveloperMenuOptions options;
        options.controller = controller ? controller : &controller_;
        options.location = &location_;
        options.connectionTypes = &connectionTypes_;
        auto* page = new DeveloperMenu([] {}, options, &scene_.window);
        page->resize(scene_.window.size());
        page->show();
        QApplication::processEvents();
        return page;
    }

    void fill(DeveloperMenu* page, const QString& count, const QString& interval) {
        page->countField()->setText(count);
        page->intervalField()->setText(interval);
    }

    void start(DeveloperMenu* page) {
        QTest::mouseClick(page->startButton(), Qt::LeftButton);
        QApplication::processEvents();
    }

    // Ends the run in progress and lets the chain go on: the chain resumes as the run's task
    // ends, and is at its next wait when the count moves.
    void endRun() {
        ASSERT_FALSE(gates_.empty());
        // Read before the gate is set, since setting it may already resume the run and raise the
        // count.
        const int ended = runsEnded_;
        gates_.back().set(true);
        ASSERT_TRUE(test::waitUntil([&] { return runsEnded_ > ended; }));
    }

    // The chain has ended, whatever made it end.
    void awaitChainEnd(int chains = 1) {
        // Compares with the total number of notifications recorded, not with an increase, so a
        // test that runs several chains has to clear the calls or pass the total. It looks at
        // controller_ alone.
        ASSERT_TRUE(
            test::waitUntil([&] { return controller_.count("notifyUiCompleted") == chains; }));
    }

    int starts() const { return controller_.count("startMeasure"); }

    test::TempDir folder_;
    test::ScreenScene scene_;
    test::FakeMeasurementController controller_;
    // Must stand before location_, whose initialiser uses it: members are initialised in the order
    // they are declared.
    std::shared_ptr<GrantingLocation> platform_ = std::make_shared<GrantingLocation>();
    LocationService location_{platform_};
    NetworkConnectionTypeService connectionTypes_{
        std::make_shared<test::FakeConnectivityProvider>()};
    std::vector<AsyncResult<bool>> gates_;
    int runsEnded_ = 0;
};

// All cases share one page, so each also shows that the errors of the case before it do not linger
// where they no longer apply.
TEST_F(DeveloperMenuTest, FieldsThatAreNoWholeNumbersStartNothing) {
    auto* page = openPage();
    const QString notANumber = QString::fromUtf8(DeveloperMenu::kNotANumber);
    const QString negative = QString::fromUtf8(DeveloperMenu::kNegativeInterval);
    // A field with nullopt must show no error at all, not merely a different one.
    struct Case {
        const char* count;
        const char* interval;
        std::optional<QString> countError;
        std::optional<QString> intervalError;
    };
    // Twenty nines are more than a 64-bit integer holds. The last interval is 2147484 s =
    // 2,147,484,000 ms, just above the 2,147,483,647 of a signed 32-bit number; one second less
    // would still fit.
    const Case cases[] = {
        {"abc", "5", notANumber, std::nullopt},
        {"", "5", notANumber, std::nullopt},
        {"99999999999999999999", "5", notANumber, std::nullopt},
        {"2", "-1", std::nullopt, negative},
        // The interval's error stays while the count is wrong.
        {"x", "-1", notANumber, negative},
        {"2", "abc", std::nullopt, notANumber},
        {"2", "99999999999999999999", std::nullopt, notANumber},
        // Beyond a timer's range of about 24 days.
        {"2", "2147484", std::nullopt, notANumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.count) + " / " + c.interval);
        fill(page, c.count, c.interval);
        start(page);
        EXPECT_EQ(page->countError(), c.countError);
        EXPECT_EQ(page->intervalError(), c.intervalError);
        EXPECT_FALSE(page->isRunning());
    }
    EXPECT_EQ(starts(), 0);
    test::saveArtefact(test::renderWidget(&scene_.window), "developer_menu_errors");

    // An empty interval is a pause of 0 s: valid, and the errors go.
    fill(page, "1", "");
    start(page);
    EXPECT_EQ(page->countError(), std::nullopt);
    EXPECT_EQ(page->intervalError(), std::nullopt);
    EXPECT_EQ(starts(), 1);
    // With a count of 1 no pause follows, so the end of this run is the end of the chain.
    endRun();
    EXPECT_FALSE(page->isRunning());
}

// Two pauses lie between three runs. Each second of a pause is checked before time moves on, so
// the text, the ring and the number of starts are all pinned to the same instant.
TEST_F(DeveloperMenuTest, ThreeRunsWithTwoPausesCountingDownAndNoPauseAfterTheLast) {
    auto* page = openPage();
    fill(page, "3", "5");
    start(page);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(page->progressText(), QString::fromUtf8("Testando! Medição 1 de 3..."));
    EXPECT_FALSE(page->eraseCardShown());
    // Compares the whole list of calls: the lock was taken once and nothing else was asked of it
    // so far.
    EXPECT_EQ(scene_.wakeLock.calls, std::vector{test::FakeScreenWakeLock::Call::enable});
    // A second start while the chain runs does nothing.
    start(page);
    EXPECT_EQ(starts(), 1);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        endRun();
        // The ring fills as the seconds fall: 5 left shows 0.0, 3 left shows 0.4 and 1 left shows
        // 0.8. The fifth advance ends the pause and starts the next run, so the loop never sees 0
        // left.
        for (int left = 5; left >= 1; --left) {
            EXPECT_EQ(page->waitText(),
                      QString::fromUtf8("Aguardando para iniciar o próximo teste. %1 s restantes.")
                          .arg(left));
            EXPECT_EQ(page->progressText(), "");
            EXPECT_DOUBLE_EQ(*page->waitIndicator()->value(), (5 - left) / 5.0);
            if (run == 1 && left == 3)
                test::saveArtefact(test::renderWidget(&scene_.window), "developer_menu_waiting");
            scene_.scheduler.advance(1s);
        }
        // After the first pause two runs have started, after the second three.
        EXPECT_EQ(starts(), run + 1);
        EXPECT_EQ(page->waitText(), "");
    }
    EXPECT_EQ(page->progressText(), QString::fromUtf8("Testando! Medição 3 de 3..."));
    // No time passes after this, so a pause behind the last run would leave the page still running
    // below.
    endRun();
    EXPECT_EQ(page->waitText(), "");
    EXPECT_FALSE(page->isRunning());
    EXPECT_TRUE(page->eraseCardShown());
    EXPECT_EQ(starts(), 3);
    EXPECT_EQ(controller_.count("notifyUiCompleted"), 1);
    EXPECT_FALSE(scene_.wakeLock.held());
}

TEST_F(DeveloperMenuTest, AFailingStartIsLoggedShownAndTheChainGoesOn) {
    test::LogCapture log;
    int calls = 0;
    // Replaces the gated runs of arrange(): the first start fails and the second ends at once. No
    // gate exists here, which is why the test waits for isRunning() and not with endRun().
    controller_.onStartMeasure = [&](test::FakeMeasurementController&) {
        return ++calls == 1 ? failStart() : succeed();
    };
    auto* page = openPage();
    fill(page, "2", "");
    start(page);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isRunning(); }));
    EXPECT_EQ(starts(), 2);
    // The message is still there after the second run went well.
    EXPECT_EQ(page->errorsText(), QString::fromUtf8(DeveloperMenu::kErrorsSeen));
    // Just one record for two runs: the failure is logged once and the good run adds none.
    const auto lines = log.recordsOf("DeveloperMenu");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::severe);
    EXPECT_EQ(lines[0].message, "Caught error in chained test session");
    EXPECT_EQ(lines[0].error, std::optional<std::string>("the run could not start"));
    EXPECT_EQ(controller_.count("notifyUiCompleted"), 1);
}

// Zero is a valid count, unlike an empty field. The chain has no run to wait for, so everything
// can be checked right after the click, with no wait.
TEST_F(DeveloperMenuTest, ACountOfZeroNotifiesAtOnce) {
    auto* page = openPage();
    fill(page, "0", "");
    start(page);
    EXPECT_EQ(starts(), 0);
    EXPECT_FALSE(page->isRunning());
    EXPECT_EQ(controller_.count("notifyUiCompleted"), 1);
    EXPECT_FALSE(scene_.wakeLock.held());
}

TEST_F(DeveloperMenuTest, LeavingDuringAPauseEndsTheChainWithoutAnotherRun) {
    auto* page = openPage();
    fill(page, "3", "5");
    start(page);
    endRun();
    // Makes sure the chain really is in its pause; otherwise the deletion would test another
    // moment.
    ASSERT_FALSE(page->waitText().isEmpty());
    delete page;
    // The chain outlives its page long enough to notify the controller, which still exists here.
    awaitChainEnd();
    EXPECT_FALSE(scene_.wakeLock.held());
    EXPECT_EQ(scene_.scheduler.activeTimers(), 0);
    // Twice the pause: if the wait had survived the page, the second run would start now.
    scene_.scheduler.advance(10s);
    EXPECT_EQ(starts(), 1);
}

TEST_F(DeveloperMenuTest, AnExitBegunDuringARunOrAPauseStartsNoFurtherRun) {
    struct Case {
        const char* interval;
        bool duringPause;
    } cases[] = {{"", false}, {"5", true}};
    // An empty interval covers the exit while a run is open, an interval of 5 s the exit while the
    // chain waits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        // awaitChainEnd() expects a total of one notification, and starts() counts from here as
        // well, so each case has to begin from zero.
        controller_.clearCalls();
        const test::ExitRecorder exits(&scene_.window);
        auto* page = openPage();
        fill(page, "3", c.interval);
        start(page);
        if (c.duringPause)
            endRun();
        requestAppExit(0);
        // The chain goes on only when what it waits for ends: the pause by the passing of its 5 s,
        // the run by its gate. Both lead to the point where another run would begin, with two of
        // the three still to go.
        if (c.duringPause)
            scene_.scheduler.advance(5s);
        else
            endRun();
        awaitChainEnd();
        EXPECT_EQ(starts(), 1);
        EXPECT_FALSE(page->isRunning());
        EXPECT_EQ(page->waitText(), "");
        EXPECT_EQ(controller_.count("notifyUiCompleted"), 1);
        EXPECT_FALSE(scene_.wakeLock.held());
        delete page;
    }
}

// The orderly exit of a window closed mid-pause: the views go, the controller right after them,
// and only then does the chain resume (run under the address sanitizer).
TEST_F(DeveloperMenuTest, TheWindowClosedDuringAPauseLeavesTheGoneControllerAlone) {
    const test::ExitRecorder exits(&scene_.window);
    // Held apart from the fixture's controller so that it can be destroyed in the middle of the
    // test, while the scene and its scheduler live on.
    auto controller = std::make_unique<test::FakeMeasurementController>();
    arrange(*controller);
    auto* page = openPage(controller.get());
    fill(page, "3", "5");
    start(page);
    endRun();
    ASSERT_FALSE(page->waitText().isEmpty());
    requestAppExit(0);
    // The database closes while the loop turns.
    test::settle(20ms);
    // The page goes first because it was given a plain pointer to the controller.
    delete page;
    controller.reset();
    // The release of the wake lock is the sign that the chain has ended. awaitChainEnd() cannot
    // serve, as it counts on the fixture's controller, which takes no part here.
    EXPECT_TRUE(test::waitUntil([&] { return !scene_.wakeLock.held(); }));
    EXPECT_EQ(scene_.scheduler.activeTimers(), 0);
}

TEST_F(DeveloperMenuTest, ErasingRemovesBothKeysWhileTheShownIdStays) {
    bool stored = false;
    auto storing = store("agent-7", "token-7", &stored);
    ASSERT_TRUE(test::waitUntil([&] { return stored; }));

    auto* page = openPage();
    // The id is read from the store asynchronously, so it has to be on the page before the erase;
    // otherwise the last check would have nothing to compare.
    ASSERT_TRUE(test::waitUntil([&] { return page->idMedidor()->isRead(); }));
    EXPECT_EQ(page->idMedidor()->meterId(), "agent-7");
    QTest::mouseClick(page->eraseButton(), Qt::LeftButton);
    EXPECT_TRUE(identityErased());
    EXPECT_EQ(page->idMedidor()->meterId(), "agent-7");
}

// Only the controller's state changes here; no run is started, and the line follows each
// setState() at once.
TEST_F(DeveloperMenuTest, TheStatusLineNamesTheRunsStatusAndDirection) {
    auto* page = openPage();
    EXPECT_EQ(page->statusText(), "");
    MeasurementControllerState running(
        MeasurementStateKind::measurementControllerBandwidthInProgress);
    running.selectedLocalityV4 = controller_.state().selectedLocalityV4;
    running.status = MeasurementStatus::inProgress;
    running.direction = Direction::upload;
    controller_.setState(running);
    EXPECT_EQ(page->statusText(), "MeasurementStatus.inProgress - Direction.upload");
    // A status without a direction shows the word "null", not an empty text.
    running.direction.reset();
    controller_.setState(running);
    EXPECT_EQ(page->statusText(), "MeasurementStatus.inProgress - null");
}

TEST_F(DeveloperMenuTest, TheServerCardShowsTheChoiceAndOpensTheListOnlyWhileIdle) {
    int lists = 0;
    DeveloperMenuOptions options;
    options.controller = &controller_;
    options.location = &location_;
    options.connectionTypes = &connectionTypes_;
    // Stands in for the real list and counts how often one is made, so that a refused opening
    // shows as an unchanged count.
    options.serverList = [&](InterfaceMeasurementController* controller, bool) {
        EXPECT_EQ(controller, &controller_);
        ++lists;
        return new QWidget;
    };
    // Built by hand because openPage() sets no server list.
    auto* page = new DeveloperMenu([] {}, options, &scene_.window);
    page->resize(scene_.window.size());
    page->show();
    QApplication::processEvents();

    // The automatic choice while loading, never the loading form; the card's width on desktop,
    // and a height that shows the description whole where it takes two lines.
    MeasurementControllerState state = controller_.state();
    state.isLoadingServiceList = true;
    controller_.setState(state);
    // The expected text comes from the same function the selection uses, so a change of wording
    // there does not break this test.
    EXPECT_EQ(page->serverCard()->description(),
              PeerSelection::descriptionText(true, false, state.selectedLocalityV4));
    EXPECT_EQ(page->serverCard()->width(), DeveloperMenu::kServerCardWidth);
    EXPECT_GE(page->serverCard()->height(), DeveloperMenu::kServerCardHeight);
    EXPECT_EQ(test::clippedTexts(page->serverCard()), std::vector<std::string>{});
    test::saveArtefact(test::renderWidget(page->serverCard()), "developer_menu_server_card");
    EXPECT_TRUE(page->serverCard()->enabled());

    // A chosen IPv6 server is named; during a run the list does not open.
    state.isLoadingServiceList = false;
    state.peerManuallySelected = true;
    state.selectedLocalityV6 =
        std::make_shared<MeasurementPeer>("ipv6.sp.test", "São Paulo", PeersGroups::ixPeers,
                                          IpFamily::ipv6, 0, 10.0, Json(), PeerServices{});
    controller_.setState(state);
    // The IPv4 choice is still set in this state, yet the card describes the IPv6 server.
    EXPECT_EQ(page->serverCard()->description(),
              PeerSelection::descriptionText(false, false, state.selectedLocalityV6));
    MeasurementControllerState running(MeasurementStateKind::measurementControllerPerformingSetup);
    running.selectedLocalityV4 = state.selectedLocalityV4;
    controller_.setState(running);
    EXPECT_FALSE(page->serverCard()->enabled());
    // Calls the card directly, past its disabled look: the refusal must come from openList()
    // itself, with the factory untouched.
    EXPECT_EQ(page->serverCard()->openList(), nullptr);
    EXPECT_EQ(lists, 0);
    controller_.setState(state);
    ASSERT_NE(page->serverCard()->openList(), nullptr);
    EXPECT_EQ(lists, 1);

    // On a mobile width the card spans the page.
    scene_.resize(QSize(400, 800));
    page->resize(400, 800);
    QApplication::processEvents();
    EXPECT_GT(page->serverCard()->width(), DeveloperMenu::kServerCardWidth);
    // Exactly the base height here, where the desktop card above is allowed to be taller.
    EXPECT_EQ(page->serverCard()->height(), DeveloperMenu::kServerCardHeight);
    test::saveArtefact(test::renderWidget(&scene_.window), "developer_menu_mobile");
}

// The mark that the request was made is kept by the class and not by a page, so it outlasts the
// first page. The counts of one need a process in which no page was opened before this test.
TEST_F(DeveloperMenuTest, TheLocationIsAskedForOncePerProcess) {
    delete openPage();
    EXPECT_TRUE(DeveloperMenu::locationRequested());
    // The page is already gone; the request it began still has to arrive.
    EXPECT_TRUE(test::waitUntil([&] { return platform_->requests == 1; }));
    // An ask begins inside the page's constructor, so the count is final once the page is up.
    openPage();
    EXPECT_EQ(platform_->asks, 1);
    EXPECT_EQ(platform_->requests, 1);
}

}  // namespace
}  // namespace tavri
