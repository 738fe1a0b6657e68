/*
 * Exercises the wiring between the logger, the telemetry client and the settings: which records
 * are forwarded, where the log file goes, which kind of client the settings give, and which clicks
 * count as taps. A recording client takes the place of a collector, and a scoped settings source
 * takes the place of the environment. Log listeners and the settings source are shared by the
 * whole process, so a test that installs one takes it out or replaces it before it ends.
 */
#include "tavri_telemetry/telemetry_setup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tavri_common/log_file.h"
#include "tavri_common/settings.h"
#include "tavri_telemetry/http_batch_telemetry_client.h"

namespace tavri {
namespace {

// One forwarded record as the client received it, so a test can check level, text and attributes
// together.
struct LogLine {
    TelemetryLevel level;
    std::string message;
    TelemetryAttributes context;
};

// Records from any thread, as the forwarder calls it.
struct RecordingTelemetry : NullTelemetryClient {
    void log(TelemetryLevel level, std::string message, TelemetryAttributes context) override {
        std::lock_guard lock(mutex);
        lines.push_back({level, std::move(message), std::move(context)});
    }
    // Takes no lock, unlike log: the test's clicks are delivered on the same thread that later
    // reads taps.
    void interaction(std::string target) override { taps.push_back(std::move(target)); }
    // Copies the matches while holding the lock, so the caller can inspect them while other
    // threads go on logging. The at() call throws when a record has no "loggerName", which makes
    // that attribute a requirement for each forwarded record.
    std::vector<LogLine> linesOf(const std::string& logger) {
        std::lock_guard lock(mutex);
        std::vector<LogLine> out;
        for (const auto& line : lines) {
            if (line.context.at("loggerName") == logger)
                out.push_back(line);
        }
        return out;
    }
    std::mutex mutex;
    std::vector<LogLine> lines;
    std::vector<std::string> taps;
};

// Makes the given map the program's whole environment for the length of a scope. It does not
// remember a source set earlier, so scopes should follow one another and not be nested.
class ScopedSettings {
  public:
    explicit ScopedSettings(std::map<std::string, std::string> values) {
        // The lambda owns the map, because the settings source may call it long after the
        // constructor's argument is gone. A name that is not in the map reads as unset and does
        // not fall back to the real environment, which keeps the developer's own variables out of
        // the results.
        auto environment =
            [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
            const auto found = values.find(name);
            if (found == values.end())
                return std::nullopt;
            return found->second;
        };
        setTestSettingsSource(
            std::make_shared<SettingsSource>(programSettingsTable(), std::move(environment)));
    }
    ~ScopedSettings() { setTestSettingsSource(nullptr); }
};

TEST(TelemetrySetup, LogLevelsMapToTheCollectorsLevelsByValue) {
    // The severe end stops at error: 1000 and 1200 both give it, yet 2000 gives info, as 0 does. A
    // mapping written as "1000 and above is error" would therefore fail on the last row.
    const std::vector<std::pair<int, TelemetryLevel>> cases = {
        {0, TelemetryLevel::info},    {300, TelemetryLevel::trace},  {400, TelemetryLevel::debug},
        {500, TelemetryLevel::debug}, {700, TelemetryLevel::info},   {800, TelemetryLevel::info},
        {900, TelemetryLevel::warn},  {1000, TelemetryLevel::error}, {1200, TelemetryLevel::error},
        {2000, TelemetryLevel::info},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(mapLogLevelToLoki(value), expected) << value;
}

TEST(TelemetrySetup, TheForwarderSendsRecordsFromInfoUpAndNotTheClientsOwn) {
    test::LogCapture quiet;
    auto telemetry = std::make_shared<RecordingTelemetry>();
    // The returned handle is what removeListener needs later. Without that removal the listener
    // would keep forwarding the records of later tests.
    const auto forwarder = forwardLogsTo(telemetry);
    Logger& log = Logger::get("ForwarderTest");
    log.fine("below the root level");
    log.warning("upload failed", std::runtime_error("timeout"));
    log.info("plain");
    // This is the client's own logger. If its warnings were forwarded, a failed batch would
    // produce a record to send, whose failure would produce another, without end.
    Logger::get("TelemetryClient").warning("Sending a telemetry batch failed");
    Logger::removeListener(forwarder);

    const auto lines = telemetry->linesOf("ForwarderTest");
    // Three records were logged under this name and two arrive, in the order they were logged: the
    // fine one is dropped.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, TelemetryLevel::warn);
    // The logger's name goes in front in brackets and the exception's text at the end in
    // parentheses, so the message can be read without its attributes.
    EXPECT_EQ(lines[0].message, "[ForwarderTest] upload failed (ERROR: timeout)");
    EXPECT_EQ(lines[0].context,
              (TelemetryAttributes{{"loggerName", "ForwarderTest"}, {"loggerLevel", "WARNING"}}));
    EXPECT_EQ(lines[1].message, "[ForwarderTest] plain");
    EXPECT_EQ(lines[1].level, TelemetryLevel::info);
    EXPECT_TRUE(telemetry->linesOf("TelemetryClient").empty());
}

TEST(TelemetrySetup, SetupLoggingWritesTheFileItIsGivenOrSaysWhyNot) {
    test::TempDir dir;
    test::LogCapture quiet;
    auto telemetry = std::make_shared<RecordingTelemetry>();
    {
        // With no settings at all there is no log file, and that is not an error: the console
        // stays empty.
        ScopedSettings settings({});
        std::ostringstream console;
        EXPECT_EQ(setupLogging(telemetry, console).name(), "Main");
        EXPECT_FALSE(logFileInstalled());
        EXPECT_EQ(console.str(), "");
    }
    {
        // Neither folder exists yet, so setup has to create the parents before it can open the
        // file.
        const auto path = dir / "missing" / "folder" / "tavri.log";
        ScopedSettings settings({{"TAVRI_DUMP_LOG", path.string()}});
        std::ostringstream console;
        Logger& main = setupLogging(telemetry, console);
        main.fine("not written");
        main.info("written");
        // The file must be closed before it is read back, or the line could still be sitting in a
        // buffer.
        closeLogFile();
        EXPECT_EQ(console.str(), "");
        std::ifstream in(path);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_NE(line.find(" INFO Main - written"), std::string::npos) << line;
        EXPECT_FALSE(std::getline(in, line));
        // Set up twice, logging still forwards each record once.
        EXPECT_EQ(telemetry->linesOf("Main").size(), 1u);
    }
    {
        // A regular file stands where the log's folder would have to be, so the path cannot be
        // created on any system. Setup must still return a working logger.
        std::ofstream(dir / "plain-file") << "x";
        ScopedSettings settings({{"TAVRI_DUMP_LOG", (dir / "plain-file" / "tavri.log").string()}});
        std::ostringstream console;
        EXPECT_EQ(setupLogging(telemetry, console).name(), "Main");
        EXPECT_FALSE(logFileInstalled());
        // Searching backwards from position 0 is a test for a prefix. The rest of the message is
        // left open because it depends on the cause.
        EXPECT_EQ(console.str().rfind("Error while setting log file dumping: ", 0), 0u)
            << console.str();
    }
    // Leaves logging attached to a client that records nothing, so later tests do not write into
    // this test's recorder.
    setupLogging(std::make_shared<NullTelemetryClient>(), std::cerr);
}

TEST(TelemetrySetup, TelemetryIsOnOnlyWithAnHttpsEndpointAndAKey) {
    test::LogCapture quiet;
    struct Case {
        std::map<std::string, std::string> settings;
        bool on;
        std::string line;
    };
    const std::string endpoint = "https://collector.example/collect/0123456789abcdef";
    const std::string unset = "INFO Telemetry is off: no collector endpoint and key are configured";
    const std::string notHttps =
        "INFO Telemetry is off: the collector endpoint is not an https address";
    // An endpoint without a key and a key without an endpoint both count as unconfigured. The
    // address is judged once both are present, and one with no scheme is refused just like http.
    const std::vector<Case> cases = {
        {{}, false, unset},
        {{{"TAVRI_TELEMETRY_ENDPOINT", endpoint}}, false, unset},
        {{{"TAVRI_TELEMETRY_KEY", "s3cr3t-value"}}, false, unset},
        {{{"TAVRI_TELEMETRY_ENDPOINT", "http://collector.example/collect/0123"},
          {"TAVRI_TELEMETRY_KEY", "s3cr3t-value"}},
         false,
         notHttps},
        {{{"TAVRI_TELEMETRY_ENDPOINT", "collector.example"},
          {"TAVRI_TELEMETRY_KEY", "s3cr3t-value"}},
         false,
         notHttps},
        {{{"TAVRI_TELEMETRY_ENDPOINT", endpoint}, {"TAVRI_TELEMETRY_KEY", "s3cr3t-value"}},
         true,
         "INFO Telemetry is on"},
    };
    for (const Case& c : cases) {
        // The settings must be in place before the client is made, since they decide its kind.
        ScopedSettings settings(c.settings);
        quiet.clear();
        const auto client = makeTelemetryClient();
        EXPECT_EQ(dynamic_cast<HttpBatchTelemetryClient*>(client.get()) != nullptr, c.on);
        EXPECT_EQ(dynamic_cast<NullTelemetryClient*>(client.get()) != nullptr, !c.on);
        // Said once logging is set up, which the client comes before.
        EXPECT_TRUE(quiet.recordsOf("TelemetryClient").empty());
        logTelemetryState();
        // Comparing the whole list proves that one line was logged and that it contains neither
        // the endpoint nor the key.
        EXPECT_EQ(quiet.linesOf("TelemetryClient"), std::vector<std::string>{c.line});
    }
}

TEST(TelemetrySetup, TapsOnNamedWidgetsAreReportedOnceByTheNearestName) {
    test::ensureGuiApplication();
    auto telemetry = std::make_shared<RecordingTelemetry>();
    auto* tracker =
        new InteractionTracker(*static_cast<QApplication*>(QApplication::instance()), telemetry);
    QWidget window;
    window.setObjectName("home_page");
    auto* layout = new QVBoxLayout(&window);
    auto* named = new QPushButton("Iniciar", &window);
    named->setObjectName("start_button");
    auto* card = new QWidget(&window);
    card->setObjectName("server_card");
    // Has no name of its own, so a click on it must be credited to server_card, the nearest named
    // ancestor, and not to home_page further up. A plain widget ignores mouse events and Qt then
    // offers them to its parents, so the same click can be seen several times and must still count
    // once.
    auto* inner = new QWidget(card);
    inner->setFixedSize(40, 20);
    // Neither this window nor its button has a name, so a click there has nothing to be reported
    // as. It has no parent either, which is why the test deletes it.
    auto* anonymous = new QWidget;
    auto* unnamedWindow = new QVBoxLayout(anonymous);
    auto* plain = new QPushButton("x", anonymous);
    unnamedWindow->addWidget(plain);
    layout->addWidget(named);
    layout->addWidget(card);
    window.resize(200, 200);
    window.show();
    anonymous->show();

    QTest::mouseClick(named, Qt::LeftButton);
    QTest::mouseClick(inner, Qt::LeftButton);
    QTest::mouseClick(named, Qt::RightButton);
    QTest::mouseClick(plain, Qt::LeftButton);
    // Four clicks leave two entries: the right click and the click with no name above it add
    // nothing.
    EXPECT_EQ(telemetry->taps, (std::vector<std::string>{"start_button", "server_card"}));
    delete anonymous;
    // Deleted while the application lives on, so clicks in later tests do not reach this recorder.
    delete tracker;
}

}  // namespace
}  // namespace tavri
