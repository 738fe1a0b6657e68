// tavri_platform_linux/linux_package_launcher: the updater's package launcher on a Linux
// desktop.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "tavri_updater/package_launcher.h"

namespace tavri {

// The desktop's handler of Debian packages: the one "xdg-mime query default
// application/vnd.debian.binary-package" names within the time limit, described by its desktop
// entry in the applications folders; the package opens through QDesktopServices (which needs a
// QGuiApplication).
class LinuxPackageLauncher final : public PackageLauncher {
  public:
    static constexpr std::chrono::milliseconds kQueryLimit{5000};

    // `program` and its arguments ask for the handler, and the entries are looked for in
    // `applicationFolders` (empty: the XDG data folders' "applications"); tests point them
    // elsewhere.
    explicit LinuxPackageLauncher(
        std::chrono::milliseconds queryLimit = kQueryLimit, std::string program = "xdg-mime",
        std::vector<std::string> arguments = {"query", "default",
                                              "application/"
                                              "vnd.debian.binary-package"},
        std::vector<std::filesystem::path> applicationFolders = {});

    QCoro::Task<std::optional<PackageHandler>> handler(std::filesystem::path package) override;
    void open(const std::filesystem::path& package) override;

  private:
    std::chrono::milliseconds queryLimit_;
    std::string program_;
    std::vector<std::string> arguments_;
    std::vector<std::filesystem::path> applicationFolders_;
};

// What the desktop entry `desktopId` in the first of `folders` that has it says of it; an entry
// that cannot be read gives the id's own name, and whether it installs packages is unknown.
PackageHandler describeHandler(const std::string& desktopId,
                               const std::vector<std::filesystem::path>& folders);

}  // namespace tavri
