// The README's run command as a user types it: tools/run.sh, which runs the program inside the
// local lab, headless and in a real window on a virtual X server.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

#include "local_lab/file_overlay.h"
#include "support/process_run.h"
#include "support/temp_dir.h"
#include "tavri_database/sql.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using lab::EnvironmentChange;

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<sql::Row> rowsOf(const std::filesystem::path& database, const std::string& query) {
    if (!std::filesystem::exists(database))
        return {};
    sql::Connection connection(database);
    return connection.query(query);
}

// The value the console gives for a result cell ("Download: 94.51 Mbps"), or none.
std::optional<std::string> printedValue(const std::string& out, const std::string& name) {
    const std::string start = name + ": ";
    for (std::size_t at = 0; at < out.size();) {
        const auto end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        if (line.starts_with(start))
            return line.substr(start.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

class RunCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = test::labUnavailable(TAVRI_LAB_PROGRAM))
            GTEST_SKIP() << "the local lab cannot run here: " << *reason;
    }

    // tools/run.sh over the built program with the lab home in the test's folder, as from a
    // shell that has no display and none of the program's variables.
    test::ProcessResult runScript(std::vector<std::string> options,
                                  std::vector<EnvironmentChange> changes = {},
                                  const test::LineListener& onLine = {},
                                  std::vector<std::string> wrapper = {}) {
        std::vector<std::string> argv = std::move(wrapper);
        for (const auto& part :
             {std::string("bash"), std::string(TAVRI_SOURCE_DIR) + "/tools/run.sh",
              std::string("--no-build"), std::string("--home"), home.string()})
            argv.push_back(part);
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<EnvironmentChange> environment{
            {"TAVRI_BUILD_DIR", TAVRI_BUILD_DIR},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"XAUTHORITY", std::nullopt},
            {"TAVRI_DUMP_REPORT", std::nullopt},
            {"TAVRI_IMMEDIATE_MEASUREMENT", std::nullopt},
            {"TAVRI_AUTO_MEASURE", std::nullopt},
        };
        environment.insert(environment.end(), changes.begin(), changes.end());
        return test::runProcess(argv, TAVRI_SOURCE_DIR, environment, 280s, onLine);
    }

    std::filesystem::path database() const { return home / "Documents" / "tavri_db.sqlite"; }
    std::filesystem::path report() const { return home / "report.json"; }

    test::TempDir folder;
    const std::filesystem::path home = folder.path() / "lab-home";
};

TEST_F(RunCommandTest, HeadlessItMeasuresPrintsTheValuesAndKeepsTheReportItStored) {
    const std::string hostsBefore = fileText("/etc/hosts");
    const std::string bundleBefore = fileText(lab::kSystemCaBundle);

    const std::filesystem::path log = folder.path() / "tavri.log";
    const test::ProcessResult result =
        runScript({"--offscreen", "--fresh"}, {{"TAVRI_DUMP_LOG", log.string()}});
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    // The program runs with its native plug-in beside it, as installed; the note is an INFO
    // record, so it is in the log file and not on the console.
    EXPECT_NE(fileText(log).find("Registered native plug-in"), std::string::npos) << fileText(log);
    EXPECT_EQ(result.err.find("Registered native plug-in"), std::string::npos) << result.err;

    // Each phase once, in the engine's order, before the values.
    std::size_t at = 0;
    for (const char* phase :
         {"Preparando o seu teste...", "Latência", "Upload", "Download", "Preparando relatório"}) {
        at = result.out.find(std::string("\n") + phase + "\n", at);
        ASSERT_NE(at, std::string::npos) << phase << " is missing or out of order:\n" << result.out;
        ++at;
    }
    for (const char* cell : {"Download", "Upload", "Latência", "Jitter", "Perda"}) {
        const auto value = printedValue(result.out, cell);
        ASSERT_TRUE(value) << cell << " is not printed:\n" << result.out;
        EXPECT_FALSE(value->starts_with("-") || value->starts_with("—")) << cell << ": " << *value;
    }
    const auto stored = rowsOf(database(), "SELECT lmap_report FROM tavri_lmap_report");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::get<std::string>(stored[0].get("lmap_report")), fileText(report()));
    EXPECT_NE(result.out.find("run.sh: report: " + report().string()), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("run.sh: database: " + database().string()), std::string::npos)
        << result.out;

    EXPECT_EQ(fileText("/etc/hosts"), hostsBefore);
    EXPECT_EQ(fileText(lab::kSystemCaBundle), bundleBefore);
}

// A list that cannot be fetched leaves its family without servers, so the run fails at its
// first step, before it stores anything: no measurement, no row, no report.
TEST_F(RunCommandTest, AFailingServiceListEndsWithOneAndTheReasonAndStoresNothing) {
    const test::ProcessResult result =
        runScript({"--offscreen", "--fresh", "--service-list-status", "503"});
    EXPECT_EQ(result.code, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("Serviço da Service List não disponível"), std::string::npos)
        << result.err;
    EXPECT_TRUE(rowsOf(database(), "SELECT id FROM tavri_measurement").empty());
    EXPECT_FALSE(std::filesystem::exists(report()));
    EXPECT_EQ(result.out.find("run.sh: report:"), std::string::npos) << result.out;
}

// What the exit code tells a calling script, in lab conditions that break the path or the
// store. Each case runs on the home the one before it left: the last needs a home that has
// measured.
TEST_F(RunCommandTest, TheExitCodeSaysWhatHappenedInEachLabCondition) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int code;
        // Each on a line of standard error of its own.
        std::vector<std::string> errors;
        std::size_t rows;  // in the database afterwards
        std::vector<EnvironmentChange> environment = {};
    };
    const std::string notOurs(8192, 'x');
    const std::string unopenable = "Não foi possível abrir o banco de dados " + database().string();
    // A file where the report's folder would go: no user, root included, can write there.
    const std::filesystem::path blocker = folder.path() / "blocker";
    std::ofstream(blocker) << "not a folder";
    const std::string unwritable = (blocker / "report.json").string();
    const std::vector<Case> cases{
        // The store's failure outweighs the test's: nothing was kept.
        {"a database that is not ours, and no bandwidth server",
         {"--no-bandwidth-server"},
         1,
         {unopenable + ": file is not a database\n",
          "Não foi possível salvar a medição: file is not a database\n"},
         0},
        {"no bandwidth server",
         {"--no-bandwidth-server"},
         2,
         {"Testes que terminaram com erro: Download e upload"},
         1},
        {"UDP blocked", {"--block-udp"}, 2, {"Testes que terminaram com erro: Latência IPv"}, 2},
        {"a path that goes silent mid-test",
         {"--silent-streams-after", "64"},
         2,
         {"Testes que terminaram com erro: Download e upload"},
         3},
        {"a refused upload",
         {"--collector-status", "503"},
         0,
         {"O relatório ficou pendente e será enviado após a próxima medição."},
         4},
        {"a report file that cannot be written",
         {},
         2,
         {"Não foi possível gravar o relatório em " + unwritable + ": "},
         5,
         {{"TAVRI_DUMP_REPORT", unwritable}}},
        // The stored identity gives the failed run a row of its own, with no values.
        {"no server list on a home that measured",
         {"--service-list-status", "503"},
         2,
         {"Serviço da Service List não disponível"},
         6},
    };
    std::filesystem::create_directories(database().parent_path());
    std::ofstream(database()) << notOurs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"--offscreen"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const test::ProcessResult result = runScript(options, c.environment);
        EXPECT_EQ(result.code, c.code) << result.out << result.err;
        for (const std::string& expected : c.errors)
            EXPECT_NE(result.err.find("\n" + expected), std::string::npos) << result.err;
        // One line a warning: the stacks of the failures are for the log file. Standard
        // output names no failure.
        EXPECT_EQ(result.err.find("\n#0 "), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("not a database"), std::string::npos) << result.out;
        const bool stored = c.code != 1;
        const bool written = stored && c.environment.empty();
        // A report file is named only when one was written.
        EXPECT_EQ(result.out.find("Relatório: ") != std::string::npos, written) << result.out;
        EXPECT_EQ(result.out.find("run.sh: report:") != std::string::npos, written) << result.out;
        if (c.code == 1) {
            EXPECT_EQ(fileText(database()), notOurs);
            std::filesystem::remove(database());
        }
        EXPECT_EQ(rowsOf(database(), "SELECT id FROM tavri_measurement").size(), c.rows);
    }
}

// A test that ended in error has no value, as one whose server could not be reached: NULL in
// the row and no number on the console, never a 0 of the seconds before the path failed.
TEST_F(RunCommandTest, ATestThatEndedInErrorStoresAndPrintsNoValue) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> nullColumns;  // of either family
        std::vector<std::string> emptyCells;   // "—", or "-" with its unit
    };
    const std::vector<std::string> speed{"download_bps", "upload_bps", "download_v6_bps",
                                         "upload_v6_bps"};
    const std::vector<Case> cases{
        {"no bandwidth server", {"--no-bandwidth-server"}, speed, {"Download", "Upload"}},
        {"a path that goes silent after a MiB",
         {"--silent-streams-after", "1"},
         speed,
         {"Download", "Upload"}},
        {"UDP blocked",
         {"--block-udp"},
         {"latencia_ms", "jitter_ms", "perda_pacotes_percentual", "latencia_v6_ms", "jitter_v6_ms",
          "perda_pacotes_v6_percentual"},
         {"Latência", "Jitter", "Perda"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options{"--offscreen", "--fresh"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const test::ProcessResult result = runScript(options);
        EXPECT_EQ(result.code, 2) << result.out << result.err;
        for (const std::string& cell : c.emptyCells) {
            const auto value = printedValue(result.out, cell);
            ASSERT_TRUE(value) << cell << " is not printed:\n" << result.out;
            EXPECT_TRUE(value->starts_with("—") || value->starts_with("-"))
                << cell << ": " << *value;
        }
        const auto rows = rowsOf(database(), "SELECT * FROM tavri_measurement");
        ASSERT_EQ(rows.size(), 1u);
        for (const std::string& column : c.nullColumns)
            EXPECT_TRUE(sql::isNull(rows[0].get(column))) << column;
    }
}

// On a virtual X server: the platform plug-in, the fonts, the window's size and its frames on
// a real display server, as a desktop user gets them.
class RealWindowTest : public RunCommandTest {
  protected:
    void SetUp() override {
        RunCommandTest::SetUp();
        if (IsSkipped())
            return;
        if (std::system("command -v xvfb-run >/dev/null && command -v import >/dev/null") != 0)
            GTEST_SKIP() << "xvfb-run or import is not installed (tools/install-deps.sh)";
    }

    // xvfb-run around the command, on a display number of this test's own.
    std::vector<std::string> virtualDisplay() const {
        return {"xvfb-run",
                "-n",
                display_,
                "-f",
                (folder.path() / "xauthority").string(),
                "-s",
                "-screen 0 1400x1000x24"};
    }

    // A picture of the whole X screen, kept with the test's artefacts.
    void screenshot(const std::string& name) const {
        std::filesystem::create_directories(artefacts());
        const std::string command = "XAUTHORITY=" + (folder.path() / "xauthority").string() +
                                    " import -display :" + display_ + " -window root " +
                                    (artefacts() / (name + ".png")).string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // A window drew on the screen: Xvfb's own root is one plain colour.
        const QImage image(QString::fromStdString((artefacts() / (name + ".png")).string()));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 20) << name << " shows no window";
    }

    static std::filesystem::path artefacts() {
        return std::filesystem::path(TAVRI_TEST_ARTEFACTS_DIR) / "e2e_run_command_test";
    }

    // A display number that differs between the tests ctest runs side by side.
    const std::string display_ = std::to_string(140 + ::getpid() % 500);
};

TEST_F(RealWindowTest, TheImmediateMeasurementRunsInAWindowAndEndsWithZero) {
    bool shotDuringRun = false;
    const test::ProcessResult result = runScript(
        {"--fresh"}, {{"TAVRI_IMMEDIATE_MEASUREMENT", "true"}},
        [&](test::Stream stream, const std::string& line, int) {
            // The home screen with the dials, while the bandwidth test runs.
            if (stream == test::Stream::out && line == "Download" && !shotDuringRun) {
                std::this_thread::sleep_for(2s);
                screenshot("home-during-download");
                shotDuringRun = true;
            }
        },
        virtualDisplay());
    ASSERT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_TRUE(shotDuringRun) << result.out;
    EXPECT_TRUE(printedValue(result.out, "Download")) << result.out;
    EXPECT_EQ(rowsOf(database(), "SELECT id FROM tavri_measurement").size(), 1u);
}

// Measuring at opening in a window, the program opens the report and stays; SIGTERM to the
// script ends it the orderly way (128 + 15).
TEST_F(RealWindowTest, AnAutomaticMeasurementOpensTheReportAndSigtermEndsTheRun) {
    std::vector<std::string> wrapper = virtualDisplay();
    // The script's own process id first, so that the signal goes to the script alone.
    for (const char* part : {"bash", "-c", "echo \"script pid $$\"; exec \"$@\"", "script"})
        wrapper.emplace_back(part);
    pid_t script = 0;
    bool shotAtReport = false;
    const test::ProcessResult result = runScript(
        {"--fresh"}, {{"TAVRI_AUTO_MEASURE", "true"}},
        [&](test::Stream stream, const std::string& line, int) {
            if (stream != test::Stream::out)
                return;
            if (line.starts_with("script pid "))
                script = std::stoi(line.substr(11));
            // Posted after storing; the report opens 1.5 s after the run completes.
            if (line.starts_with("resposta do collector") && script > 0 && !shotAtReport) {
                std::this_thread::sleep_for(3s);
                screenshot("report");
                shotAtReport = true;
                ::kill(script, SIGTERM);
            }
        },
        wrapper);
    EXPECT_TRUE(shotAtReport) << result.out << result.err;
    EXPECT_EQ(result.code, 143) << result.out << result.err;
    EXPECT_EQ(rowsOf(database(), "SELECT id FROM tavri_measurement").size(), 1u);
}

}  // namespace
}  // namespace tavri
