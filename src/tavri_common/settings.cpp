/*
 * Gives a setting its value from three places in turn: the process's environment, the settings
 * files, then the default in the program's table. A lookup goes from setting() through
 * processSettings() to SettingsSource::value(), which checks the name against the table, has the
 * files read once and then asks the places in order. The files' values land in a map that no one
 * writes to after that single read, so later lookups read it without a lock. A source set by a
 * test takes the place of the process's own one, behind a mutex.
 */
#include "tavri_common/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "tavri_common/build_defaults.h"
#include "tavri_common/environment_conf.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/user_folders.h"

namespace tavri {

// Built at the first call and kept, so the environment name and the build's public key are taken
// once. The third field marks a secret. The entries marked true have an empty default, and must
// keep it: SettingsSource's constructor throws for a secret with a default, and that would fail
// every lookup through processSettings().
const SettingsTable& programSettingsTable() {
    static const SettingsTable table = {
        {"TAVRI_SERVICE_LIST_HOST_V4", "ipv4.api.tavri.quorel.org", false,
         "API host of the IPv4 service list", ""},
        {"TAVRI_SERVICE_LIST_HOST_V6", "ipv6.api.tavri.quorel.org", false,
         "API host of the IPv6 service list", ""},
        {"TAVRI_DOWNLOAD_BASE_URL", "https://download.tavri.quorel.org/", false,
         "base address of the maker's download server (update feeds, explanatory videos)", ""},
        {"TAVRI_REPORT_NAMESPACE", "tavri.quorel.org", false,
         "namespace of report task names and tags", ""},
        {"TAVRI_DUMP_REPORT", "", false,
         "file every stored LMAP report is also written to, as JSON (created with mode 0600)",
         "empty: none"},
        {"TAVRI_DUMP_LOG", "", false,
         "file every log record at INFO and above is also written to (created with mode 0600, "
         "rotated at 10 MiB, three older files kept)",
         "empty: none"},
        {"TAVRI_AGENT_ENVIRONMENT_NAME", EnvironmentConf::platformEnvironmentName(), false,
         "environment name in the user agent, the agent record and the report tags",
         "the running system (`linux`, `windows`)"},
        {"TAVRI_DNS_REFLECTION_ZONE", "quorel.org", false,
         "zone whose names reflect the asking resolver", ""},
        {"TAVRI_DNS_SIGNED_NAME", "tavri.quorel.org", false,
         "a correctly signed name for the DNSSEC check", ""},
        {"TAVRI_DNS_BROKEN_NAME", "dnssec-failed.org", false, "a name with broken signatures", ""},
        {"TAVRI_DNS_THIRD_NAME", "example.com", false,
         "an unrelated well-known name looked up with each DNSSEC group", ""},
        {"TAVRI_DIAGNOSTIC_PAGE_URL", "https://www.example.com/", false,
         "outside web page the end-of-run network diagnostic fetches over HTTPS", ""},
        {"TAVRI_DIAGNOSTIC_HOST_NAME", "tavri.quorel.org", false,
         "the product's host name the diagnostic resolves", ""},
        {"TAVRI_DIAGNOSTIC_RESOLVER", "8.8.8.8", false,
         "public resolver (IP address) the diagnostic asks directly when the system's resolver "
         "fails",
         ""},
        {"TAVRI_DIAGNOSTIC_TCP_HOSTS", "", false,
         "the maker's two TCP test hosts (port 8888), comma-separated IPv4 addresses", "empty"},
        {"TAVRI_POSITION_NMEA_FILE", "", false,
         "NMEA file whose positions replace the system's location service", "empty"},
        {"TAVRI_TILE_BASE_URL", "", false,
         "base address of the raster map tiles, http(s) without a query, may hold the sub-domain "
         "placeholder `{s}`; the path `rastertiles/voyager/{z}/{x}/{y}{r}.png` and the `key` "
         "parameter are appended",
         "empty: no tiles, the map shows its grid only"},
        {"TAVRI_TILE_KEY", "", true,
         "access key of the map tiles, sent as the `key` parameter; with a key the base address "
         "must be https, or http to a loopback address, else the map shows its grid only",
         "none"},
        {"TAVRI_TILE_ATTRIBUTION", "", false,
         "attribution text the tile service requires, shown in the map's top-right corner",
         "empty: none shown"},
        {"TAVRI_APP_ID", "org.quorel.tavri", false,
         "the application's identifier in reverse-domain form, named in the map tiles' User-Agent",
         ""},
        {"TAVRI_TILE_CACHE_DIR", "", false, "folder of the map tiles' disk cache",
         "the user's cache folder (`$XDG_CACHE_HOME`, else `~/.cache`) + `tavri/tiles`"},
        {"TAVRI_TELEMETRY_ENDPOINT", "", true,
         "the telemetry collector's address, https only; its path carries the collector's "
         "application key, so it is a secret too. Telemetry is off unless it and the key are set",
         "none"},
        {"TAVRI_TELEMETRY_KEY", "", true,
         "API key sent as the bearer token of every telemetry batch", "none"},
        {"TAVRI_IMMEDIATE_MEASUREMENT", "", false,
         "`true`: measure as soon as the home screen opens, then end the program; a link cannot "
         "ask for it",
         "empty: `false`"},
        {"TAVRI_AUTO_MEASURE", "", false,
         "`true`: start a measurement when the home screen opens; a link cannot ask for it",
         "empty: `false`"},
        {"TAVRI_UPDATE_PUBLIC_KEY", std::string(kBuildUpdatePublicKey), false,
         "base64 of the maker's 32-byte Ed25519 public key, which every update package must be "
         "signed with; empty or not such a key: no update is checked for or offered",
         "the build's `TAVRI_UPDATE_PUBLIC_KEY` CMake cache variable, empty unless a release sets "
         "it"},
        {"TAVRI_FEEDBACK_ADDRESS", "tavri@quorel.org", false,
         "e-mail address the menu's \"Feedback\" writes to", ""},
        {"TAVRI_FAQ_ARTICLE_URL", "https://tavri.quorel.org/artigos/velocidade-contratada", false,
         "outside article on the contracted speed that the questions page links to", ""},
        {"TAVRI_LEGAL_QUOREL_URL", "https://quorel.org/", false,
         "the maker's site, cited by the privacy policy", ""},
        {"TAVRI_LEGAL_DASTEL_URL", "https://dastel.quorel.org/", false,
         "the maker's department's site, cited by the privacy policy", ""},
        {"TAVRI_LEGAL_PRODUCT_URL", "https://tavri.quorel.org/", false,
         "the product's pages, cited by the privacy policy", ""},
        {"TAVRI_LEGAL_ANDROID_ID_URL", "https://tavri.quorel.org/privacidade/identificador-android",
         false, "page on the Android identifier, cited by the privacy policy", ""},
        {"TAVRI_LEGAL_FACEBOOK_ANALYTICS_URL",
         "https://tavri.quorel.org/privacidade/facebook-analytics", false,
         "page on Facebook Analytics' privacy policy, cited by the privacy policy", ""},
        {"TAVRI_LEGAL_FIREBASE_URL", "https://tavri.quorel.org/privacidade/firebase", false,
         "page on Google Firebase's privacy policy, cited by the privacy policy", ""},
    };
    return table;
}

// The returned function holds no state and asks getenv anew at every call, so a variable changed
// while the program runs shows at the next lookup.
Environment processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // Unset gives nullopt while set but empty gives an empty string; nonEmpty() is what treats
        // the two alike.
        if (value == nullptr)
            return std::nullopt;
        // Copied, because getenv's pointer leads into the environment itself and may not outlast a
        // later change to it.
        return std::string(value);
    };
}

namespace {

Logger& logger() {
    return Logger::get("Settings");
}

// Only space and tab. A carriage return is not among them, so readSettingsFile() takes it off by
// itself before trimming.
constexpr std::string_view kBlanks = " \t";

// The result is a view into the caller's text and is valid only as long as that text is. Text of
// nothing but blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    // Both ends are inclusive, hence the + 1: in " a b " first is 1 and last is 3, so three
    // characters, "a b", remain. Blanks inside the text stay.
    return text.substr(first, last - first + 1);
}

// A variable name as the shells write one.
bool isSettingName(std::string_view text) {
    // The test for empty must come first, since text[0] is read right after it.
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    // Plain ASCII ranges instead of isalpha(), whose answer depends on the locale and which is
    // undefined for negative char values. A name with an accented letter is refused.
    for (char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_')
            return false;
    }
    return true;
}

// Makes a variable that is set but empty count as not set. value() then goes on to the files, so
// an empty variable cannot blank out what a file sets, and an empty XDG_CONFIG_DIRS still leads to
// /etc/xdg.
std::optional<std::string> nonEmpty(const Environment& environment, const std::string& name) {
    std::optional<std::string> value = environment(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

// The folders of a colon-separated list that the XDG rules accept.
void appendFolders(std::vector<std::filesystem::path>& files, std::string_view list) {
    // One round per piece. On Linux "/etc/xdg:conf:/opt" adds the files under /etc/xdg and /opt
    // and passes over "conf", which is relative. Without a colon left, substr takes the whole rest
    // and the round is the last.
    while (true) {
        const auto colon = list.find(':');
        const std::filesystem::path folder(std::string(list.substr(0, colon)));
        if (!folder.empty() && folder.is_absolute())
            files.push_back(folder / "tavri" / "settings.conf");
        if (colon == std::string_view::npos)
            return;
        // After a trailing colon the list is empty here; the next round sees one empty piece,
        // skips it and returns.
        list.remove_prefix(colon + 1);
    }
}

// Gives the "file:line" start of a warning, the only clue to the line at fault, as its text is
// kept out of the log.
std::string placeOf(const std::filesystem::path& file, int64_t line) {
    return file.string() + ":" + number::integerText(line);
}

}  // namespace

namespace detail {

// No message names a value, or any text of a line: a secret pasted on a line
// of the wrong form must not reach the log either.
SettingsFileValues readSettingsFile(std::istream& in, const SettingsTable& table,
                                    const std::filesystem::path& file) {
    // Within a file the last line that sets a name wins.
    SettingsFileValues read;
    // Reused for each line, and `line`, `name` and `value` below are views into it. They die with
    // the next getline, so whatever is kept is copied into strings first.
    std::string text;
    for (int64_t lineNumber = 1; std::getline(in, text); ++lineNumber) {
        std::string_view line = text;
        // A UTF-8 byte order mark, which some editors put at the start of a file. Left in place it
        // would become part of the first name, and isSettingName() would refuse that line.
        if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        // The file is opened in binary mode, so lines ending in CR LF still carry the CR. It has
        // to go before the trimming, or it would shield the blanks in front of it and end up in
        // the value.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Trimming comes before the test for "#", so an indented comment is skipped too. A "#"
        // further along is ordinary text: "TAVRI_APP_ID=a # b" sets "a # b".
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        // The first "=" divides the line, so a value may hold more of them: "TAVRI_APP_ID=a=b"
        // sets "a=b".
        const auto equals = line.find('=');
        // Without an "=" the length is 0 and the name empty; passing npos on would take the whole
        // line for the name.
        const std::string_view name =
            trimmed(line.substr(0, equals == std::string_view::npos ? 0 : equals));
        if (equals == std::string_view::npos || !isSettingName(name)) {
            read.warnings.push_back(placeOf(file, lineNumber) + ": not a NAME=value line, ignored");
            continue;
        }
        // Compared letter by letter, case included: "tavri_app_id" is a well-formed name but not a
        // known one.
        const bool known = std::any_of(table.begin(), table.end(),
                                       [&](const auto& entry) { return entry.name == name; });
        if (!known) {
            read.warnings.push_back(placeOf(file, lineNumber) + ": not a known setting, ignored");
            continue;
        }
        const std::string_view value = trimmed(line.substr(equals + 1));
        // Drops what an earlier line of this file stored, so the name is missing from the result
        // and a later file or the default can supply it. It also keeps empty values out of the
        // map, which value() relies on.
        if (value.empty()) {
            read.values.erase(std::string(name));
        } else {
            read.values.insert_or_assign(std::string(name), std::string(value));
        }
    }
    return read;
}

}  // namespace detail

// The order is the precedence, since loadFiles() keeps the first value it meets for a name.
// Whether a file exists is not looked at here.
std::vector<std::filesystem::path> settingsFiles(const Environment& environment) {
    std::vector<std::filesystem::path> files;
    if (const auto userFolder = userConfigFolder(environment))
        files.push_back(*userFolder / "tavri" / "settings.conf");
    appendFolders(files, nonEmpty(environment, "XDG_CONFIG_DIRS").value_or("/etc/xdg"));
    return files;
}

// The checks read the members, as the parameters have been moved from by then. The set's views
// point into table_, which stays unchanged while they are in use.
SettingsSource::SettingsSource(SettingsTable table, Environment environment)
    : table_(std::move(table)), environment_(std::move(environment)) {
    std::set<std::string_view> names;
    for (const SettingDefinition& definition : table_) {
        if (!names.insert(definition.name).second)
            throw std::invalid_argument("Setting " + definition.name + " is in the table twice");
        if (definition.secret && !definition.defaultValue.empty())
            throw std::invalid_argument("Secret setting " + definition.name + " has a default");
    }
}

// The reference points into table_ and is valid as long as this source is. The constructor has
// ruled out duplicates, so the first match is the only one.
const SettingDefinition& SettingsSource::definition(std::string_view name) const {
    for (const SettingDefinition& definition : table_) {
        if (definition.name == name)
            return definition;
    }
    throw std::invalid_argument("Unknown setting " + std::string(name));
}

// The name is checked first, so an unknown one throws before a file is touched. The files are read
// even when the environment will answer, so their warnings come at the first lookup whatever it
// asks for. A value found in the map needs no test for empty, as readSettingsFile() stores none.
std::string SettingsSource::value(std::string_view name) const {
    const SettingDefinition& known = definition(name);
    loadFilesOnce();
    if (std::optional<std::string> value = nonEmpty(environment_, known.name))
        return *value;
    if (const auto found = fileValues_.find(name); found != fileValues_.end())
        return found->second;
    return known.defaultValue;
}

// Threads that arrive during the first read wait in call_once until the map is filled, then go on
// with an empty warning list, so each warning is logged by one thread. Should loadFiles() throw,
// the flag stays unset and the next lookup reads again.
void SettingsSource::loadFilesOnce() const {
    std::vector<std::string> warnings;
    std::call_once(filesLoaded_, [&] { warnings = loadFiles(); });
    for (const std::string& warning : warnings)
        logger().warning(warning);
}

std::vector<std::string> SettingsSource::loadFiles() const {
    std::vector<std::string> warnings;
    for (const std::filesystem::path& file : settingsFiles(environment_)) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(file, error);
        // Tested before `error`, because status() may set an error for a missing file as well. In
        // the other order an absent file, which is quite normal, would give a warning.
        if (status.type() == std::filesystem::file_type::not_found)
            continue;
        const std::string cannotRead = "Cannot read settings file " + file.string() + ": ";
        if (error) {
            warnings.push_back(cannotRead + error.message());
            continue;
        }
        // On Linux a folder can be opened for reading and only the read itself fails, so it is
        // caught here with a clearer message.
        if (std::filesystem::is_directory(status)) {
            warnings.push_back(cannotRead + "it is a folder");
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            warnings.push_back(cannotRead + std::generic_category().message(errno));
            continue;
        }
        detail::SettingsFileValues read = detail::readSettingsFile(in, table_, file);
        warnings.insert(warnings.end(), read.warnings.begin(), read.warnings.end());
        // The line loop ends in the same way at the end of the file and on a read error; bad()
        // tells them apart. The values from lines read before the error are still merged below.
        if (in.bad())
            warnings.push_back(cannotRead + "reading failed");
        // Across files the first file that sets a name wins.
        for (auto& [name, value] : read.values)
            fileValues_.try_emplace(name, std::move(value));
    }
    return warnings;
}

namespace {

// A static inside a function is built at first use, so it is ready even for a caller that runs
// during another file's static initialisation.
std::mutex& testSourceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to the shared pointer itself, so a caller must hold testSourceMutex() for
// as long as it uses it.
std::shared_ptr<const SettingsSource>& testSource() {
    static std::shared_ptr<const SettingsSource> source;
    return source;
}

}  // namespace

// Returns a shared owner: a source already handed out lives on when a test replaces it.
std::shared_ptr<const SettingsSource> processSettings() {
    {
        std::lock_guard lock(testSourceMutex());
        if (testSource())
            return testSource();
    }
    // Reached only without a test source, and after the lock is released. The source is built
    // once; its files wait for the first value() call.
    static const std::shared_ptr<const SettingsSource> source =
        std::make_shared<const SettingsSource>(programSettingsTable(), processEnvironment());
    return source;
}

std::string setting(std::string_view name) {
    return processSettings()->value(name);
}

// All slashes at the joint are dropped and one is put back: "base//" and "/feeds/a" give
// "base/feeds/a". An empty path leaves the base with one slash at its end.
std::string downloadServerUrl(std::string_view path) {
    std::string url = setting("TAVRI_DOWNLOAD_BASE_URL");
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    url += '/';
    url += path;
    return url;
}

// Code that took the earlier source from processSettings() keeps using it; only later calls see
// the change.
void setTestSettingsSource(std::shared_ptr<const SettingsSource> source) {
    std::lock_guard lock(testSourceMutex());
    testSource() = std::move(source);
}

}  // namespace tavri
