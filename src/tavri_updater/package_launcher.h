// tavri_updater/package_launcher: hands a downloaded package to the system's installer, and
// tells whether the application it went to installs packages at all.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoroTask>

namespace tavri {

// The system refused to open the package it said it could open.
class PackageLaunchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The application the desktop opens a package's kind with.
struct PackageHandler {
    // The desktop entry's file name ("org.gnome.Software.desktop").
    std::string desktopId;
    // Its name as the desktop shows it, in Portuguese where the entry has one; the id without
    // ".desktop" when the entry cannot be read.
    std::string name;
    // Its entry names it a package manager: an archive viewer only shows what a package holds.
    bool installsPackages = false;

    bool operator==(const PackageHandler&) const = default;
};

class PackageLauncher {
  public:
    virtual ~PackageLauncher() = default;
    // The system's handler of the package's kind, or none.
    virtual QCoro::Task<std::optional<PackageHandler>> handler(std::filesystem::path package) = 0;
    // Opens the package with that handler; throws PackageLaunchError when the system refuses.
    virtual void open(const std::filesystem::path& package) = 0;
};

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
// that cannot be read gives the id's own name and no installer.
PackageHandler describeHandler(const std::string& desktopId,
                               const std::vector<std::filesystem::path>& folders);

}  // namespace tavri
