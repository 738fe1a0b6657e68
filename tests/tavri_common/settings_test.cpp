/*
 * Checks where a setting's value comes from: the environment, then the user file, then the system
 * files in order, then the table's default. environmentOf() stands in for the process environment
 * and SettingsFolders supplies the folders, so a SettingsSource built from the two reads the
 * test's own files. Other tests hold the README to the program's table, pin down the warnings for
 * bad lines and keep secrets out of the log. The last fixture installs a source for the whole
 * program and calls the real readers, so it has to take that source out again after each test.
 */
#include "tavri_common/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dns_client/dns_settings.h"
#include "peer_selection/service_list.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tavri_common/environment_conf.h"
#include "tavri_lmap_report/lmap_report.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;
using Variables = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The returned function owns its map, so it can outlive the caller. A variable set to an empty
// string comes back as an empty string and an absent one as nullopt; the tests rely on that
// difference.
Environment environmentOf(Variables variables) {
    return [variables = std::move(variables)](const std::string& name) {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
}

// Replaces any earlier content. Binary mode keeps bytes such as \r\n as given, and the temporary
// stream is closed at the end of the statement, so a read right after it sees the whole text.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// TOKEN has an empty default because a SettingsSource refuses a table that gives a secret one.
const SettingsTable kTable = {
    {"ALPHA", "alpha-default", false, "a plain setting", ""},
    {"BETA", "beta-default", false, "another plain setting", ""},
    {"TOKEN", "", true, "a secret", ""},
};

// A user folder and two system folders of the test's own, and the
// environment that points at them.
class SettingsFolders : public ::testing::Test {
  protected:
    fs::path userFile() const { return dir_ / "user" / "tavri" / "settings.conf"; }
    // Only 1 and 2 are useful as index: folders() lists no other system folder. The path below
    // each folder has to match what settingsFiles() appends, or the source would not find the
    // file.
    fs::path systemFile(int index) const {
        return dir_ / ("system" + std::to_string(index)) / "tavri" / "settings.conf";
    }
    // system1 stands first in the list, so its file wins over that of system2.
    Variables folders() const {
        return {
            {"XDG_CONFIG_HOME", (dir_ / "user").string()},
            {"XDG_CONFIG_DIRS", (dir_ / "system1").string() + ":" + (dir_ / "system2").string()}};
    }
    // merge() keeps the entries extra already has, so a test can also replace one of the folder
    // variables. Files may still be written after this call, since the source reads them at its
    // first lookup.
    std::shared_ptr<SettingsSource> source(const SettingsTable& table, Variables extra = {}) const {
        extra.merge(folders());
        return std::make_shared<SettingsSource>(table, environmentOf(std::move(extra)));
    }

    test::TempDir dir_;
};

// The README's settings rows, cell by cell.
std::vector<Lines> readmeSettingsRows() {
    std::ifstream in(fs::path(TAVRI_SOURCE_DIR) / "README.md");
    std::vector<Lines> rows;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        // Each second-level heading switches the section on or off. A "### " line does not match,
        // so subsections stay part of it.
        if (line.starts_with("## "))
            inSection = line == "## Settings";
        // Setting names stand in backticks, which tells their rows from the table's header and its
        // line of dashes.
        if (!inSection || !line.starts_with("| `"))
            continue;
        Lines cells;
        // Dropping the leading bar avoids an empty first cell, and nothing follows the closing
        // bar, so "| `A` | `x` |  | text |" gives four cells: `A`, `x`, an empty one and text.
        std::stringstream cellsText(line.substr(1));
        for (std::string cell; std::getline(cellsText, cell, '|');) {
            // A cell of blanks has no first character to cut from and becomes empty. Otherwise "
            // yes " has its first letter at 1 and its last at 3, which gives a length of 3.
            const auto first = cell.find_first_not_of(' ');
            cells.push_back(first == std::string::npos
                                ? ""
                                : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(Settings, TheReadmeTableIsTheProgramTable) {
    std::vector<Lines> expected;
    for (const SettingDefinition& entry : programSettingsTable()) {
        // A documented default replaces the plain one in the README, for values that need words
        // around them.
        const std::string shownDefault = entry.documentedDefault.empty()
                                             ? "`" + entry.defaultValue + "`"
                                             : entry.documentedDefault;
        expected.push_back(
            {"`" + entry.name + "`", shownDefault, entry.secret ? "yes" : "", entry.meaning});
        // Where words are used, they must still quote the real default in backticks, so that a
        // changed default cannot leave the README behind.
        if (!entry.documentedDefault.empty() && !entry.defaultValue.empty()) {
            EXPECT_NE(entry.documentedDefault.find("`" + entry.defaultValue + "`"),
                      std::string::npos)
                << entry.name;
        }
    }
    // Comparing whole lists also catches rows that are missing, left over or in another order.
    EXPECT_EQ(readmeSettingsRows(), expected);
}

TEST(Settings, TheFilesComeFromTheXdgFolders) {
    // The files are listed in the order they are consulted, and need not exist. An empty variable
    // counts as unset, and without HOME or XDG_CONFIG_HOME there is no user file at all.
    const struct Case {
        Variables variables;
        Lines files;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}, {"XDG_CONFIG_DIRS", "/a:/b"}},
         {"/c/tavri/settings.conf", "/a/tavri/settings.conf", "/b/tavri/settings.conf"}},
        {{{"HOME", "/h"}}, {"/h/.config/tavri/settings.conf", "/etc/xdg/tavri/settings.conf"}},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}, {"XDG_CONFIG_DIRS", ""}},
         {"/h/.config/tavri/settings.conf", "/etc/xdg/tavri/settings.conf"}},
        // Relative folders and empty entries are not folders of the XDG lists.
        {{{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}, {"XDG_CONFIG_DIRS", "/a::b:/d"}},
         {"/h/.config/tavri/settings.conf", "/a/tavri/settings.conf", "/d/tavri/settings.conf"}},
        {{}, {"/etc/xdg/tavri/settings.conf"}},
    };
    for (const Case& c : cases) {
        Lines files;
        for (const fs::path& file : settingsFiles(environmentOf(c.variables)))
            files.push_back(file.string());
        EXPECT_EQ(files, c.files) << ::testing::PrintToString(c.variables);
    }
}

TEST_F(SettingsFolders, TheEnvironmentComesBeforeEachFileInTurnAndTheDefaultLast) {
    // Each place gives ALPHA a value, an empty value or nothing.
    const std::optional<std::string> none;
    // An empty value counts as no value and passes the lookup on: an empty environment entry with
    // "user" in the user file gives "user".
    const struct Case {
        std::optional<std::string> environment, user, system1, system2;
        std::string expected;
    } cases[] = {
        {"env", "user", "sys1", "sys2", "env"}, {none, "user", "sys1", "sys2", "user"},
        {"", "user", "sys1", "sys2", "user"},   {none, none, "sys1", "sys2", "sys1"},
        {"", "", "sys1", "sys2", "sys1"},       {none, none, none, "sys2", "sys2"},
        {"", "", "", "sys2", "sys2"},           {none, none, none, none, "alpha-default"},
        {"", "", "", "", "alpha-default"},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // This removes the test's whole folder; writeFile() makes the folders again for each case.
        fs::remove_all(dir_.path(), ignored);
        const std::pair<fs::path, std::optional<std::string>> files[] = {
            {userFile(), c.user}, {systemFile(1), c.system1}, {systemFile(2), c.system2}};
        for (const auto& [file, value] : files) {
            // A file that leaves ALPHA out still sets something else.
            writeFile(file, value ? "ALPHA=" + *value + "\n" : "BETA=elsewhere\n");
        }
        Variables environment;
        // An absent value leaves ALPHA out of the map, while an empty one puts it in, so both
        // forms are tried.
        if (c.environment)
            environment["ALPHA"] = *c.environment;
        // Each case needs a source of its own, because a source keeps what it read at its first
        // lookup.
        EXPECT_EQ(source(kTable, environment)->value("ALPHA"), c.expected)
            << "environment " << c.environment.value_or("(unset)") << ", user "
            << c.user.value_or("(unset)") << ", first " << c.system1.value_or("(unset)")
            << ", second " << c.system2.value_or("(unset)");
    }
}

TEST_F(SettingsFolders, FilesAreReadAtTheFirstLookupOnlyTheEnvironmentAtEach) {
    writeFile(userFile(), "ALPHA=first\n");
    std::optional<std::string> environmentValue;
    // environmentValue is captured by reference, so a later change reaches the source. Other
    // names, among them the folder variables, are answered from folders().
    SettingsSource settings(kTable, [&](const std::string& name) {
        if (name == "ALPHA")
            return environmentValue;
        return environmentOf(folders())(name);
    });
    // Written after construction but before any lookup, so seeing this value shows that the
    // constructor reads no file.
    writeFile(userFile(), "ALPHA=before the first lookup\n");
    EXPECT_EQ(settings.value("ALPHA"), "before the first lookup");
    writeFile(userFile(), "ALPHA=too late\n");
    EXPECT_EQ(settings.value("ALPHA"), "before the first lookup");
    environmentValue = "now set";
    EXPECT_EQ(settings.value("ALPHA"), "now set");
}

TEST_F(SettingsFolders, LinesOfAnotherFormAndUnknownNamesWarnOnceWithFileAndLine) {
    writeFile(userFile(),
              "\xEF\xBB\xBF# a comment\n"
              "\n"
              "  ALPHA = spaced value \r\n"
              "ALPHA_TYPO=x\n"
              "just some words\n"
              "1BETA=x\n"
              "=x\n"
              "   # an indented comment\n"
              "BETA=a=b\n");
    fs::create_directories(systemFile(1));  // a folder where a file should be
    test::LogCapture logs;
    const auto settings = source(kTable);
    EXPECT_EQ(settings->value("ALPHA"), "spaced value");
    EXPECT_EQ(settings->value("BETA"), "a=b");
    // A repeated lookup must add no warnings to the list compared below.
    EXPECT_EQ(settings->value("ALPHA"), "spaced value");
    const std::string user = userFile().string();
    // The second system file does not exist, and that is no reason for a warning, unlike the
    // folder in place of the first.
    EXPECT_EQ(
        logs.linesOf("Settings"),
        (Lines{
            "WARNING " + user + ":4: not a known setting, ignored",
            "WARNING " + user + ":5: not a NAME=value line, ignored",
            "WARNING " + user + ":6: not a NAME=value line, ignored",
            "WARNING " + user + ":7: not a NAME=value line, ignored",
            "WARNING Cannot read settings file " + systemFile(1).string() + ": it is a folder",
        }));
}

TEST_F(SettingsFolders, ASecretNeverReachesTheLog) {
    const std::string secret = "czPovpF6APOctKUy";
    writeFile(userFile(), "TOKEN=" + secret + "\n");
    // The same secret mistyped in every way a line can go wrong.
    writeFile(systemFile(1),
              "TOKEN " + secret + "\nTOKN=" + secret + "\n" + secret + "==\n" + secret + "\n");
    // At the finest level even the most detailed messages are captured. The logger is shared, so
    // its former level is put back afterwards.
    Logger& log = Logger::get("Settings");
    const std::optional<LogLevel> level = log.level();
    log.setLevel(LogLevel::finest);
    test::LogCapture logs;
    EXPECT_EQ(source(kTable)->value("TOKEN"), secret);
    EXPECT_EQ(source(kTable, {{"TOKEN", secret}})->value("TOKEN"), secret);
    log.setLevel(level);

    // Each source warns of the four bad lines, without a word of them.
    EXPECT_EQ(logs.recordsOf("Settings").size(), 8u);
    for (const LogRecord& record : logs.records()) {
        // Looking for only the start of the secret also finds a shortened copy. In the line ending
        // in "==" the secret stands where a name belongs, so a warning must not quote unknown
        // names either.
        EXPECT_EQ(formatLogRecord(record).find("czNjcjN0"), std::string::npos)
            << formatLogRecord(record);
    }
}

TEST(Settings, ATableNamesEachSettingOnceAndGivesNoSecretADefault) {
    // Both faults of a table are reported by the constructor, before any lookup.
    const SettingsTable twice = {kTable[0], kTable[0]};
    const SettingsTable secretDefault = {{"KEY", "compiled-in", true, "a key", ""}};
    EXPECT_THROW(SettingsSource(twice, environmentOf({})), std::invalid_argument);
    EXPECT_THROW(SettingsSource(secretDefault, environmentOf({})), std::invalid_argument);
    // A lookup of a name outside the table is a fault of the code that asks.
    EXPECT_THROW(SettingsSource(kTable, environmentOf({})).value("GAMMA"), std::invalid_argument);
}

// Every reader of a program setting, and where it hands the value on.
const std::map<std::string, std::function<std::string()>> kReaders = {
    {"TAVRI_SERVICE_LIST_HOST_V4", [] { return ServiceListHosts::fromEnvironment().ipv4; }},
    {"TAVRI_SERVICE_LIST_HOST_V6", [] { return ServiceListHosts::fromEnvironment().ipv6; }},
    {"TAVRI_REPORT_NAMESPACE", [] { return lmapNamespaceDomain(); }},
    {"TAVRI_AGENT_ENVIRONMENT_NAME", [] { return EnvironmentConf::configuredEnvironmentName(); }},
    {"TAVRI_DNS_REFLECTION_ZONE",
     [] { return dns::DnsSettings::fromEnvironment().reflectionZone; }},
    {"TAVRI_DNS_SIGNED_NAME", [] { return dns::DnsSettings::fromEnvironment().signedTestName; }},
    {"TAVRI_DNS_BROKEN_NAME", [] { return dns::DnsSettings::fromEnvironment().brokenTestName; }},
    {"TAVRI_DNS_THIRD_NAME", [] { return dns::DnsSettings::fromEnvironment().thirdTestName; }},
};

class ProgramSettingReaders : public SettingsFolders {
  protected:
    // The installed source is global and points into this test's temporary folder, so it must not
    // stay for later tests.
    void TearDown() override { setTestSettingsSource(nullptr); }
    // Installs a new source on each call, since an earlier one would still hold the old file's
    // values. The reader takes no source as an argument; it finds the installed one by itself.
    std::string readWith(const std::string& name, Variables environment = {}) {
        setTestSettingsSource(source(programSettingsTable(), std::move(environment)));
        return kReaders.at(name)();
    }
};

TEST_F(ProgramSettingReaders, EachSettingReachesItsReaderFromTheEnvironmentAndTheUserFile) {
    // File and environment hold different values, so the result shows which of them won. A setting
    // is tried here only if kReaders has an entry for it.
    for (const auto& [name, reader] : kReaders) {
        writeFile(userFile(), name + "=file." + name + ".test\n");
        EXPECT_EQ(readWith(name, {{name, "env." + name + ".test"}}), "env." + name + ".test");
        EXPECT_EQ(readWith(name), "file." + name + ".test");
        fs::remove(userFile());
        EXPECT_EQ(readWith(name),
                  SettingsSource(programSettingsTable(), environmentOf({})).value(name));
    }
    // The engine's own defaults are the table's.
    setTestSettingsSource(source(programSettingsTable()));
    // A default-constructed DnsSettings does not ask the settings source, so its built-in values
    // could drift from the table; the comparison ties the two together.
    const dns::DnsSettings defaults;
    const dns::DnsSettings unset = dns::DnsSettings::fromEnvironment();
    EXPECT_EQ(std::tie(defaults.reflectionZone, defaults.signedTestName, defaults.brokenTestName,
                       defaults.thirdTestName),
              std::tie(unset.reflectionZone, unset.signedTestName, unset.brokenTestName,
                       unset.thirdTestName));
}

}  // namespace
}  // namespace tavri
