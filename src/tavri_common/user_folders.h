// tavri_common/user_folders: the user's own folders, found one way for the whole program.
//
// The XDG base directories: a variable counts when it names an absolute folder (an empty or
// relative one is ignored, as the rules ask), else the folder's place under $HOME, when $HOME
// is absolute. Each lookup reads the environment afresh.
#pragma once

#include <filesystem>
#include <optional>

#include "tavri_common/settings.h"

namespace tavri {

// $HOME.
std::optional<std::filesystem::path> userHomeFolder(
    const Environment& environment = processEnvironment());
// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> userConfigFolder(
    const Environment& environment = processEnvironment());
// $XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::filesystem::path> userCacheFolder(
    const Environment& environment = processEnvironment());
// The documents folder the desktop names in its user-dirs.dirs, else $HOME/Documents, as Qt
// reads them from the process's environment.
std::optional<std::filesystem::path> userDocumentsFolder();

}  // namespace tavri
