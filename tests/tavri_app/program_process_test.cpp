// The program as the desktop starts it: a process of its own with private XDG folders.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QProcessEnvironment>

#include "app_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_core/preference_store.h"
#include "tavri_ui/app/app_lifecycle_service.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_ui/instance/app_links.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

class FakeColorScheme final : public SystemColorScheme {
  public:
    std::optional<Brightness> brightness() const override { return Brightness::light; }
};

class ProgramProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureTavriApplication(); }

    std::filesystem::path socketPath() const { return dir_ / "run" / "tavri" / "instance"; }
    std::filesystem::path logPath() const { return dir_ / "state" / "tavri.log"; }

    // Everything the program reads or writes stays in the test's folder, and no bus answers.
    std::unique_ptr<QProcess> start(QStringList arguments = {},
                                    const std::map<QString, QString>& settings = {}) {
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto folder = [this](const char* name) {
            return QString::fromStdString((dir_ / name).string());
        };
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", folder("home"));
        environment.insert("XDG_RUNTIME_DIR", folder("run"));
        environment.insert("XDG_CONFIG_HOME", folder("config"));
        environment.insert("XDG_CONFIG_DIRS", folder("etc"));
        environment.insert("XDG_CACHE_HOME", folder("cache"));
        environment.insert("XDG_DOCUMENTS_DIR", folder("documents"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder("no-session-bus"));
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder("no-system-bus"));
        environment.insert("TAVRI_DUMP_LOG", QString::fromStdString(logPath().string()));
        for (const char* name : {"TAVRI_IMMEDIATE_MEASUREMENT", "TAVRI_AUTO_MEASURE",
                                 "TAVRI_TELEMETRY_ENDPOINT", "TAVRI_TELEMETRY_KEY"})
            environment.remove(name);
        for (const auto& [name, value] : settings)
            environment.insert(name, value);
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(channels_);
        process->start(TAVRI_APP_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // Asks to raise the window until the program answers on its socket.
    bool answersOnItsSocket() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::runTask(forwardToRunningInstance(std::nullopt, socketPath(), 500ms)) ==
                Handover::delivered)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits with the event loop running, so that a root of this process can answer.
    static bool endsWithin(QProcess& process, std::chrono::milliseconds limit) {
        return test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
    }

    bool logHolds(const std::string& text) const {
        for (const std::string& line : logLines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::ifstream in(logPath());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    test::TempDir dir_;
    QProcess::ProcessChannelMode channels_ = QProcess::ForwardedErrorChannel;
};

TEST_F(ProgramProcessTest, EndingSignalsTakeTheOrderlyExitWithTheirCodes) {
    for (const auto& [signalNumber, code] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        SCOPED_TRACE(code);
        std::filesystem::remove(logPath());
        auto program = start();
        ASSERT_TRUE(answersOnItsSocket());
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(program->processId()), signalNumber);
        ASSERT_TRUE(program->waitForFinished(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), code);

        const auto lines = logLines();
        ASSERT_FALSE(lines.empty());
        bool exiting = false;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(" SEVERE "), std::string::npos) << line;
            // The UI thread logs the exit under its worker name.
            exiting = exiting || (line.rfind("[main] ", 0) == 0 &&
                                  line.find(" INFO Main - Exiting with code " +
                                            std::to_string(code)) != std::string::npos);
        }
        EXPECT_TRUE(exiting);
    }
}

TEST_F(ProgramProcessTest, StandardErrorGetsWarningsOnlyAndTheLogFileTheWholeStart) {
    channels_ = QProcess::SeparateChannels;
    auto program = start();
    ASSERT_TRUE(answersOnItsSocket());
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(5000));
    EXPECT_EQ(program->exitCode(), 143);

    // What comes before the log file is set up is in it too.
    EXPECT_TRUE(logHolds(
        " INFO TelemetryClient - Telemetry is off: no collector endpoint and key are configured"));
    EXPECT_TRUE(logHolds(" INFO Main - Exiting with code 143"));
    EXPECT_EQ(program->readAllStandardOutput().toStdString(), "");
    for (const QByteArray& line : program->readAllStandardError().split('\n'))
        EXPECT_FALSE(line.startsWith("INFO ") || line.startsWith("CONFIG ")) << line.toStdString();
}

// The window opens where it was at the last exit, kept within the screen (offscreen: one of
// 800 x 800), and the exit stores where it is.
TEST_F(ProgramProcessTest, TheWindowOpensWhereItWasWithinTheScreenAndTheExitStoresIt) {
    const std::filesystem::path preferences = dir_ / "config" / "tavri" / "preferences.json";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"40,30,640,500", "40,30,640,500"},
        {"2000,1500,3000,3000", "0,0,800,800"},
    };
    for (const auto& [stored, placed] : cases) {
        SCOPED_TRACE(stored);
        std::filesystem::remove(logPath());
        std::filesystem::create_directories(preferences.parent_path());
        std::ofstream(preferences)
            << R"({"tavri_desktop.tavri_window_placement":")" << stored << R"("})";
        std::filesystem::permissions(
            preferences, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto program = start();
        ASSERT_TRUE(test::waitUntil([&] { return logHolds(" - The window opens at "); }, 20s));
        EXPECT_TRUE(logHolds(" INFO Main - The window opens at " + placed));
        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        ASSERT_TRUE(program->waitForFinished(5000));
        EXPECT_EQ(program->exitCode(), 143);
        std::ifstream in(preferences);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find(R"("tavri_desktop.tavri_window_placement":")" + placed + '"'),
                  std::string::npos)
            << text;
    }
}

// A first instance in the test process: a root at Home, listening on the program's socket.
class FirstInstance {
  public:
    FirstInstance(const std::filesystem::path& dir, const std::filesystem::path& socket)
        : dir_(dir), server_(socket) {
        PreferenceStore::resetInstance(dir / "test-config" / "preferences.json");
        root_.router().go("/");
        // The splash page goes now: outside a running loop it would stay, and its timer would
        // take the window Home in the middle of the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::filesystem::create_directories(socket.parent_path());
        listening_ = server_.listen();
    }
    ~FirstInstance() { PreferenceStore::resetInstance(dir_ / "closed.json"); }

    bool listening() const { return listening_; }
    std::string location() const { return root_.router().location(); }

  private:
    MyAppOptions options() {
        MyAppOptions given;
        given.database.databasePath = dir_ / "test-documents" / "tavri_db.sqlite";
        given.desktopColorScheme = &desktop_;
        given.lifecycle = &lifecycle_;
        given.updater = &updater_;
        given.logicalDpi = 96;
        return given;
    }

    std::filesystem::path dir_;
    FakeColorScheme desktop_;
    TavriUpdater updater_;
    AppLifecycleSource source_;
    AppLifecycleService lifecycle_{&source_, &updater_};
    MyApp root_{BuildFlavor::production, false, ThemeMode::light, options()};
    InstanceServer server_;
    bool listening_ = false;
};

TEST_F(ProgramProcessTest, ALaterProcessHandsItsLinkToTheFirstAndEnds) {
    FirstInstance first(dir_.path(), socketPath());
    ASSERT_TRUE(first.listening());

    test::LogCapture capture;
    const std::string oversize = "tavri://open#/" + std::string(5000, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tavri://open#/historico", "/historico"},
        {"https://open#/settings", "/historico"},
        {oversize, "/historico"},
        {"tavri://open#/nowhere", "/historico"},
        {"tavri://open#/", "/"},
    };
    for (const auto& [link, location] : cases) {
        SCOPED_TRACE(link.substr(0, 40));
        auto later = start({QString::fromStdString(link)});
        ASSERT_TRUE(endsWithin(*later, 15s));
        EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later->exitCode(), 0);
        test::settle(50ms);
        EXPECT_EQ(first.location(), location);
    }
}

TEST_F(ProgramProcessTest, AnImmediateRunKeepsItsLinkBesideTheUsersWindow) {
    FirstInstance first(dir_.path(), socketPath());
    ASSERT_TRUE(first.listening());

    test::LogCapture capture;
    auto immediate = start({"tavri://open#/historico"}, {{"TAVRI_IMMEDIATE_MEASUREMENT", "true"}});
    ASSERT_TRUE(test::waitUntil([&] { return logHolds("Immediate measurement"); }, 20s));
    // A process that hands its link over does so in milliseconds.
    test::settle(1000ms);
    EXPECT_EQ(first.location(), "/");
    // Without a measurement it can run, the immediate run may already have ended on its own.
    if (immediate->state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(immediate->processId()), SIGTERM);
    ASSERT_TRUE(endsWithin(*immediate, 5s));
    EXPECT_EQ(immediate->exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(logHolds("Handed over to the running instance"));
}

}  // namespace
}  // namespace tavri
