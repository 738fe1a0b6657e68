/*
 * Downloads the update feed, works out whether a newer release is on offer and decides when to
 * prompt for it. The checker's methods share one State, and its coroutines hold their own pointer
 * to it, so a suspended one does not need the checker itself. initialize starts the first read and
 * readAgain a later one; both wait for the result readFeed settles. shouldDisplayUpgrade then
 * judges the offer against the time promptShown stored. EnrichAppStore reads a feed on its own,
 * for the newest critical version alone.
 */
#include "tavri_updater/custom_update_checker.h"

#include <QString>
#include <QSysInfo>

#include "tavri_common/async/detach.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/http_client.h"
#include "tavri_common/logging.h"
#include "tavri_common/settings.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {
namespace {

// A feed lists a few releases; anything near this size is not one.
constexpr std::size_t kFeedBodyLimit = 1024 * 1024;

Logger& updaterLog() {
    return Logger::get(CustomUpdateChecker::kLoggerName);
}

}  // namespace

std::string_view appcastPath(UpdatePlatform platform) {
    switch (platform) {
        case UpdatePlatform::windows:
            return "/medidores/tavri/windows/appcast.xml";
        case UpdatePlatform::macos:
            return "/medidores/tavri/macos/appcast.xml";
        case UpdatePlatform::linuxDesktop:
            return "/medidores/tavri/linux/appcast.xml";
        case UpdatePlatform::ios:
            return "/medidores/tavri/ios/appcast.xml";
        case UpdatePlatform::android:
            return "/medidores/tavri/android/appcast.xml";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

AppcastSystem runningAppcastSystem() {
    // A product version that is not dotted numbers, such as Qt's "unknown", parses to none, and
    // the items' system bounds then go unchecked.
    return {"linux", AppVersion::parse(QSysInfo::productVersion().toStdString())};
}

std::optional<UpdatePublicKey> configuredUpdatePublicKey() {
    return decodeUpdatePublicKey(setting("TAVRI_UPDATE_PUBLIC_KEY"));
}

// The address is taken by value, so the coroutine owns it. Failures of the fetch and AppcastError
// from the parsing both reach the awaiting caller.
QCoro::Task<Appcast> fetchAppcast(std::string url, std::chrono::milliseconds limit) {
    const HttpClient client = configureHttpClient();
    HttpRequest request;
    request.url = std::move(url);
    request.httpsOnly = true;
    request.maxBodyBytes = kFeedBodyLimit;
    request.cancelToken = CancelToken::create();
    // Armed before the fetch starts, so the limit counts from the beginning of the request.
    request.cancelToken->cancelAfter(limit, "the update feed took longer than its limit");
    const HttpResponse response = co_await client.fetch(std::move(request));
    co_return readAppcast(response.body);
}

// Shared by the checker and its running coroutines, and freed with the last of them.
struct CustomUpdateChecker::State {
    CustomUpdateCheckerOptions options;
    CustomMessages messages;
    std::optional<AppVersion> installed;
    // Set by the first initialize and never cleared; it tells a first read from a repeated one.
    bool started = false;
    // Holds false when updates are off, and true once a read has ended, even a failed one.
    AsyncResult<bool> read;
    // Outlives a later read that fails, because readFeed assigns it only after a feed has been
    // parsed.
    std::optional<UpdateOffer> offer;
};

namespace {

// False, with the reason logged, when updates are off for want of a usable key.
bool updatesConfigured() {
    const std::string key = setting("TAVRI_UPDATE_PUBLIC_KEY");
    // A malformed key logs this warning and the message below; an unset key logs only the message
    // below.
    if (!key.empty() && !decodeUpdatePublicKey(key)) {
        updaterLog().warning(
            "TAVRI_UPDATE_PUBLIC_KEY is not the base64 of a 32-byte Ed25519 public key; it is "
            "ignored");
    }
    if (key.empty() || !decodeUpdatePublicKey(key)) {
        updaterLog().info(
            "Updates are off until TAVRI_UPDATE_PUBLIC_KEY names the maker's public key: no "
            "update feed is read");
        return false;
    }
    return true;
}

// Settles `done`, the read it was started for: a later read has an AsyncResult of its own.
QCoro::Task<void> readFeed(std::shared_ptr<CustomUpdateChecker::State> state,
                           AsyncResult<bool> done) {
    if (!updatesConfigured()) {
        // Settled on this path too, because initialize and readAgain wait for it.
        done.set(false);
        co_return;
    }
    try {
        std::string url = downloadServerUrl(appcastPath(CustomUpdateChecker::kPlatform));
        const Appcast appcast = co_await fetchAppcast(std::move(url), state->options.feedLimit);
        // Assigned even when the result is empty, so a feed that no longer lists a newer release
        // withdraws the earlier offer.
        if (state->installed)
            state->offer = updateOffer(appcast, state->options.system, *state->installed);
    } catch (const std::exception& error) {
        updaterLog().fine("The update feed cannot be read", error);
    }
    // Stands after the catch, so a failed read also releases its waiters.
    done.set(true);
}

}  // namespace

CustomUpdateChecker::CustomUpdateChecker(CustomUpdateCheckerOptions options)
    : state_(std::make_shared<State>()) {
    // A build version that does not read as one offers nothing: nothing can be newer.
    state_->installed = AppVersion::parse(options.installedVersion);
    // Comes last: the move takes installedVersion away from options, which the parse above still
    // needs.
    state_->options = std::move(options);
}

const CustomMessages& CustomUpdateChecker::messages() const {
    return state_->messages;
}

std::map<UpdatePlatform, std::string> CustomUpdateChecker::appcastUrls() const {
    std::map<UpdatePlatform, std::string> urls;
    for (const auto platform :
         {UpdatePlatform::windows, UpdatePlatform::macos, UpdatePlatform::linuxDesktop,
          UpdatePlatform::ios, UpdatePlatform::android})
        urls.emplace(platform, downloadServerUrl(appcastPath(platform)));
    return urls;
}

const std::string& CustomUpdateChecker::installedVersion() const {
    return state_->options.installedVersion;
}

QCoro::Task<void> CustomUpdateChecker::initialize() const {
    const auto state = state_;
    if (!state->started) {
        // Set before the read starts, so a second call made meanwhile waits for the same read
        // instead of starting another.
        state->started = true;
        detachTask(readFeed(state, state->read), "CustomUpdateChecker.initialize");
    }
    co_await state->read;
}

QCoro::Task<void> CustomUpdateChecker::readAgain() const {
    const auto state = state_;
    // When nothing has been read yet, the first read is fresh enough, and no second one follows
    // it.
    if (!state->started) {
        co_await initialize();
        co_return;
    }
    // A read still under way is joined; only a settled one is replaced, so two reads do not
    // overlap. The new AsyncResult goes in before the read starts, so callers arriving later wait
    // for the new read.
    if (state->read.ready()) {
        state->read = AsyncResult<bool>();
        detachTask(readFeed(state, state->read), "CustomUpdateChecker.readAgain");
    }
    co_await state->read;
}

std::optional<UpdateOffer> CustomUpdateChecker::offer() const {
    return state_->offer;
}

QCoro::Task<bool> CustomUpdateChecker::shouldDisplayUpgrade() const {
    const auto state = state_;
    co_await initialize();
    if (!state->offer)
        co_return false;
    // A critical release ignores the time of the last prompt.
    if (state->offer->critical)
        co_return true;
    // Stays empty when no time is stored or the storage fails, and the prompt is then due.
    std::optional<int64_t> lastPrompt;
    try {
        std::string key(kLastPromptTimeKey);
        lastPrompt = co_await TavriStorageRepository().getValueByKey<int64_t>(std::move(key));
    } catch (const std::exception& error) {
        updaterLog().warning("The time of the last update prompt cannot be read", error);
    }
    const int64_t now = state->options.clock->epochMillis();
    // The bound is inclusive: with a wait of 1000 and a last prompt at 5000, the answer is false
    // at 5999 and true at 6000.
    co_return !lastPrompt || now - *lastPrompt >= state->options.durationUntilAlertAgain.count();
}

QCoro::Task<void> CustomUpdateChecker::promptShown() const {
    const auto state = state_;
    if (!state->offer)
        co_return;
    // Copied, because a readAgain during the awaits below may replace the offer.
    const std::string version = state->offer->item.version;
    updaterLog().info("Uma nova versão do TAVRI disponível! A versão " + version +
                      " ja esta disponível, o usuário tem a " + state->options.installedVersion);
    try {
        const TavriStorageRepository storage;
        std::string timeKey(kLastPromptTimeKey);
        // The time goes first: it is what shouldDisplayUpgrade reads, so the spacing of prompts
        // holds even if storing the version then fails.
        co_await storage.addIntValueByKey(std::move(timeKey), state->options.clock->epochMillis());
        std::string versionKey(kLastPromptVersionKey);
        co_await storage.addStringValueByKey(std::move(versionKey), version);
    } catch (const std::exception& error) {
        updaterLog().warning("The update prompt cannot be stored", error);
    }
}

// Only raises the flag: an answer already critical stays so, and a missing or unreadable version
// leaves it as it came.
StoreVersionInfo enrichAppStoreWithAppCastVersionInfo(
    StoreVersionInfo answer, const std::optional<std::string>& criticalVersion,
    std::string_view installedVersion) {
    if (!criticalVersion)
        return answer;
    const auto critical = AppVersion::parse(*criticalVersion);
    const auto installed = AppVersion::parse(installedVersion);
    if (critical && installed && *critical > *installed)
        answer.criticalUpdate = true;
    return answer;
}

EnrichAppStore::EnrichAppStore(std::string installedVersion, UpdatePlatform platform)
    : installedVersion_(std::move(installedVersion)), platform_(platform) {}

std::string EnrichAppStore::appcastUrl() const {
    return downloadServerUrl(appcastPath(platform_));
}

QCoro::Task<std::optional<std::string>> EnrichAppStore::getAppCastBestCriticalVersion(
    std::chrono::milliseconds limit) const {
    // Copied before the first suspension: the store may go while the feed is read.
    std::string url = appcastUrl();
    const auto installed = AppVersion::parse(installedVersion_);
    // Without a system version the items' system bounds are not checked. Every platform but ios is
    // treated as android.
    const AppcastSystem system{platform_ == UpdatePlatform::ios ? "ios" : "android", std::nullopt};
    try {
        const Appcast appcast = co_await fetchAppcast(std::move(url), limit);
        // An unreadable installed version counts as 0, so items with a minimum update version
        // above 0 drop out and the others still compete.
        const auto critical =
            newestSuitableItem(appcast, system, installed.value_or(*AppVersion::parse("0")), true);
        if (!critical)
            co_return std::nullopt;
        // This version may be no newer than the installed one;
        // enrichAppStoreWithAppCastVersionInfo makes that comparison.
        co_return critical->version;
    } catch (const std::exception& error) {
        Logger::get("EnrichAppStore").warning("Failed to fetch AppCast data", error);
    }
    // A failed read gives the caller the same answer as a feed without a suitable critical item;
    // only the log tells them apart.
    co_return std::nullopt;
}

}  // namespace tavri
