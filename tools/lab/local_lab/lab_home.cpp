/*
 * Lays out a private folder tree and works out the environment that points a program at it.
 * Changes travel as a list of names with optional values, which is either merged into NAME=VALUE
 * entries for a command or applied to this process. Session addresses are resolved from the
 * original environment, since moving HOME and XDG_RUNTIME_DIR would otherwise hide the desktop's
 * sockets and cookie.
 */
#include "local_lab/lab_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tavri::lab {
namespace {

void makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot make " + folder.string() + ": " + error.message());
}

// Treats a variable set to the empty string as unset, so the callers need a single test.
std::optional<std::string> nonEmpty(const Environment& environment, const char* name) {
    auto value = environment(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

bool present(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

// The absolute root keeps the paths valid when a program started with them has another working
// directory. It is set before the accessors below build on it.
LabHome::LabHome(std::filesystem::path root) : root_(std::filesystem::absolute(root)) {
    for (const auto& folder :
         {root_, config(), cache(), data(), documents(), systemConfig(), runtime(), temporary()})
        makeFolder(folder);
    // Set explicitly because the mode of a new folder depends on the umask, and a folder that
    // already existed keeps its old mode.
    if (::chmod(runtime().c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make " + runtime().string() +
                                 " private: " + std::system_category().message(errno));
    }
}

std::vector<EnvironmentChange> LabHome::environment(const Environment& original) const {
    std::vector<EnvironmentChange> changes = sessionAddresses(original);
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"HOME", root_},
        {"XDG_CONFIG_HOME", config()},
        {"XDG_CACHE_HOME", cache()},
        {"XDG_DATA_HOME", data()},
        {"XDG_DOCUMENTS_DIR", documents()},
        {"XDG_CONFIG_DIRS", systemConfig()},
        {"XDG_RUNTIME_DIR", runtime()},
        {"TMPDIR", temporary()},
    };
    for (const auto& [name, folder] : folders)
        changes.push_back({name, folder.string()});
    return changes;
}

std::vector<EnvironmentChange> sessionAddresses(const Environment& original) {
    std::vector<EnvironmentChange> changes;
    const auto home = nonEmpty(original, "HOME");
    const auto runtime = nonEmpty(original, "XDG_RUNTIME_DIR");
    // "wayland-0" with a runtime folder of /run/user/1000 becomes /run/user/1000/wayland-0. A
    // relative name without a runtime folder cannot be resolved and gives no change.
    if (auto wayland = nonEmpty(original, "WAYLAND_DISPLAY")) {
        std::filesystem::path socket = *wayland;
        if (socket.is_relative() && runtime)
            socket = std::filesystem::path(*runtime) / socket;
        if (socket.is_absolute())
            changes.push_back({"WAYLAND_DISPLAY", socket.string()});
    }
    if (nonEmpty(original, "DISPLAY") && !nonEmpty(original, "XAUTHORITY") && home) {
        const auto cookie = std::filesystem::path(*home) / ".Xauthority";
        if (present(cookie))
            changes.push_back({"XAUTHORITY", cookie.string()});
    }
    if (!nonEmpty(original, "DBUS_SESSION_BUS_ADDRESS") && runtime) {
        const auto bus = std::filesystem::path(*runtime) / "bus";
        if (present(bus))
            changes.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string()});
    }
    return changes;
}

// Matching on the name with its "=" keeps HOME from removing HOMEPAGE. With A=1 and B=2, setting A
// to 3 gives B=2, A=3: old entries go, duplicates included, and the new one is appended.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& base,
                                            const std::vector<EnvironmentChange>& changes) {
    std::vector<std::string> entries = base;
    for (const auto& change : changes) {
        std::erase_if(entries, [&change](const std::string& entry) {
            return entry.starts_with(change.name + "=");
        });
        if (change.value)
            entries.push_back(change.name + "=" + *change.value);
    }
    return entries;
}

void applyToProcess(const std::vector<EnvironmentChange>& changes) {
    for (const auto& change : changes) {
        // An empty value still sets the variable, to the empty string; only a missing value
        // removes it.
        if (change.value)
            ::setenv(change.name.c_str(), change.value->c_str(), 1);
        else
            ::unsetenv(change.name.c_str());
    }
}

}  // namespace tavri::lab
