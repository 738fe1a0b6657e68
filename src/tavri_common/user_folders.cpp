/*
 * Resolves the user's home, configuration, cache and documents folders. The first three go through
 * absoluteFolder, which reads one variable of the given environment, and baseFolder adds the
 * fallback under the home folder; the documents folder comes from Qt instead and takes no
 * environment. None of them creates a folder or checks that it exists.
 */
#include "tavri_common/user_folders.h"

#include <QFile>
#include <QStandardPaths>

namespace tavri {
namespace {

std::optional<std::filesystem::path> absoluteFolder(const Environment& environment,
                                                    const std::string& name) {
    const std::optional<std::string> value = environment(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute())
        return std::nullopt;
    return std::filesystem::path(*value);
}

// With the variable set to "conf" and HOME to "/home/u", ".config" gives "/home/u/.config"; the
// result is absent when HOME is unusable as well.
std::optional<std::filesystem::path> baseFolder(const Environment& environment,
                                                const std::string& name, const char* underHome) {
    if (auto folder = absoluteFolder(environment, name))
        return folder;
    if (auto home = userHomeFolder(environment))
        return *home / underHome;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> userHomeFolder(const Environment& environment) {
    return absoluteFolder(environment, "HOME");
}

std::optional<std::filesystem::path> userConfigFolder(const Environment& environment) {
    return baseFolder(environment, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> userCacheFolder(const Environment& environment) {
    return baseFolder(environment, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> userDocumentsFolder() {
    const QString named = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (named.isEmpty())
        return std::nullopt;
    // encodeName gives the bytes Qt itself uses for file names, so the path names the same folder
    // to both.
    return std::filesystem::path(QFile::encodeName(named).toStdString());
}

}  // namespace tavri
