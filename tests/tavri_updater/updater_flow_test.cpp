// The update flow against the update lab: download into a private folder, the signature
// check off the loop, the launch and the exit, a handler that installs nothing, and every way
// it can fail.
#include "tavri_updater/tavri_updater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QTimer>

#include "support/log_capture.h"
#include "support/sanitizers.h"
#include "support/update_lab_fixture.h"
#include "support/wait_until.h"
#include "tavri_common/build_defaults.h"
#include "tavri_common/logging.h"
#include "tavri_common/shutdown.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// lstat looks at the entry itself and not at a link's target. A path that cannot be read gives 0,
// which no expected mode equals, so a missing file fails the comparison.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Puts the error flag into the text, so that comparing one list checks the order, the wording and
// the kind of each event.
std::vector<std::string> textsOf(const std::vector<UpdateStatus>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events)
        texts.push_back((event.error ? "error " : "") + event.text);
    return texts;
}

// The ids of this process's threads.
std::set<std::string> threadsOfProcess() {
    std::set<std::string> ids;
    // Linux shows each thread of the process as an entry of this folder, named by its id.
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// True when every element of `part` is in `whole`. std::includes needs both ranges sorted, which
// std::set guarantees.
bool includes(const std::set<std::string>& whole, const std::set<std::string>& part) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// The lines of the updater's logger from INFO up.
std::vector<std::string> noticeLines(const test::LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& record : capture.recordsOf("TavriUpdater")) {
        // Levels compare by severity, so the FINE lines that trace the normal steps are left out
        // and only what a reader of the log should notice remains.
        if (record.level >= LogLevel::info)
            lines.push_back(std::string(logLevelName(record.level)) + " " + record.message);
    }
    return lines;
}

// Drives whole update flows and judges them by what they leave behind: the status events, the
// files opened by the fake launcher, the recorded exit codes, the folders in the temporary
// directory, the lab's request list and the log. Nothing is really installed and the process does
// not exit, so one test can run several flows.
class UpdaterFlowTest : public test::UpdateLabTest {
  protected:
    void SetUp() override {
        UpdateLabTest::SetUp();
        // The tests compare FINE lines and also use one of them as the signal that the signature
        // check begins, so this logger must let them through.
        Logger::get("TavriUpdater").setLevel(LogLevel::finest);
    }
    void TearDown() override {
        // The logger outlives the test; without this its level would carry over into the tests
        // that follow.
        Logger::get("TavriUpdater").setLevel(std::nullopt);
        UpdateLabTest::TearDown();
    }

    // One flow to its end, started as the prompt's button starts it. Only a fault keeps the end
    // from coming; under the thread checker every byte of a large package that the lab sends
    // and the client writes is checked on its way, which makes its download many times slower.
    static void runFlow(TavriUpdater& updater, const test::StatusRecorder& statuses) {
        // The feed is read first, because the flow downloads the offer that the checker holds.
        test::runTask(updater.checker().initialize());
        EXPECT_FALSE(updater.updateAppByPlatform());
        // The call above returns while the flow is still going, so its end is awaited through the
        // recorded statuses. A failed ASSERT leaves only this helper; the calling test goes on
        // with its own checks.
        ASSERT_TRUE(test::waitUntil([&] { return statuses.ended(); },
                                    test::kSanitized ? 90s : test::kWaitLimit));
    }

    // The feed offers a package of `size` bytes, which the lab sends `chunk` bytes at a time,
    // each after `pause`.
    lab::UpdatePackage offerPackage(std::size_t size, std::size_t chunk,
                                    std::chrono::milliseconds pause = 0ms) {
        lab::UpdatePackage package;
        package.bytes = packageBytes(size);
        package.chunkSize = chunk;
        package.chunkPause = pause;
        lab_->setPackage("tavri.deb", package);
        // One step above the 1.0.78 that the tested updater takes as installed, so the item counts
        // as an update.
        offer({{.version = "1.0.79", .package = "tavri.deb"}});
        // Returned so that a test can compare the bytes the launcher got with those the lab sent.
        return package;
    }

    // The private folders of packages in `folder` (links by that name left out).
    static std::vector<fs::path> updateFolders(const fs::path& folder) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // The link test is needed because is_directory follows links: a link to a folder would
            // otherwise count as one of the updater's own.
            if (!entry.is_symlink() && entry.is_directory() &&
                entry.path().filename().string().starts_with(TavriUpdater::kFolderPrefix))
                found.push_back(entry.path());
        }
        return found;
    }
};

TEST_F(UpdaterFlowTest, DownloadsIntoAPrivateFolderVerifiesLaunchesAndExits) {
    // 1000 bytes in pieces of 333 arrive as 333, 666, 999 and 1000, which gives the progress texts
    // 33.3, 66.6, 99.9 and 100.0 and four download statuses. The pause keeps pieces from arriving
    // together and merging into fewer steps.
    const lab::UpdatePackage package = offerPackage(1000, 333, 60ms);
    // What an earlier flow left goes; a link by such a name is not followed.
    fs::create_directory(temporary_ / "tavri-update-old");
    // A file inside makes the old folder non-empty, so the clean-up has to remove its contents as
    // well.
    std::ofstream(temporary_ / "tavri-update-old" / "TAVRI_1.deb") << "old";
    const test::TempDir elsewhere;
    std::ofstream(elsewhere / "keep") << "keep";
    fs::create_directory_symlink(elsewhere.path(), temporary_ / "tavri-update-link");

    // The package is named after the clock in milliseconds: 1'750'000'000'123'000 microseconds
    // become TAVRI_1750000000123.deb.
    FakeClock clock(1'750'000'000'123'000);
    std::vector<SteadyClock::time_point> exitTimes;
    TavriUpdaterOptions options = updaterOptions(clock);
    // Records the exit instead of ending the test process, and notes when it came so that the wait
    // after the launch can be measured.
    options.exit = [&](int code) {
        exits_.push_back(code);
        exitTimes.push_back(SteadyClock::now());
    };
    TavriUpdater updater(options);
    test::StatusRecorder statuses(updater);
    std::vector<std::string> progress;
    auto progressSubscription = updater.updateProgressStream().listen(
        [&](const std::string& text) { progress.push_back(text); });
    std::string statusAtLaunch;
    unsigned folderMode = 0, fileMode = 0;
    SteadyClock::time_point launchedAt;
    // These values are taken while the package is being opened, since only then do they show what
    // held at the launch; by the end of the flow further statuses have followed.
    launcher_->onOpen = [&](const fs::path& file) {
        statusAtLaunch = statuses.events.back().text;
        folderMode = modeOf(file.parent_path());
        fileMode = modeOf(file);
        launchedAt = SteadyClock::now();
    };
    const test::LogCapture capture;
    runFlow(updater, statuses);

    EXPECT_EQ(
        textsOf(statuses.events),
        (std::vector<std::string>{
            "Iniciando processo de atualização...", "Baixando atualização...",
            "Baixando atualização...", "Baixando atualização...", "Baixando atualização...",
            "Download concluído. Iniciando instalação...",
            "Instalação iniciada. O aplicativo será fechado.", "__update_status_completed__"}));
    EXPECT_EQ(progress, (std::vector<std::string>{"33.3", "66.6", "99.9", "100.0"}));
    ASSERT_EQ(launcher_->opened.size(), 1u);
    const fs::path launched = launcher_->opened.front();
    EXPECT_EQ(launched.filename(), "TAVRI_1750000000123.deb");
    EXPECT_EQ(launched.parent_path().parent_path(), temporary_.path());
    // Just the new folder is left: the old one was removed, and updateFolders does not count the
    // link.
    EXPECT_EQ(updateFolders(temporary_.path()), std::vector<fs::path>{launched.parent_path()});
    // Folder and file are open to their owner alone, so another user of the machine cannot read or
    // replace the package between the signature check and the launch.
    EXPECT_EQ(folderMode, 0700u);
    EXPECT_EQ(fileMode, 0600u);
    EXPECT_EQ(launcher_->openedBytes.front(), package.bytes);
    // Opened only once the signature held, and kept for the installer afterwards.
    EXPECT_EQ(statusAtLaunch, kUpdateStatusDownloaded);
    EXPECT_TRUE(fs::exists(launched));
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));
    ASSERT_EQ(exits_, std::vector<int>{0});
    // The wait is a coarse timer, which may end a little early.
    EXPECT_GE(exitTimes.front() - launchedAt, 150ms);
    // The span is opened before the start is reported and the end comes last.
    EXPECT_EQ(telemetry_->calls, (std::vector<std::string>{"span update_linux",
                                                           "start update_linux start_update_linux",
                                                           "end update_linux end_update_linux"}));
    // The order matters here: the signature is checked after the download line and before the
    // update is called downloaded or launched.
    EXPECT_EQ(capture.linesOf("TavriUpdater"),
              (std::vector<std::string>{
                  "FINE [Linux]: calling for update .deb",
                  "FINE Downloading update for Linux: " + lab_->packageUrl("tavri.deb"),
                  "FINE Checking the signature of TAVRI_1750000000123.deb",
                  "FINE Update downloaded for Linux ",
                  "FINE Update launched for Linux. Waited for user action."}));
}

// Each case spoils one thing in an otherwise good offer. Three of them must still succeed: no
// content length, a redirect that stays on https, and a feed item without a length. The others end
// in error 5 when the package could not be fetched or verified, or in error 4 when a verified
// package could not be opened.
TEST_F(UpdaterFlowTest, EveryFailureIsReportedAndNothingUnverifiedIsLaunched) {
    using Misbehaviour = lab::PackageMisbehaviour;
    const test::LogCapture quiet;
    const std::string error5(kUpdateErrorDownload), error4(kUpdateErrorLaunch);
    struct Case {
        const char* name;
        // Changes the package, the feed item or the launcher before they are put to use, so a case
        // needs to state only what differs from a normal update.
        std::function<void(lab::UpdatePackage&, lab::UpdateLabItem&, test::FakePackageLauncher&)>
            arrange;
        std::string error{};  // empty: none
        // Whether a progress text came; none where it depends on timing (a body cut short).
        std::optional<bool> progress = true;
        // A path the lab must never see.
        std::string forbidden{};
        // Leaves the updater with no launcher at all, unlike a launcher that has no handler or
        // refuses to open.
        bool withoutLauncher = false;
    } cases[] = {
        {"no content length", [](auto& package, auto&, auto&) { package.contentLength = false; },
         "", false},
        {"redirect within https",
         [](auto& package, auto&, auto&) { package.misbehaviour = Misbehaviour::redirectHttps; }},
        {"404", [](auto& package, auto&, auto&) { package.misbehaviour = Misbehaviour::notFound; },
         error5, false},
        {"http address",
         [this](auto&, auto& item, auto&) { item.url = lab_->plainPackageUrl("tavri.deb"); },
         error5, false, "/packages/tavri.deb"},
        {"redirect to http",
         [](auto& package, auto&, auto&) { package.misbehaviour = Misbehaviour::redirectHttp; },
         error5, false, "/redirected/packages/tavri.deb"},
        {"empty address", [](auto&, auto& item, auto&) { item.package.clear(); }, error5, false,
         "/packages/tavri.deb"},
        {"stall",
         [](auto& package, auto&, auto&) {
             package.misbehaviour = Misbehaviour::stall;
             package.cutAfter = 500;
         },
         error5, std::nullopt},
        {"early close",
         [](auto& package, auto&, auto&) {
             package.misbehaviour = Misbehaviour::earlyClose;
             package.cutAfter = 500;
         },
         error5, std::nullopt},
        {"wrong bytes",
         [](auto& package, auto&, auto&) { package.misbehaviour = Misbehaviour::wrongBytes; },
         error5, true},
        {"missing signature", [](auto&, auto& item, auto&) { item.signature = ""; }, error5, true},
        {"longer than its length", [](auto&, auto& item, auto&) { item.length = "1999"; }, error5,
         std::nullopt},
        {"no length", [](auto&, auto& item, auto&) { item.length = ""; }},
        {"cannot open", [](auto&, auto&, auto& launcher) { launcher.hasHandler = false; }, error4,
         true},
        {"open fails", [](auto&, auto&, auto& launcher) { launcher.refuses = true; }, error4, true},
        {"no launcher", [](auto&, auto&, auto&) {}, error4, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The package is 2000 bytes in two pieces. A cut after 500 therefore falls inside the
        // first piece, and a stated length of 1999 is a single byte too short.
        lab::UpdatePackage package;
        package.bytes = packageBytes(2000);
        package.chunkSize = 1000;
        lab::UpdateLabItem item{.version = "1.0.79", .package = "tavri.deb"};
        // A new launcher for each case, put in place before the options are built, so that opened
        // files and refusals do not carry over.
        launcher_ = std::make_shared<test::FakePackageLauncher>();
        exits_.clear();
        c.arrange(package, item, *launcher_);
        lab_->setPackage("tavri.deb", package);
        offer({item});
        // Earlier cases did request the package path, so their records must go before a forbidden
        // path is counted.
        lab_->clearRecords();
        // A folder of its own for each case, so that the count of update folders below is about
        // this flow alone.
        const test::TempDir temporary;
        FakeClock clock;
        TavriUpdaterOptions options = updaterOptions(clock);
        options.temporaryFolder = temporary.path();
        if (c.withoutLauncher)
            options.launcher = nullptr;
        TavriUpdater updater(options);
        test::StatusRecorder statuses(updater);
        bool progressed = false;
        auto progressSubscription =
            updater.updateProgressStream().listen([&](const std::string&) { progressed = true; });
        runFlow(updater, statuses);

        const bool failed = !c.error.empty();
        // A verified package that no installer took stays, and the error goes on to say how to
        // install it.
        const bool kept = !failed || c.error == error4;
        const auto& events = statuses.events;
        ASSERT_GE(events.size(), 2u);
        // The last event marks the end of the flow whether it failed or not, so the outcome is the
        // one before it.
        const UpdateStatus beforeEnd = events[events.size() - 2];
        EXPECT_EQ(beforeEnd.error, failed);
        // Error 4 is followed by a full stop and the hint on installing by hand, so only the
        // beginning of the text is compared.
        EXPECT_TRUE(beforeEnd.text.starts_with(failed
                                                   ? (c.error == error4 ? error4 + ". " : c.error)
                                                   : std::string(kUpdateStatusLaunched)))
            << beforeEnd.text;
        // A failure is reported exactly once, and a successful flow reports none.
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.error; }),
                  failed ? 1 : 0);
        EXPECT_EQ(launcher_->opened.size(), failed ? 0u : 1u);
        // The program ends only after a launch that worked; after a failure it keeps running.
        EXPECT_EQ(exits_, failed ? std::vector<int>{} : std::vector<int>{0});
        // A package that failed its download or its check takes its folder with it.
        EXPECT_EQ(updateFolders(temporary.path()).size(), kept ? 1u : 0u);
        if (c.progress) {
            EXPECT_EQ(progressed, *c.progress);
        }
        if (!c.forbidden.empty()) {
            // Zero requests shows that the address was refused before any connection, not merely
            // that the download failed afterwards.
            EXPECT_EQ(lab_->requestCount(c.forbidden), 0);
        }
        if (!failed) {
            EXPECT_EQ(launcher_->openedBytes.front(), package.bytes);
        }
    }
}

// Checking 64 MiB takes long enough to be noticed. If it ran on the loop, the loop could handle no
// event until it was done.
TEST_F(UpdaterFlowTest, TheSignatureCheckOfALargePackageLeavesTheLoopTurning) {
    offerPackage(64 * 1024 * 1024, 1024 * 1024);
    FakeClock clock;
    TavriUpdaterOptions options = updaterOptions(clock);
    // Allows long gaps in the data, so that a slow machine does not turn this large download into
    // a stall.
    options.silenceTimeout = 10s;
    TavriUpdater updater(options);
    test::StatusRecorder statuses(updater);
    // The turns of the loop from the check's first line to the line after it.
    int turns = 0;
    std::optional<int> checkStarted, checkEnded;
    QTimer probe;
    // A timer with interval 0 fires on each turn of the loop, so `turns` stands still exactly
    // while something blocks the loop.
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++turns; });
    probe.start();
    // The two log lines enclose the check, and the difference between the counts noted at them is
    // the number of turns made meanwhile.
    const auto listener = Logger::addListener([&](const LogRecord& record) {
        if (record.message.starts_with("Checking the signature of "))
            checkStarted = turns;
        else if (record.message == "Update downloaded for Linux ")
            checkEnded = turns;
    });
    runFlow(updater, statuses);
    // The listener holds references to locals of this test, so it must be gone before they are.
    Logger::removeListener(listener);
    // Without both marks the subtraction below would read an empty optional.
    ASSERT_TRUE(checkStarted && checkEnded);
    EXPECT_GT(*checkEnded - *checkStarted, 0);
    EXPECT_EQ(launcher_->opened.size(), 1u);
    EXPECT_EQ(exits_, std::vector<int>{0});
}

// Opening the package is not enough to call it installed. With no handler, with one known not to
// install packages, or with one whose entry cannot be read, the verified file stays, the user is
// told the command for it, and the program does not exit.
TEST_F(UpdaterFlowTest, AVerifiedPackageNoInstallerTookStaysWithHowToInstallItByHand) {
    lab_->setPackage("tavri.deb", lab::UpdatePackage{packageBytes(1000)});
    offer({{.version = "1.0.79", .package = "tavri.deb"}});
    // A folder a shell word cannot hold as it stands.
    const fs::path temporary = temporary_ / "com espaço";
    fs::create_directory(temporary);
    using Installs = PackageHandler::Installs;
    struct Case {
        const char* name;
        // Empty means that the launcher finds no application for the package.
        std::optional<PackageHandler> handler;
        // Before the hint.
        std::string error;
        // The only line from INFO up that the flow may write.
        std::string notice;
    } cases[] = {
        {"no installer", std::nullopt, "Erro ao iniciar a atualização. Error code 4. ",
         "SEVERE Error code 4: Failed to launch update for Linux"},
        {"an archive viewer",
         PackageHandler{"org.gnome.FileRoller.desktop", "Gerenciador de compactação", Installs::no},
         "O pacote da atualização foi aberto em Gerenciador de compactação, que não instala "
         "pacotes: a atualização não foi instalada. ",
         "WARNING The package was handed to org.gnome.FileRoller.desktop, which does not install "
         "packages: nothing was installed"},
        {"an entry that cannot be read", PackageHandler{"ark.desktop", "ark", Installs::unknown},
         "O pacote da atualização foi aberto em ark, que talvez não o instale. ",
         "WARNING The package was handed to ark.desktop, whose desktop entry could not be read: "
         "it may not install packages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_ = std::make_shared<test::FakePackageLauncher>();
        launcher_->hasHandler = c.handler.has_value();
        if (c.handler)
            launcher_->desktopHandler = *c.handler;
        exits_.clear();
        FakeClock clock(1'750'000'000'000'000);
        TavriUpdaterOptions options = updaterOptions(clock);
        options.temporaryFolder = temporary;
        TavriUpdater updater(options);
        test::StatusRecorder statuses(updater);
        const test::LogCapture capture;
        runFlow(updater, statuses);
        // Past the delay after which an installer's launch ends the program.
        test::settle(options.exitDelay * 2);

        const auto folders = updateFolders(temporary);
        ASSERT_EQ(folders.size(), 1u);
        const fs::path package = folders.front() / "TAVRI_1750000000000.deb";
        const std::string shown = package.string();
        const std::string quoted = "'" + shown + "'";
        auto texts = textsOf(statuses.events);
        ASSERT_GE(texts.size(), 3u);
        // Only the last three events are compared, as the number of download statuses before them
        // depends on how the data arrived. The ASSERT above keeps the iterator arithmetic in
        // range.
        texts.erase(texts.begin(), texts.end() - 3);
        EXPECT_EQ(texts, (std::vector<std::string>{
                             "Download concluído. Iniciando instalação...",
                             "error " + c.error + "O pacote verificado está em " + shown +
                                 ": sudo apt install " + quoted + " o instala.",
                             "__update_status_completed__"}));
        EXPECT_TRUE(exits_.empty());
        // The flow has ended although the program stays open, so another update can be started.
        EXPECT_FALSE(updater.isUpdating());
        EXPECT_EQ(launcher_->opened.size(), c.handler ? 1u : 0u);
        // The bytes that were verified, for the user or the application that has them open.
        std::ifstream in(package, std::ios::binary);
        // Read back from the disk, because the message sends the user to this very file.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), packageBytes(1000));
        EXPECT_EQ(noticeLines(capture), std::vector<std::string>{c.notice});
        EXPECT_EQ(telemetry_->calls.back(), "end update_linux end_update_linux");
        // The cases share one temporary folder, so each removes its package before the next one
        // counts folders.
        fs::remove_all(folders.front());
    }
}

// Two updaters in one process act as two instances sharing a temporary folder. The second one
// starts, and cleans up, while the first is still writing its package.
TEST_F(UpdaterFlowTest, AnotherInstancesDownloadUnderWaySurvivesThisOnesCleanUp) {
    // Four pieces with 100 ms each keep the first download going for about 400 ms, long enough for
    // the second flow to begin during it.
    const lab::UpdatePackage package = offerPackage(4000, 1000, 100ms);
    // Left by a flow whose process has gone: nothing holds it.
    fs::create_directory(temporary_ / "tavri-update-gone");
    FakeClock clock;
    TavriUpdaterOptions options = updaterOptions(clock);
    options.silenceTimeout = 5s;
    TavriUpdater first(options), second(options);
    test::StatusRecorder firstStatuses(first), secondStatuses(second);
    test::runTask(first.checker().initialize());
    test::runTask(second.checker().initialize());
    first.updateAppByPlatform();
    // Starting the second flow any earlier could let it clean up before there is a download to
    // spare.
    ASSERT_TRUE(test::waitUntil([&] {
        return !firstStatuses.events.empty() &&
               firstStatuses.events.back().text == kUpdateStatusDownloading;
    }));
    // Package names come from the clock's milliseconds, so one millisecond more gives the second
    // package another name.
    clock.advanceMillis(1);
    // Runs the second flow to its end; the first goes on meanwhile on the same loop.
    test::runTask(second.updateLinux());
    ASSERT_TRUE(test::waitUntil([&] { return firstStatuses.ended(); }));

    for (const auto* statuses : {&firstStatuses, &secondStatuses}) {
        ASSERT_GE(statuses->events.size(), 2u);
        // Both flows reached the launch, so neither lost its file to the other.
        EXPECT_EQ(statuses->events[statuses->events.size() - 2].text, kUpdateStatusLaunched);
    }
    ASSERT_EQ(launcher_->openedBytes.size(), 2u);
    EXPECT_EQ(launcher_->openedBytes[0], package.bytes);
    EXPECT_EQ(launcher_->openedBytes[1], package.bytes);
    EXPECT_FALSE(fs::exists(temporary_ / "tavri-update-gone"));
    // One folder for each of the two flows; the abandoned one is gone.
    EXPECT_EQ(updateFolders(temporary_.path()).size(), 2u);
}

// An exit in the middle of the check must stop the worker thread within its bound, remove the
// package and end the flow quietly: no error, no "downloaded" status and no launch.
TEST_F(UpdaterFlowTest, AnExitDuringTheSignatureCheckEndsItsThreadAndOpensNothing) {
    // Large enough that the check is still running when the exit comes.
    offerPackage(8 * 1024 * 1024, 1024 * 1024);
    FakeClock clock;
    ShutdownRegistry registry;
    bool exitAsked = false;
    TavriUpdaterOptions options = updaterOptions(clock);
    options.silenceTimeout = 10s;
    options.shutdownRegistry = &registry;
    options.exitRequested = [&] { return exitAsked; };
    TavriUpdater updater(options);
    test::StatusRecorder statuses(updater);
    // The exit comes right as the check starts, as the program's exit runs its steps.
    std::set<std::string> threadsBeforeCheck;
    // Stays empty if the exit steps never ran, which would otherwise look like a stop that failed.
    std::optional<bool> stoppedInTime;
    const auto listener = Logger::addListener([&](const LogRecord& record) {
        if (!record.message.starts_with("Checking the signature of "))
            return;
        // The threads present as the check is announced, for comparison with those left after the
        // stop.
        threadsBeforeCheck = threadsOfProcess();
        exitAsked = true;
        // Put off to the next turn of the loop, because this code runs inside the updater's own
        // log call: the flow first has to return from it and get its check going before the exit
        // steps run.
        QTimer::singleShot(0, [&] {
            stoppedInTime = registry.run(TavriUpdater::kThreadsExitBound * 2);
            // Every thread alive now must have been there before. Threads that ended in the
            // meantime do no harm, which is why the sets are not compared for equality.
            EXPECT_TRUE(includes(threadsBeforeCheck, threadsOfProcess()));
        });
    });
    const test::LogCapture capture;
    // Even a stopped flow sends its final event, so waiting for the end works here too.
    runFlow(updater, statuses);
    Logger::removeListener(listener);

    ASSERT_TRUE(stoppedInTime.has_value());
    EXPECT_TRUE(*stoppedInTime);
    EXPECT_TRUE(launcher_->opened.empty());
    EXPECT_TRUE(exits_.empty());
    EXPECT_TRUE(updateFolders(temporary_.path()).empty());
    EXPECT_EQ(std::count_if(statuses.events.begin(), statuses.events.end(),
                            [](auto& e) { return e.error || e.text == kUpdateStatusDownloaded; }),
              0);
    const auto lines = capture.linesOf("TavriUpdater");
    EXPECT_EQ(lines.back(), "FINE The program is ending: the update stops");
}

TEST_F(UpdaterFlowTest, ASecondFlowWhileOneRunsIsIgnoredAndALaterOneRunsAgain) {
    // Two pieces with a pause of 100 ms keep the first flow busy while the second request is made.
    offerPackage(2000, 1000, 100ms);
    FakeClock clock;
    TavriUpdater updater(updaterOptions(clock));
    test::StatusRecorder statuses(updater);
    const test::LogCapture capture;
    test::runTask(updater.checker().initialize());
    updater.updateAppByPlatform();
    // The flag is set by the time the call returns, so a second press straight after the first
    // already finds it.
    EXPECT_TRUE(updater.isUpdating());
    updater.updateAppByPlatform();
    ASSERT_TRUE(test::waitUntil([&] { return statuses.ended(); }, 10s));
    // Gives a second flow that was started by mistake the time to show itself in the counts below.
    test::settle(300ms);
    EXPECT_EQ(launcher_->opened.size(), 1u);
    EXPECT_EQ(lab_->requestCount("/packages/tavri.deb"), 1);
    const auto lines = capture.linesOf("TavriUpdater");
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "FINE Update already running - request ignored"), 1);

    // The streams go on: a listener that comes later first hears the latest event.
    statuses.events.clear();
    // A later time gives the second package a name of its own.
    clock.advanceMillis(5);
    test::runTask(updater.updateLinux());
    EXPECT_EQ(launcher_->opened.size(), 2u);
    // The recorded exits do not end the process, so both flows add theirs. The second is there as
    // soon as its task is done, so the task ends no earlier than the exit.
    EXPECT_EQ(exits_, (std::vector<int>{0, 0}));
    EXPECT_EQ(statuses.events.front().text, kUpdateStatusStarting);
    test::StatusRecorder late(updater);
    // A late listener gets just the latest event, here the end of the second flow, and not the
    // whole history.
    EXPECT_EQ(late.events, std::vector<UpdateStatus>{{std::string(kUpdateStatusCompleted)}});
    // The second flow removed the first one's folder.
    EXPECT_EQ(updateFolders(temporary_.path()).size(), 1u);
}

TEST_F(UpdaterFlowTest, WithoutAUsableKeyNoFeedIsReadNoPromptShowsAndNothingIsDownloaded) {
    // With a key built in, an empty setting would not leave the updater without one, and the cases
    // below would not apply.
    if (!kBuildUpdatePublicKey.empty())
        GTEST_SKIP() << "this build has an update key of its own";
    // A good package and a matching offer are in place, so it is the missing key alone that keeps
    // them from being requested.
    lab_->setPackage("tavri.deb", lab::UpdatePackage{packageBytes(100)});
    offer({{.version = "1.0.79", .package = "tavri.deb"}});
    const std::string off =
        "INFO Updates are off until TAVRI_UPDATE_PUBLIC_KEY names the maker's public key: no "
        "update feed is read";
    // Valid base64, but of 16 bytes where an Ed25519 public key has 32: the text decodes and is
    // turned down for its length.
    const std::string shortKey = QByteArray(16, 'k').toBase64().toStdString();
    struct Case {
        std::string key;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {off}},
        {shortKey,
         {"WARNING TAVRI_UPDATE_PUBLIC_KEY is not the base64 of a 32-byte Ed25519 public key; it "
          "is ignored",
          off}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        useSettings(c.key);
        lab_->clearRecords();
        // Begins before the updater is made, so that lines written while it is being set up are
        // caught as well.
        const test::LogCapture capture;
        FakeClock clock;
        TavriUpdater updater(updaterOptions(clock));
        test::StatusRecorder statuses(updater);
        test::runTask(updater.checker().initialize());
        EXPECT_FALSE(test::runTask(updater.checker().shouldDisplayUpgrade()));
        // The long press on the version starts the flow by hand.
        test::runTask(updater.updateLinux());
        // No download status appears between the start and the error: the flow gives up before it
        // tries to fetch anything.
        EXPECT_EQ(textsOf(statuses.events),
                  (std::vector<std::string>{"Iniciando processo de atualização...",
                                            "error Erro ao baixar atualização. Error code 5",
                                            "__update_status_completed__"}));
        EXPECT_TRUE(lab_->requests().empty());
        EXPECT_TRUE(updateFolders(temporary_.path()).empty());
        EXPECT_TRUE(launcher_->opened.empty());
        // The lines about the key come first and only once, although the checker, the prompt and
        // the flow each run without a key; the flow then adds its own error.
        std::vector<std::string> expected = c.lines;
        expected.push_back("SEVERE Error code 5: Failed to download update for Linux");
        EXPECT_EQ(noticeLines(capture), expected);
    }
}

}  // namespace
}  // namespace tavri
