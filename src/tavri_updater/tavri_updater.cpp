#include "tavri_updater/tavri_updater.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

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

namespace {

// The flows' work off the loop: the clean-up of earlier folders and the signature check, each on
// a thread of its own. The program's exit waits for them within its bound; once it has begun, no
// new one starts.
class OffLoopThreads {
  public:
    // The job's number, or none once the exit has begun.
    std::optional<std::uint64_t> start(std::function<void()> job) {
        const std::lock_guard lock(mutex_);
        if (stopped_)
            return std::nullopt;
        const std::uint64_t id = next_++;
        threads_.emplace(id, ServiceThread(std::move(job)));
        return id;
    }

    // After the job has settled: its thread only has its own end left.
    void join(std::uint64_t id) {
        ServiceThread thread;
        {
            const std::lock_guard lock(mutex_);
            const auto found = threads_.find(id);
            if (found == threads_.end())
                return;
            thread = std::move(found->second);
            threads_.erase(found);
        }
        thread.joinWithin(TavriUpdater::kThreadsExitBound);
    }

    // Waits at most `limit` for all of them; true when every one ended.
    bool stop(std::chrono::milliseconds limit) {
        std::map<std::uint64_t, ServiceThread> running;
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
            running.swap(threads_);
        }
        const auto end = std::chrono::steady_clock::now() + limit;
        bool ended = true;
        for (auto& [id, thread] : running) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            ended = thread.joinWithin(std::max(left, std::chrono::milliseconds(0))) && ended;
        }
        return ended;
    }

  private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, ServiceThread> threads_;
};

// A package folder this process holds: a lock on it tells the clean-up of every instance of
// this user that the folder is in use, for as long as the process lives or lets it go.
class HeldFolder {
  public:
    HeldFolder(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    HeldFolder(HeldFolder&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
    HeldFolder& operator=(HeldFolder&& other) noexcept {
        if (this != &other) {
            release();
            path_ = std::move(other.path_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~HeldFolder() { release(); }

    const fs::path& path() const { return path_; }

  private:
    void release() {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

    fs::path path_;
    int fd_;
};

std::atomic<std::uint64_t> updaterCount{0};

}  // namespace

struct TavriUpdater::State {
    explicit State(TavriUpdaterOptions given)
        : options(withDefaults(std::move(given))),
          checker(CustomUpdateCheckerOptions{options.installedVersion, options.clock,
                                             runningAppcastSystem(), options.feedLimit}) {
        const bool registered = options.shutdownRegistry->add(
            "updater threads " + number::integerText(updaterCount++), ShutdownLayer::platform,
            kThreadsExitBound,
            [threads = threads](std::chrono::milliseconds limit) { return threads->stop(limit); });
        // Made after the exit began: nothing of it may start.
        if (!registered)
            threads->stop(std::chrono::milliseconds(0));
    }

    static TavriUpdaterOptions withDefaults(TavriUpdaterOptions options) {
        if (options.installedVersion.empty())
            options.installedVersion = std::string(kProjectVersion);
        if (!options.exit)
            options.exit = [](int code) { QCoreApplication::exit(code); };
        if (!options.exitRequested)
            options.exitRequested = [] { return false; };
        if (!options.shutdownRegistry)
            options.shutdownRegistry = &ShutdownRegistry::process();
        return options;
    }

    bool exiting() const { return options.exitRequested() || options.shutdownRegistry->started(); }

    TavriUpdaterOptions options;
    CustomUpdateChecker checker;
    ReplayStream<std::string> progress;
    ReplayStream<UpdateStatus> status;
    bool updating = false;
    const std::shared_ptr<OffLoopThreads> threads = std::make_shared<OffLoopThreads>();
    // The folders of this process's flows, kept until the next flow or the process's end.
    std::vector<HeldFolder> held;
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

// The program is on its way out: the flow stops where it is.
class ExitUnderWay : public std::runtime_error {
  public:
    ExitUnderWay() : std::runtime_error("the program is ending") {}
};

void stopIfExiting(const TavriUpdater::State& state) {
    if (state.exiting())
        throw ExitUnderWay();
}

// What earlier flows left: their folders, the packages they launched included, once the
// installer has long read them. Only folders of this user, never what a link points at, and
// never one that a live process holds: another instance may be downloading into it.
void removeEarlierFolders(const fs::path& temporary) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporary, ignored)) {
        if (!entry.path().filename().string().starts_with(TavriUpdater::kFolderPrefix))
            continue;
        const int fd =
            ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            fs::remove_all(entry.path(), ignored);
        ::close(fd);
    }
}

// A new folder for this user alone (0700), so that nobody can swap the package between its
// check and its launch. It is made under a name the clean-up passes by, locked, and only then
// given its own name, so no other instance's clean-up can take it before it is held.
HeldFolder makePrivateFolder(const fs::path& temporary) {
    const std::string prefix(TavriUpdater::kFolderPrefix);
    for (int attempt = 0;; ++attempt) {
        std::string staging = (temporary / ("." + prefix + "XXXXXX")).string();
        if (::mkdtemp(staging.data()) == nullptr)
            throw fs::filesystem_error("cannot create the update folder", temporary,
                                       std::error_code(errno, std::generic_category()));
        const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            const std::error_code error(errno, std::generic_category());
            if (fd >= 0)
                ::close(fd);
            ::rmdir(staging.c_str());
            throw fs::filesystem_error("cannot hold the update folder", staging, error);
        }
        HeldFolder held(temporary / (prefix + staging.substr(staging.size() - 6)), fd);
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, held.path().c_str(),
                        RENAME_NOREPLACE) == 0)
            return held;
        const std::error_code error(errno, std::generic_category());
        ::rmdir(staging.c_str());
        if (error != std::errc::file_exists || attempt == 8)
            throw fs::filesystem_error("cannot name the update folder", held.path(), error);
    }
}

fs::path temporaryFolderOf(const TavriUpdaterOptions& options) {
    return options.temporaryFolder.empty() ? fs::temp_directory_path() : options.temporaryFolder;
}

// A path as one word of a shell command.
std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._+-").find(c) != std::string_view::npos;
    });
    if (plain)
        return text;
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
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

// Runs `job` on a thread of its own while the loop goes on, and joins it. A frame destroyed
// mid-wait leaves the thread to the exit, which waits for it within its bound.
QCoro::Task<void> offTheLoop(std::shared_ptr<OffLoopThreads> threads, std::function<void()> job) {
    const Deadline<> done;
    const std::optional<std::uint64_t> id = threads->start([job = std::move(job), done] {
        try {
            job();
            done.settle();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    if (!id)
        throw ExitUnderWay();
    std::exception_ptr failure;
    try {
        co_await done.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    threads->join(*id);
    if (failure)
        std::rethrow_exception(failure);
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
QCoro::Task<void> verify(std::shared_ptr<TavriUpdater::State> state, fs::path package,
                         std::optional<UpdateOffer> offer) {
    const auto key = configuredUpdatePublicKey();
    if (!key)
        throw PackageSignatureError("no update public key is configured");
    log().fine("Checking the signature of " + package.filename().string());
    std::string signature = offer ? offer->item.edSignature : std::string();
    std::function<void()> check = [package = std::move(package), signature = std::move(signature),
                                   key = *key] { verifyPackageSignature(package, signature, key); };
    co_await offTheLoop(state->threads, std::move(check));
}

// Asks for the handler and opens the package in it, unless the program began to end meanwhile.
QCoro::Task<PackageHandler> launch(std::shared_ptr<TavriUpdater::State> state, fs::path package) {
    const auto launcher = state->options.launcher;
    std::optional<PackageHandler> handler;
    if (launcher)
        handler = co_await launcher->handler(package);
    stopIfExiting(*state);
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

void removeFolder(TavriUpdater::State& state, const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::erase_if(state.held, [&](const HeldFolder& held) { return held.path() == folder; });
}

// The package was verified but may not be installed: it stays, held by this process, and the
// error says how to install it by hand.
void reportKeptPackage(TavriUpdater::State& state, const std::string& error,
                       const std::string& warning) {
    log().warning(warning);
    addStatus(state, error, true);
    endFlow(state);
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
    fs::path package;
    try {
        log().fine("Downloading update for Linux: " + redactedUrl(url));
        addStatus(*state, kUpdateStatusStarting);
        if (url.empty())
            throw std::runtime_error("no update is offered");
        const fs::path temporary = temporaryFolderOf(state->options);
        // This process's earlier folders go too.
        state->held.clear();
        std::function<void()> clean = [temporary] { removeEarlierFolders(temporary); };
        co_await offTheLoop(state->threads, std::move(clean));
        stopIfExiting(*state);
        folder = state->held.emplace_back(makePrivateFolder(temporary)).path();
        package = *folder /
                  ("TAVRI_" + number::integerText(state->options.clock->epochMillis()) + ".deb");
        const std::uint64_t limit = offer && offer->item.length
                                        ? static_cast<std::uint64_t>(*offer->item.length)
                                        : TavriUpdater::kPackageCeiling;
        co_await download(state, url, package, limit);
        stopIfExiting(*state);
        co_await verify(state, package, offer);
        stopIfExiting(*state);
        log().fine("Update downloaded for Linux ");
        addStatus(*state, kUpdateStatusDownloaded);
        const PackageHandler handler = co_await launch(state, package);
        if (handler.installsPackages == PackageHandler::Installs::no) {
            // The package stays for the application that has it open; the next flow removes it.
            reportKeptPackage(*state, updateErrorNotInstalled(handler.name, package),
                              "The package was handed to " + handler.desktopId +
                                  ", which does not install packages: nothing was installed");
            co_return;
        }
        if (handler.installsPackages == PackageHandler::Installs::unknown) {
            reportKeptPackage(*state, updateErrorOpenedIn(handler.name, package),
                              "The package was handed to " + handler.desktopId +
                                  ", whose desktop entry could not be read: it may not install "
                                  "packages");
            co_return;
        }
        log().fine("Update launched for Linux. Waited for user action.");
        addStatus(*state, kUpdateStatusLaunched);
    } catch (const LaunchFailed& error) {
        // Only a verified package gets this far: it stays for the user to install.
        log().severe("Error code 4: Failed to launch update for Linux", error);
        addStatus(*state, updateErrorLaunch(package), true);
        endFlow(*state);
        co_return;
    } catch (const std::exception& error) {
        // A step that failed because the program is ending (its download cut by the exit) is
        // no failure of the update.
        if (state->exiting()) {
            log().fine("The program is ending: the update stops");
        } else {
            log().severe("Error code 5: Failed to download update for Linux", error);
            addStatus(*state, kUpdateErrorDownload, true);
        }
        if (folder)
            removeFolder(*state, *folder);
        endFlow(*state);
        co_return;
    } catch (...) {
        if (folder)
            removeFolder(*state, *folder);
        endFlow(*state);
        throw;
    }
    // The package stays: the installer reads it after the program has gone.
    co_await QCoro::sleepFor(state->options.exitDelay);
    endFlow(*state);
    // An exit already under way ends the program itself.
    if (!state->exiting())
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

std::string updateManualInstallHint(const fs::path& package) {
    return "O pacote verificado está em " + package.string() + ": sudo apt install " +
           shellWord(package.string()) + " o instala.";
}

std::string updateErrorLaunch(const fs::path& package) {
    return std::string(kUpdateErrorLaunch) + ". " + updateManualInstallHint(package);
}

std::string updateErrorNotInstalled(std::string_view application, const fs::path& package) {
    return "O pacote da atualização foi aberto em " + std::string(application) +
           ", que não instala pacotes: a atualização não foi instalada. " +
           updateManualInstallHint(package);
}

std::string updateErrorOpenedIn(std::string_view application, const fs::path& package) {
    return "O pacote da atualização foi aberto em " + std::string(application) +
           ", que talvez não o instale. " + updateManualInstallHint(package);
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
