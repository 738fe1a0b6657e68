// tavri_updater/package_launcher: what the updater hands a downloaded package to: the system's
// installer, and whether the application it went to installs packages at all. The composition
// root chooses the platform's launcher.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <QCoroTask>

namespace tavri {

// The system refused to open the package it said it could open.
class PackageLaunchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The application the desktop opens a package's kind with.
struct PackageHandler {
    // What its desktop entry says of packages: `yes` when it names it a package manager, `no`
    // when it names something else (an archive viewer only shows what a package holds), and
    // `unknown` when no entry could be read.
    enum class Installs { yes, no, unknown };

    // The desktop entry's id ("org.gnome.Software.desktop").
    std::string desktopId;
    // Its name as the desktop shows it, in Portuguese where the entry has one; the id without
    // ".desktop" when the entry cannot be read.
    std::string name;
    Installs installsPackages = Installs::unknown;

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

}  // namespace tavri
