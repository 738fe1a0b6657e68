// tavri_updater: the program's self-updater. It reads the update feed (CustomUpdateChecker),
// keeps the 24-hour throttle of update checks in the preference store, and runs the update:
// downloads the offered Debian package into a private folder (no longer than the feed says),
// checks the maker's signature off the UI thread, hands it to the system's installer and ends
// the program, reporting progress and status on two streams for the update screen. When no
// installer takes the verified package, the program keeps it, says where it is and how to
// install it by hand, and keeps running. No widgets.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "tavri_common/async/replay_stream.h"
#include "tavri_common/clock.h"
#include "tavri_common/shutdown.h"
#include "tavri_updater/custom_update_checker.h"
#include "tavri_updater/package_launcher.h"

namespace tavri {

inline constexpr std::string_view kUpdateStatusStarting = "Iniciando processo de atualização...";
inline constexpr std::string_view kUpdateStatusDownloading = "Baixando atualização...";
inline constexpr std::string_view kUpdateStatusDownloaded =
    "Download concluído. Iniciando instalação...";
inline constexpr std::string_view kUpdateStatusLaunched =
    "Instalação iniciada. O aplicativo será fechado.";
inline constexpr std::string_view kUpdateErrorLaunch =
    "Erro ao iniciar a atualização. Error code 4";
inline constexpr std::string_view kUpdateErrorDownload = "Erro ao baixar atualização. Error code 5";
// How a verified package that no installer took can be installed by hand: where it is and the
// command that installs it.
std::string updateManualInstallHint(const std::filesystem::path& package);
// The error texts when the verified package stays for the user: the desktop has no installer
// of packages, or refused to open it; the desktop handed it to an application that does not
// install packages (an archive viewer); or to one whose entry could not be read, which may or
// may not install it. Each ends with the hint above.
std::string updateErrorLaunch(const std::filesystem::path& package);
std::string updateErrorNotInstalled(std::string_view application,
                                    const std::filesystem::path& package);
std::string updateErrorOpenedIn(std::string_view application, const std::filesystem::path& package);
// Not shown: tells the update screen that the flow has ended.
inline constexpr std::string_view kUpdateStatusCompleted = "__update_status_completed__";

// One event of the status stream: a status text, or an error's text.
struct UpdateStatus {
    std::string text;
    bool error = false;

    bool isCompletion() const { return !error && text == kUpdateStatusCompleted; }
    bool operator==(const UpdateStatus&) const = default;
};

struct TavriUpdaterOptions {
    std::string installedVersion;  // empty: the build's version
    const Clock* clock = &Clock::system();
    // The platform's, chosen by the composition root; null: no package opens.
    std::shared_ptr<PackageLauncher> launcher;
    // How the program ends after a launch; null: leaves the Qt event loop.
    std::function<void(int code)> exit;
    // Where the private folders of the packages go; empty: the system's temporary folder.
    std::filesystem::path temporaryFolder;
    // Between the launch and the exit.
    std::chrono::milliseconds exitDelay{2000};
    std::chrono::milliseconds connectTimeout{10000};
    // The longest silence of the package download.
    std::chrono::milliseconds silenceTimeout{30000};
    std::chrono::milliseconds feedLimit{15000};
    // Whether the program is on its way out: the flow then stops at its next step, and opens
    // no installer. Null: never.
    std::function<bool()> exitRequested;
    // The registry whose run ends the flow's threads; null: the process's.
    ShutdownRegistry* shutdownRegistry = nullptr;
};

class TavriUpdater {
  public:
    static constexpr std::string_view kLastCheckKey = "last_update_check_timestamp";
    static constexpr int64_t kCheckIntervalMs = 86'400'000;
    // The private folders of the packages: "<temporary folder>/tavri-update-XXXXXX".
    static constexpr std::string_view kFolderPrefix = "tavri-update-";
    // The longest package downloaded when the feed gives no length.
    static constexpr std::uint64_t kPackageCeiling = 512ull * 1024 * 1024;
    // How long the exit waits for a signature check or a clean-up under way.
    static constexpr std::chrono::milliseconds kThreadsExitBound{1500};

    // The options the process's instance is made with; start-up calls it before any use
    // (afterwards it throws std::logic_error).
    static void setInstanceOptions(TavriUpdaterOptions options);
    // The process's instance, made on first use and kept for the process.
    static TavriUpdater& instance();

    explicit TavriUpdater(TavriUpdaterOptions options = {});
    ~TavriUpdater();
    TavriUpdater(const TavriUpdater&) = delete;
    TavriUpdater& operator=(const TavriUpdater&) = delete;

    // The download's percentage with one decimal ("42.5"); replays its latest value; never
    // closed. Copies are views of the same stream.
    ReplayStream<std::string> updateProgressStream() const;
    // The flow's status texts and errors; replays its latest event; never closed.
    ReplayStream<UpdateStatus> updateStatusStream() const;
    const CustomUpdateChecker& checker() const;

    // When a check is due, stores the current time and answers true; else false.
    QCoro::Task<bool> checkForUpdates() const;
    // Due when 24 hours or more have passed since the stored time (none stored: 0).
    QCoro::Task<bool> shouldCheckUpdate() const;
    QCoro::Task<void> updateLastCheckTimestamp() const;
    QCoro::Task<std::optional<int64_t>> getLastUpdate() const;

    // Starts the update flow without waiting for it and answers false at once.
    bool updateAppByPlatform();
    // The update flow of this system; a flow started while one runs is ignored.
    QCoro::Task<void> updateLinux();
    bool isUpdating() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tavri
