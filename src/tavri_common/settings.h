// The one source of the program's settings: a table of every setting, and the
// lookup that finds each one's value in the environment, in the user's
// settings file, in the system's settings files or in its default.
//
// Code that needs a setting adds it to the table (settings.cpp) and reads it
// with setting(); it never reads the environment itself. A secret's value is
// never logged, and no secret has a compiled-in default.
#pragma once

#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavri {

struct SettingDefinition {
    std::string name;
    // What a lookup gives when nothing sets the setting.
    std::string defaultValue;
    bool secret = false;
    // One line of what the setting sets, as the README's table states it.
    std::string meaning;
    // How the README states a default that depends on the running system;
    // empty when it states defaultValue itself.
    std::string documentedDefault;

    bool operator==(const SettingDefinition&) const = default;
};

using SettingsTable = std::vector<SettingDefinition>;

// Every setting of the program, in the README's order.
const SettingsTable& programSettingsTable();

// One variable of an environment; nullopt when it is not there.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment, read at every call.
Environment processEnvironment();

// The settings files an environment points at, in lookup order: the user's
// ($XDG_CONFIG_HOME, else $HOME/.config), then one per folder of
// $XDG_CONFIG_DIRS (else /etc/xdg), each with "tavri/settings.conf" appended.
// Empty and relative folders are skipped, as the XDG base directories ask.
std::vector<std::filesystem::path> settingsFiles(const Environment& environment);

class SettingsSource {
  public:
    // Throws std::invalid_argument when the table names a setting twice or
    // gives a secret a default.
    SettingsSource(SettingsTable table, Environment environment);
    SettingsSource(const SettingsSource&) = delete;
    SettingsSource& operator=(const SettingsSource&) = delete;

    // The first non-empty value among the environment (read at every call),
    // the settings files in order (read once, at the first lookup) and the
    // default. Throws std::invalid_argument for a name not in the table.
    std::string value(std::string_view name) const;

    const SettingsTable& table() const { return table_; }

  private:
    const SettingDefinition& definition(std::string_view name) const;
    // Reads the files once; the thread that read them logs what it found
    // wrong after the files are in, so a log listener may look up a setting.
    void loadFilesOnce() const;
    std::vector<std::string> loadFiles() const;

    SettingsTable table_;
    Environment environment_;
    mutable std::once_flag filesLoaded_;
    // The first non-empty value the files give each setting.
    mutable std::map<std::string, std::string, std::less<>> fileValues_;
};

namespace detail {

struct SettingsFileValues {
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> warnings;
};

// The lines of one settings file: "NAME=value" lines of the table's settings, blanks
// around name and value trimmed, the last line of a name winning and an empty value
// unsetting it; empty lines and "#" comments skipped. Every other line gives a warning
// naming `file` and its line number only, never any of its text.
SettingsFileValues readSettingsFile(std::istream& in, const SettingsTable& table,
                                    const std::filesystem::path& file);

}  // namespace detail

// The program's table over the process's environment (or the test source).
std::shared_ptr<const SettingsSource> processSettings();

// processSettings()->value(name).
std::string setting(std::string_view name);

// `path` on the maker's download server: TAVRI_DOWNLOAD_BASE_URL and `path` joined by
// exactly one "/", however many the two bring.
std::string downloadServerUrl(std::string_view path);

// Test-only: the source processSettings() gives until it is called again
// with nullptr. Programs never call it.
void setTestSettingsSource(std::shared_ptr<const SettingsSource> source);

}  // namespace tavri
