// tavri_updater/custom_update_checker: reads the update feed of this system at start (and again
// when a daily check falls due on a return) and decides when the update prompt is due; and the
// feeds' readers for the mobile stores.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "tavri_common/clock.h"
#include "tavri_updater/app_version.h"
#include "tavri_updater/appcast.h"
#include "tavri_updater/package_signature.h"

namespace tavri {

// The texts of the update prompt.
struct CustomMessages {
    std::string languageCode = "pt";
    std::string title = "Atualize agora";
    std::string body =
        "As atualizações do aplicativo TAVRI trazem novas funcionalidades e importantes "
        "correções de erros";
    std::string prompt = "Você quer atualizar agora?";
    std::string buttonLater = "MAIS TARDE";
    std::string buttonUpdate = "ATUALIZAR";
    // No button of the prompt shows it.
    std::string buttonIgnore = "IGNORAR";
};

// Not "linux": moc and GNU modes of the compiler define that name as a macro.
enum class UpdatePlatform { windows, macos, linuxDesktop, ios, android };

// The feed's path on the maker's download server ("/medidores/tavri/linux/appcast.xml").
std::string_view appcastPath(UpdatePlatform platform);

// This system, as a feed's items name and bound it: "linux" and the distribution's version.
AppcastSystem runningAppcastSystem();

// The maker's public key of TAVRI_UPDATE_PUBLIC_KEY, or none when it is empty or not base64 of
// 32 bytes.
std::optional<UpdatePublicKey> configuredUpdatePublicKey();

// GETs a feed over verified HTTPS within `limit`; throws what the request or the reader raises.
QCoro::Task<Appcast> fetchAppcast(std::string url, std::chrono::milliseconds limit);

struct CustomUpdateCheckerOptions {
    std::string installedVersion;
    const Clock* clock = &Clock::system();
    AppcastSystem system = runningAppcastSystem();
    std::chrono::milliseconds feedLimit{15000};
    // How long after a prompt the same prompt may show again.
    std::chrono::milliseconds durationUntilAlertAgain{0};
};

class CustomUpdateChecker {
  public:
    static constexpr UpdatePlatform kPlatform = UpdatePlatform::linuxDesktop;
    static constexpr std::string_view kCountryCode = "BR";
    static constexpr std::string_view kLastPromptTimeKey = "update_prompt_last_time";
    static constexpr std::string_view kLastPromptVersionKey = "update_prompt_last_version";
    static constexpr std::string_view kLoggerName = "TavriUpdater";

    explicit CustomUpdateChecker(CustomUpdateCheckerOptions options);

    const CustomMessages& messages() const;
    std::string_view languageCode() const { return messages().languageCode; }
    std::string_view countryCode() const { return kCountryCode; }
    // Every system's feed on the download server; this program reads its own.
    std::map<UpdatePlatform, std::string> appcastUrls() const;
    const std::string& installedVersion() const;

    // Reads this system's feed, once: later calls (and calls while it is read) join that read.
    // Without a valid public key no feed is read. Never throws.
    QCoro::Task<void> initialize() const;
    // Reads the feed once more (the first time, as initialize does); a call while a read runs
    // joins it. A feed that cannot be read keeps the offer of the last read. Never throws.
    QCoro::Task<void> readAgain() const;
    // Known once initialize has completed: the release to offer, or none.
    std::optional<UpdateOffer> offer() const;

    // Whether the prompt is due now: an update is offered and it is critical, or the waiting
    // time since the last prompt has passed. Initializes first.
    QCoro::Task<bool> shouldDisplayUpgrade() const;
    // Notes a prompt shown: its time and version in the preference store, and a log line.
    QCoro::Task<void> promptShown() const;

    // Shared with the feed's read, which may outlive a call.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

// What a mobile store answers about the program's newest version.
struct StoreVersionInfo {
    std::string version;
    std::string storeUrl;
    bool criticalUpdate = false;

    bool operator==(const StoreVersionInfo&) const = default;
};

// The store's answer, marked critical when the feed's newest critical version is given and
// newer than the installed one; otherwise unchanged.
StoreVersionInfo enrichAppStoreWithAppCastVersionInfo(
    StoreVersionInfo answer, const std::optional<std::string>& criticalVersion,
    std::string_view installedVersion);

// The feed of a mobile store's system, read for its newest critical version only.
class EnrichAppStore {
  public:
    explicit EnrichAppStore(std::string installedVersion,
                            UpdatePlatform platform = UpdatePlatform::ios);
    virtual ~EnrichAppStore() = default;

    std::string appcastUrl() const;
    // The newest critical version suitable for the store's system; none (with a warning on
    // "EnrichAppStore") when the feed cannot be read.
    QCoro::Task<std::optional<std::string>> getAppCastBestCriticalVersion(
        std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const;

  private:
    std::string installedVersion_;
    UpdatePlatform platform_;
};

class EnrichPlayStore final : public EnrichAppStore {
  public:
    explicit EnrichPlayStore(std::string installedVersion)
        : EnrichAppStore(std::move(installedVersion), UpdatePlatform::android) {}
};

}  // namespace tavri
