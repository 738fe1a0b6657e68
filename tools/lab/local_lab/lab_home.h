// The lab home: the folders the program run inside the lab uses in place of the user's, so lab
// measurements never reach the user's own database, preferences or tile cache, and no system
// settings file reaches the lab run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavri_common/settings.h"

namespace tavri::lab {

// A variable given to the command the lab runs, or taken from it (no value).
struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const EnvironmentChange&) const = default;
};

class LabHome {
  public:
    // Makes the folders that are missing; throws std::runtime_error when it cannot.
    explicit LabHome(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path cache() const { return root_ / "cache"; }
    // The desktop entries of the lab's handlers (the installer of Debian packages).
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path documents() const { return root_ / "Documents"; }
    // Always empty: the only system configuration folder the lab run looks in.
    std::filesystem::path systemConfig() const { return root_ / "system-config"; }
    // Mode 0700: the single-instance socket of the lab's program lives here, apart from the
    // one of a program the user runs outside the lab.
    std::filesystem::path runtime() const { return root_ / "runtime"; }
    // The program's temporary files, the update's downloads among them: the updater clears its
    // user's earlier downloads there, which must not be those of a program outside the lab.
    std::filesystem::path temporary() const { return root_ / "tmp"; }
    std::filesystem::path database() const { return documents() / "tavri_db.sqlite"; }

    // HOME and the XDG folders in the home; before them, the session's addresses that would
    // otherwise be looked up under the changed folders (the Wayland socket, the X cookie, the
    // session bus), made explicit from `original`.
    std::vector<EnvironmentChange> environment(const Environment& original) const;

  private:
    std::filesystem::path root_;
};

// The addresses of the desktop session that default under HOME or XDG_RUNTIME_DIR, written
// out as `original` gives them: an absolute WAYLAND_DISPLAY, XAUTHORITY and the session bus.
// Only those that exist are given.
std::vector<EnvironmentChange> sessionAddresses(const Environment& original);

// `environ`-style NAME=VALUE entries of `base` with the changes applied in order.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& base,
                                            const std::vector<EnvironmentChange>& changes);

// Applies the changes to this process's own environment (setenv, unsetenv); only before the
// process starts threads.
void applyToProcess(const std::vector<EnvironmentChange>& changes);

}  // namespace tavri::lab
