// tavri_updater/package_launcher: hands a downloaded package to the system's installer.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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

class PackageLauncher {
  public:
    virtual ~PackageLauncher() = default;
    // Whether the system has a handler for the package's kind.
    virtual QCoro::Task<bool> canOpen(std::filesystem::path package) = 0;
    // Opens the package with that handler; throws PackageLaunchError when the system refuses.
    virtual void open(const std::filesystem::path& package) = 0;
};

// The desktop's handler of Debian packages: there is one when "xdg-mime query default
// application/vnd.debian.binary-package" names it within the time limit, and the package opens
// through QDesktopServices (which needs a QGuiApplication).
class LinuxPackageLauncher final : public PackageLauncher {
  public:
    static constexpr std::chrono::milliseconds kQueryLimit{5000};

    // `program` and its arguments ask for the handler; tests point them elsewhere.
    explicit LinuxPackageLauncher(std::chrono::milliseconds queryLimit = kQueryLimit,
                                  std::string program = "xdg-mime",
                                  std::vector<std::string> arguments = {
                                      "query", "default", "application/vnd.debian.binary-package"});

    QCoro::Task<bool> canOpen(std::filesystem::path package) override;
    void open(const std::filesystem::path& package) override;

  private:
    std::chrono::milliseconds queryLimit_;
    std::string program_;
    std::vector<std::string> arguments_;
};

}  // namespace tavri
