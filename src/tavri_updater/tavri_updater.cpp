#include "tavri_updater/tavri_updater.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QCoroTimer>

#include "tavri_common/async/deadline.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/http_client.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/telemetry.h"
#include "tavri_common/version.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {

namespace fs = std::filesystem;

struct TavriUpdater::State {
    explicit State(TavriUpdaterOptions given)
        : options(withDefaults(std::move(given))),
          checker(CustomUpdateCheckerOptions{options.installedVersion, options.clock,
                                             runningAppcastSystem(), options.feedLimit}) {}

    static TavriUpdaterOptions withDefaults(TavriUpdaterOptions options) {
        if (options.installedVersion.empty())
            options.installedVersion = std::string(kProjectVersion);
        if (!options.exit)
            options.exit = [](int code) { QCoreApplication::exit(code); };
        return options;
    }

    TavriUpdaterOptions options;
    CustomUpdateChecker checker;
    ReplayStream<std::string> progress;
    ReplayStream<UpdateStatus> status;
    bool updating = false;
};

namespace {

constexpr std::string_view kTimedEventKey = "update_linux";

Logger& log() {
    return Logger::get(CustomUpdateChecker::kLoggerName);
}

void addStatus(TavriUpdater::State& state, std::string_view text, bool error = false) {
    state.status.add(UpdateStatus{std::string(text), error});
}

// The launch could not happen: the system has no handler, or refused to open the package.
class LaunchFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What earlier flows left: their folders, the packages they launched included, once the
// installer has long read them. Only folders of this user, never what a link points at.
void removeEarlierFolders(const fs::path& temporary) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporary, ignored)) {
        if (!entry.path().filename().string().starts_with(TavriUpdater::kFolderPrefix))
            continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        fs::remove_all(entry.path(), ignored);
    }
}

// A new folder for this user alone (0700), so that nobody can swap the package between its
// check and its launch.
fs::path makePrivateFolder(const fs::path& temporary) {
    std::string pattern =
        (temporary / (std::string(TavriUpdater::kFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw fs::filesystem_error("cannot create the update folder", temporary,
                                   std::error_code(errno, std::generic_category()));
    return pattern;
}

fs::path temporaryFolderOf(const TavriUpdaterOptions& options) {
    return options.temporaryFolder.empty() ? fs::temp_directory_path() : options.temporaryFolder;
}

// Progress texts come only from reports that know the body's size. The client ends every
// download with a (received, received) report; that one counts only when an earlier report
// knew the size, or a body of unknown size would jump to 100.0 at its end. A body whose size
// its header gave, but so fast that the client's throttle left no report before the last,
// still ends at 100.0.
struct ProgressTexts {
    bool sawTotal = false;

    void report(TavriUpdater::State& state, int64_t received, int64_t total) {
        if (total <= 0 || (received == total && !sawTotal))
            return;
        sawTotal = true;
        add(state, received, total);
    }

    void finish(TavriUpdater::State& state, const HttpResponse& response) {
        const auto length =
            number::parseInteger(response.headers.get("content-length").value_or(""));
        if (!sawTotal && length && *length > 0)
            add(state, *length, *length);
    }

    static void add(TavriUpdater::State& state, int64_t received, int64_t total) {
        std::string text = number::fixedText(
            static_cast<double>(received) / static_cast<double>(total) * 100.0, 1);
        if (state.progress.latest() == text)
            return;
        state.progress.add(text);
        addStatus(state, kUpdateStatusDownloading);
    }
};

// Runs `job` on a thread of its own while the loop goes on, and joins it; a frame destroyed
// mid-wait (the program ending) waits the job out in the thread's destructor.
QCoro::Task<void> offTheLoop(std::function<void()> job) {
    const Deadline<> done;
    std::jthread worker([job = std::move(job), done] {
        try {
            job();
            done.settle();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    co_await done.wait();
    worker.join();
}

QCoro::Task<void> download(std::shared_ptr<TavriUpdater::State> state, std::string url,
                           fs::path package, std::uint64_t limit) {
    const HttpClient client = configureHttpClient();
    HttpRequest request;
    request.url = std::move(url);
    request.httpsOnly = true;
    request.downloadPath = std::move(package);
    request.maxDownloadBytes = limit;
    request.connectTimeout = state->options.connectTimeout;
    request.receiveTimeout = state->options.silenceTimeout;
    // Its own token: the shared client would cut a tokenless request after 2 s.
    request.cancelToken = CancelToken::create();
    auto texts = std::make_shared<ProgressTexts>();
    request.onReceiveProgress = [state, texts](int64_t received, int64_t total) {
        texts->report(*state, received, total);
    };
    const HttpResponse response = co_await client.fetch(std::move(request));
    texts->finish(*state, response);
}

// Two passes of SHA-512 over the whole package: off the loop, which a large one would hold up.
QCoro::Task<void> verify(fs::path package, std::optional<UpdateOffer> offer) {
    const auto key = configuredUpdatePublicKey();
    if (!key)
        throw PackageSignatureError("no update public key is configured");
    log().fine("Checking the signature of " + package.filename().string());
    std::string signature = offer ? offer->item.edSignature : std::string();
    std::function<void()> check = [package = std::move(package), signature = std::move(signature),
                                   key = *key] { verifyPackageSignature(package, signature, key); };
    co_await offTheLoop(std::move(check));
}

QCoro::Task<PackageHandler> launch(std::shared_ptr<TavriUpdater::State> state, fs::path package) {
    const auto launcher = state->options.launcher;
    std::optional<PackageHandler> handler;
    if (launcher)
        handler = co_await launcher->handler(package);
    if (!handler)
        throw LaunchFailed("the system has no handler for Debian packages");
    try {
        launcher->open(package);
    } catch (const PackageLaunchError& error) {
        throw LaunchFailed(error.what());
    }
    co_return *handler;
}

void endFlow(TavriUpdater::State& state) {
    addStatus(state, kUpdateStatusCompleted);
    telemetryClient()->timedEventEnd(std::string(kTimedEventKey), "end_update_linux");
    state.updating = false;
}

void removeFolder(const std::optional<fs::path>& folder) {
    std::error_code ignored;
    if (folder)
        fs::remove_all(*folder, ignored);
}

QCoro::Task<void> runUpdateLinux(std::shared_ptr<TavriUpdater::State> state) {
    if (state->updating) {
        log().fine("Update already running - request ignored");
        co_return;
    }
    state->updating = true;
    const std::optional<UpdateOffer> offer = state->checker.offer();
    const std::string url = offer ? offer->item.url : std::string();
    telemetryClient()->timedEventStart(std::string(kTimedEventKey), "start_update_linux");
    std::optional<fs::path> folder;
    try {
        log().fine("Downloading update for Linux: " + redactedUrl(url));
        addStatus(*state, kUpdateStatusStarting);
        if (url.empty())
            throw std::runtime_error("no update is offered");
        const fs::path temporary = temporaryFolderOf(state->options);
        std::function<void()> clean = [temporary] { removeEarlierFolders(temporary); };
        co_await offTheLoop(std::move(clean));
        folder = makePrivateFolder(temporary);
        const fs::path package =
            *folder /
            ("TAVRI_" + number::integerText(state->options.clock->epochMillis()) + ".deb");
        const std::uint64_t limit = offer && offer->item.length
                                        ? static_cast<std::uint64_t>(*offer->item.length)
                                        : TavriUpdater::kPackageCeiling;
        co_await download(state, url, package, limit);
        co_await verify(package, offer);
        log().fine("Update downloaded for Linux ");
        addStatus(*state, kUpdateStatusDownloaded);
        const PackageHandler handler = co_await launch(state, package);
        if (!handler.installsPackages) {
            // The package stays for the application that has it open; the next flow removes it.
            log().warning("The package was handed to " + handler.desktopId +
                          ", which does not install packages: nothing was installed");
            addStatus(*state, updateErrorNotInstalled(handler.name), true);
            endFlow(*state);
            co_return;
        }
        log().fine("Update launched for Linux. Waited for user action.");
        addStatus(*state, kUpdateStatusLaunched);
    } catch (const LaunchFailed& error) {
        log().severe("Error code 4: Failed to launch update for Linux", error);
        addStatus(*state, kUpdateErrorLaunch, true);
        removeFolder(folder);
        endFlow(*state);
        co_return;
    } catch (const std::exception& error) {
        log().severe("Error code 5: Failed to download update for Linux", error);
        addStatus(*state, kUpdateErrorDownload, true);
        removeFolder(folder);
        endFlow(*state);
        co_return;
    } catch (...) {
        removeFolder(folder);
        endFlow(*state);
        throw;
    }
    // The package stays: the installer reads it after the program has gone.
    co_await QCoro::sleepFor(state->options.exitDelay);
    endFlow(*state);
    state->options.exit(0);
}

QCoro::Task<std::optional<int64_t>> lastCheckTime() {
    std::string key(TavriUpdater::kLastCheckKey);
    co_return co_await TavriStorageRepository().getValueByKey<int64_t>(std::move(key));
}

// A stored time in the future counts as not due: the clock was set back since.
QCoro::Task<bool> checkIsDue(std::shared_ptr<TavriUpdater::State> state) {
    const std::optional<int64_t> last = co_await lastCheckTime();
    co_return state->options.clock->epochMillis() - last.value_or(0) >=
        TavriUpdater::kCheckIntervalMs;
}

QCoro::Task<void> storeCheckTime(std::shared_ptr<TavriUpdater::State> state) {
    std::string key(TavriUpdater::kLastCheckKey);
    co_await TavriStorageRepository().addIntValueByKey(std::move(key),
                                                       state->options.clock->epochMillis());
}

struct InstanceOptions {
    TavriUpdaterOptions options;
    bool used = false;
};

InstanceOptions& instanceOptions() {
    static InstanceOptions pending;
    return pending;
}

}  // namespace

std::string updateErrorNotInstalled(std::string_view application) {
    return "O pacote da atualização foi aberto em " + std::string(application) +
           ", que não instala pacotes: a atualização não foi instalada.";
}

void TavriUpdater::setInstanceOptions(TavriUpdaterOptions options) {
    if (instanceOptions().used)
        throw std::logic_error("the updater's options come after its first use");
    instanceOptions().options = std::move(options);
}

TavriUpdater& TavriUpdater::instance() {
    // Never destroyed: a flow may still be under way while the process ends.
    static TavriUpdater* const updater = [] {
        instanceOptions().used = true;
        return new TavriUpdater(instanceOptions().options);
    }();
    return *updater;
}

TavriUpdater::TavriUpdater(TavriUpdaterOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

TavriUpdater::~TavriUpdater() = default;

ReplayStream<std::string> TavriUpdater::updateProgressStream() const {
    return state_->progress;
}

ReplayStream<UpdateStatus> TavriUpdater::updateStatusStream() const {
    return state_->status;
}

const CustomUpdateChecker& TavriUpdater::checker() const {
    return state_->checker;
}

QCoro::Task<bool> TavriUpdater::checkForUpdates() const {
    const auto state = state_;
    if (co_await checkIsDue(state)) {
        co_await storeCheckTime(state);
        co_return true;
    }
    log().fine("Update check skipped - not enough time passed");
    co_return false;
}

QCoro::Task<bool> TavriUpdater::shouldCheckUpdate() const {
    return checkIsDue(state_);
}

QCoro::Task<void> TavriUpdater::updateLastCheckTimestamp() const {
    return storeCheckTime(state_);
}

QCoro::Task<std::optional<int64_t>> TavriUpdater::getLastUpdate() const {
    return lastCheckTime();
}

bool TavriUpdater::updateAppByPlatform() {
    log().fine("[Linux]: calling for update .deb");
    telemetryClient()->span(std::string(kTimedEventKey), [state = state_] {
        detachTask(runUpdateLinux(state), "TavriUpdater.updateLinux");
    });
    return false;
}

QCoro::Task<void> TavriUpdater::updateLinux() {
    return runUpdateLinux(state_);
}

bool TavriUpdater::isUpdating() const {
    return state_->updating;
}

}  // namespace tavri
