// The program as the desktop starts it: a process of its own with private XDG folders.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QProcess>
#include <QProcessEnvironment>

#include "app_support.h"
#include "common_ui/settings/software_version_widget.h"
#include "support/foreign_listener.h"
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

// Runs the built program as a child process and judges it from outside, by its socket, log file,
// output and exit code. ProgramProcessTest::start() gives each child an environment that points
// into one temporary folder; a test then waits for a sign of life, sends a signal or a link, and
// checks how the child ended. Runs within a test share that folder, so what an earlier run left
// there is removed or overwritten where it could mislead the next. Where a test needs an instance
// already running, FirstInstance puts one in this process on the same socket path, and waits must
// then keep the event loop turning.
class FakeColorScheme final : public SystemColorScheme {
  public:
    std::optional<Brightness> brightness() const override { return Brightness::light; }
};

class ProgramProcessTest : public ::testing::Test {
  protected:
    // The application object is made once for the whole binary and never replaced. It has to exist
    // before a FirstInstance builds its widgets.
    void SetUp() override { test::ensureTavriApplication(); }

    // Follows from the XDG_RUNTIME_DIR that start() sets, so the two must change together.
    // FirstInstance listens on this same path to be found by the children.
    std::filesystem::path socketPath() const { return dir_ / "run" / "tavri" / "instance"; }
    // The value start() gives TAVRI_DUMP_LOG. A test that overrides that variable must read its
    // log by its own path, as logHolds() looks only here.
    std::filesystem::path logPath() const { return dir_ / "state" / "tavri.log"; }

    // Everything the program reads or writes stays in the test's folder, and no bus answers.
    std::unique_ptr<QProcess> start(QStringList arguments = {},
                                    const std::map<QString, QString>& settings = {}) {
        std::filesystem::create_directories(dir_ / "run");
        // The XDG specification wants the runtime folder open to its owner alone, while
        // create_directories leaves the mode to the umask.
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        // The tests' own environment is the base, so whatever could bring the real desktop in has
        // to be overwritten or removed below.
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
        // An address with no socket behind it makes the connection fail. With the variable merely
        // removed, a bus library would go on to its default address and might reach a real bus.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder("no-session-bus"));
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder("no-system-bus"));
        environment.insert("TAVRI_DUMP_LOG", QString::fromStdString(logPath().string()));
        // The servers the window asks at once are on loopback, where nothing answers.
        environment.insert("TAVRI_SERVICE_LIST_HOST_V4", "127.0.0.1");
        environment.insert("TAVRI_SERVICE_LIST_HOST_V6", "127.0.0.1");
        environment.insert("TAVRI_DOWNLOAD_BASE_URL", "https://127.0.0.1/");
        for (const char* name : {"TAVRI_IMMEDIATE_MEASUREMENT", "TAVRI_AUTO_MEASURE",
                                 "TAVRI_TELEMETRY_ENDPOINT", "TAVRI_TELEMETRY_KEY"})
            environment.remove(name);
        // These come last and so win over everything above. An empty value removes the variable,
        // which means that a test can't set one to the empty string through this map.
        for (const auto& [name, value] : settings) {
            if (value.isEmpty())
                environment.remove(name);
            else
                environment.insert(name, value);
        }
        // QProcess kills a child that is still running when it is destroyed, so a test that stops
        // at a failed ASSERT leaves no program behind.
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        // Read here, once: a test has to set channels_, like user_ and others_, before it calls
        // start().
        process->setProcessChannelMode(channels_);
        // Has to come before the start, since the child gives up root's rights and could not write
        // to folders that root has made. It is repeated at each start and so also takes in what
        // the test has added since the last one.
        if (user_) {
            // Everything the program writes is the user's, as on a desktop.
            for (auto entry = std::filesystem::recursive_directory_iterator(dir_.path());
                 entry != std::filesystem::recursive_directory_iterator(); ++entry) {
                // Leaving the entry alone is not enough: without this call the iterator would go
                // down into it and give its contents to the program's user.
                if (othersOwn(entry->path()))
                    entry.disable_recursion_pending();
                else
                    EXPECT_EQ(::lchown(entry->path().c_str(), *user_, *user_), 0);
            }
            // The iterator yields what is in the folder but not the folder itself. lchown above
            // changes a symbolic link rather than its target.
            EXPECT_EQ(::chown(dir_.path().c_str(), *user_, *user_), 0);
            // Runs in the child before the program takes its place. The order matters: after
            // setuid the process may no longer change its groups, and without setgroups it would
            // keep root's supplementary ones. _exit ends the child without running the exit
            // handlers it has inherited from the test.
            process->setChildProcessModifier([user = *user_] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                    ::_exit(120);
            });
        }
        process->start(TAVRI_APP_PROGRAM, arguments);
        // An EXPECT, as the ASSERT macros return without a value and can't be used in a function
        // that returns one. The test therefore goes on after a failed start and fails at its next
        // wait.
        EXPECT_TRUE(process->waitForStarted(5000)) << process->errorString().toStdString();
        return process;
    }

    // Asks to raise the window until the program answers on its socket.
    bool answersOnItsSocket() {
        // The limit is looked at between tries, so the last try can run a little past the 20
        // seconds.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Sent without a link, so the program's location is not changed by the asking. Any
            // outcome but a delivery, such as nobody listening yet, leads to another try after 100
            // ms.
            if (test::runTask(forwardToRunningInstance(std::nullopt, socketPath(), 500ms)) ==
                Handover::delivered)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits with the event loop running, so that a root of this process can answer.
    static bool endsWithin(QProcess& process, std::chrono::milliseconds limit) {
        // QProcess::waitForFinished would block this thread, and with it a FirstInstance that the
        // child is waiting for.
        return test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, limit);
    }

    // Reads the file afresh at each call, so it can serve as the condition of a wait. The text has
    // to lie within one line.
    bool logHolds(const std::string& text) const {
        for (const std::string& line : logLines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // A log that does not exist yet gives an empty list: the stream fails to open and the first
    // getline ends the loop.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::ifstream in(logPath());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // What the test has made for another user than the program's, which stays theirs with
    // all it holds.
    bool othersOwn(const std::filesystem::path& path) const {
        // Compares whole paths, so an entry must be spelt as the iterator in start() builds it,
        // from dir_ downwards. What lies inside a listed folder does not match by itself; it is
        // spared because start() does not descend.
        return std::find(others_.begin(), others_.end(), path) != others_.end();
    }

    test::TempDir dir_;
    // By default the child's standard error goes straight to the tests' own, and only standard
    // output can be read back. A test that checks standard error needs SeparateChannels.
    QProcess::ProcessChannelMode channels_ = QProcess::ForwardedErrorChannel;
    // The program runs as this user rather than the test's.
    std::optional<uid_t> user_;
    std::vector<std::filesystem::path> others_;
};

TEST_F(ProgramProcessTest, EndingSignalsTakeTheOrderlyExitWithTheirCodes) {
    // The codes follow the shell's convention of 128 plus the signal's number: 128 + 15 is 143 for
    // SIGTERM, 128 + 2 is 130 for SIGINT.
    for (const auto& [signalNumber, code] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        SCOPED_TRACE(code);
        // Both rounds log to the same path, and the second must not be judged by lines of the
        // first. Removing a file that isn't there is no error.
        std::filesystem::remove(logPath());
        auto program = start();
        ASSERT_TRUE(answersOnItsSocket());
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(program->processId()), signalNumber);
        ASSERT_TRUE(program->waitForFinished(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
        // A process that dies of the signal itself is reported as CrashExit. A normal exit with
        // the code shows that the program caught the signal and returned by itself.
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), code);

        const auto lines = logLines();
        ASSERT_FALSE(lines.empty());
        // One matching line is enough. rfind with position 0 looks at the start of the line alone,
        // so a "[main] " further along does not count.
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
    // Only the two lower levels are ruled out, by their prefix at the line's start. The empty
    // piece that split() leaves after the last newline passes.
    for (const QByteArray& line : program->readAllStandardError().split('\n'))
        EXPECT_FALSE(line.startsWith("INFO ") || line.startsWith("CONFIG ")) << line.toStdString();
}

// The window opens where it was at the last exit, kept within the screen (offscreen: one of
// 800 x 800), and the exit stores where it is.
TEST_F(ProgramProcessTest, TheWindowOpensWhereItWasWithinTheScreenAndTheExitStoresIt) {
    // Lies under the XDG_CONFIG_HOME that start() sets, so it is written here before the program
    // runs and read back after it.
    const std::filesystem::path preferences = dir_ / "config" / "tavri" / "preferences.json";
    // The numbers are x, y, width and height. The first window ends at 40 + 640 = 680 and 30 + 500
    // = 530, within the 800 x 800 screen, and stays as it is. The second is cut to 800 x 800, and
    // then 0,0 is the one position that keeps it on the screen.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"40,30,640,500", "40,30,640,500"},
        {"2000,1500,3000,3000", "0,0,800,800"},
    };
    for (const auto& [stored, placed] : cases) {
        SCOPED_TRACE(stored);
        std::filesystem::remove(logPath());
        std::filesystem::create_directories(preferences.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the program starts. Opening it also discards what the previous case's exit
        // stored.
        std::ofstream(preferences)
            << R"({"tavri_desktop.tavri_window_placement":")" << stored << R"("})";
        std::filesystem::permissions(
            preferences, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        auto program = start();
        // Waits for the line with whatever numbers it has and compares them afterwards, so that a
        // wrong placement fails at once and not after 20 seconds.
        ASSERT_TRUE(test::waitUntil([&] { return logHolds(" - The window opens at "); }, 20s));
        EXPECT_TRUE(logHolds(" INFO Main - The window opens at " + placed));
        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        ASSERT_TRUE(program->waitForFinished(5000));
        EXPECT_EQ(program->exitCode(), 143);
        // Read after the process has ended, when the exit's write is done. In the second case the
        // stored 2000,1500,3000,3000 must have given way to the fitted values.
        std::ifstream in(preferences);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The closing quote is part of the search, so that 0,0,800,800 can't match a longer number
        // such as 0,0,800,8000.
        EXPECT_NE(text.find(R"("tavri_desktop.tavri_window_placement":")" + placed + '"'),
                  std::string::npos)
            << text;
    }
}

// Root alone can make folders and listeners of other users, and run the program as one.
TEST_F(ProgramProcessTest, NoFolderOrListenerOfAnotherUserKeepsTheWindowFromOpening) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root, to run the program as one user beside another";
    // Bare numbers will do, as chown and setuid need no account behind them. They must differ for
    // the ownership checks to mean anything.
    constexpr uid_t user = 64'124;
    constexpr uid_t other = 64'123;
    user_ = user;
    // The shared temporary folder, as /tmp is.
    const std::filesystem::path shared = dir_ / "tmp";
    // The mode is set by a chmod of its own because the umask would cut it at creation. Its sticky
    // bit keeps one user from removing or renaming another's entries.
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    // Both stay root's. As owner of the shared folder the program's user could remove the foreign
    // one despite the sticky bit; and the run folder, root's with mode 0700, is the one the user
    // can't read in the third case.
    others_ = {shared, dir_ / "run"};
    // Here tavri-64124: named after the program's user but owned by the other one, so the name is
    // already taken when the program starts.
    const std::filesystem::path foreign = shared / ("tavri-" + std::to_string(user));
    const QString sharedTmp = QString::fromStdString(shared.string());

    struct Case {
        const char* name;
        bool listener;
        // The runtime folder, none: the program's own, unset.
        bool runtimeFolder;
    };
    for (const Case& given : {Case{"an empty folder of another user", false, false},
                              Case{"that folder with their listener", true, false},
                              Case{"a runtime folder the user cannot read", false, true}}) {
        SCOPED_TRACE(given.name);
        std::filesystem::remove(logPath());
        // Takes away the socket an earlier round may have left, so each round begins with an empty
        // foreign folder.
        std::filesystem::remove_all(foreign);
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), other, other), 0);
        ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
        std::optional<test::ForeignListener> listener;
        if (given.listener) {
            listener.emplace(foreign / "instance", other);
            ASSERT_TRUE(listener->listening());
        }
        // The null QString counts as empty, so start() removes XDG_RUNTIME_DIR in the first two
        // cases. In the third it is set to the folder that root keeps closed.
        auto program = start(
            {"tavri://open#/historico"},
            {{"TMPDIR", sharedTmp},
             {"XDG_RUNTIME_DIR",
              given.runtimeFolder ? QString::fromStdString((dir_ / "run").string()) : QString()}});
        ASSERT_TRUE(test::waitUntil([&] { return logHolds(" - The window opens at "); }, 20s));
        // Each comparison adds 0 or 1. Exactly one warning is wanted: the trouble is reported, and
        // not repeated.
        int warnings = 0;
        for (const std::string& line : logLines())
            warnings += line.find(" WARNING AppLinks - ") != std::string::npos;
        EXPECT_EQ(warnings, 1);
        ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
        ASSERT_TRUE(program->waitForFinished(5000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 143);
        // lstat looks at the entry itself, so a symbolic link put in the folder's place would not
        // be followed. The owner must be unchanged after the run.
        struct stat info {};
        ASSERT_EQ(::lstat(foreign.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, other);
        if (listener) {
            // A line received here would mean that the program had passed its link to the other
            // user's listener.
            listener->stop();
            EXPECT_FALSE(listener->gotALine());
        }
    }
}

// Of two programs started at once, one opens the window and the other hands over to it.
TEST_F(ProgramProcessTest, TwoProgramsStartedTogetherMakeOneWindow) {
    // One log for each program, since the checks below have to tell which of the two wrote a line.
    const auto logOf = [this](int index) {
        return QString::fromStdString(
            (dir_ / "state" / ("tavri-" + std::to_string(index) + ".log")).string());
    };
    std::vector<std::unique_ptr<QProcess>> programs;
    // start() waits only until the process runs, not until it listens, so the second is launched
    // while the first is still starting up.
    for (int index = 0; index < 2; ++index)
        programs.push_back(start({}, {{"TAVRI_DUMP_LOG", logOf(index)}}));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return programs[0]->state() == QProcess::NotRunning ||
                   programs[1]->state() == QProcess::NotRunning;
        },
        20s));
    // If the second has ended, later is 1 and first is programs[0]. Should both have ended, later
    // is 0 and the checks on the other one fail, beginning with its socket.
    const int later = programs[0]->state() == QProcess::NotRunning ? 0 : 1;
    QProcess& handedOver = *programs[later];
    QProcess& first = *programs[1 - later];
    EXPECT_EQ(handedOver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(handedOver.exitCode(), 0);
    ASSERT_TRUE(answersOnItsSocket());
    const auto holds = [](const QString& path, const std::string& text) {
        std::ifstream in(path.toStdString());
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(holds(logOf(later), " INFO Main - Handed over to the running instance"));
    EXPECT_FALSE(holds(logOf(later), " - The window opens at "));
    // The hand-over can be finished before the first program's window is open, so this line is
    // waited for, while the ended program's log can be read at once.
    ASSERT_TRUE(
        test::waitUntil([&] { return holds(logOf(1 - later), " - The window opens at "); }, 20s));
    EXPECT_FALSE(holds(logOf(1 - later), " WARNING "));
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(5000));
    EXPECT_EQ(first.exitCode(), 143);
}

// "--help" and "--version" answer and end, opening nothing and taking no link.
TEST_F(ProgramProcessTest, HelpAndVersionAnswerAndEnd) {
    channels_ = QProcess::SeparateChannels;
    const std::vector<std::pair<QString, std::string>> cases = {
        {"--help", "Uso: tavri [link]\n"},
        {"--version", "tavri " + SoftwareVersionWidget::versionText().toStdString() + "\n"},
    };
    for (const auto& [option, answer] : cases) {
        SCOPED_TRACE(option.toStdString());
        auto program = start({option});
        ASSERT_TRUE(endsWithin(*program, 15s));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
        const std::string out = program->readAllStandardOutput().toStdString();
        // Only the beginning is compared, so more text may follow. Output shorter than the answer
        // fails too, as substr then gives all there is.
        EXPECT_EQ(out.substr(0, answer.size()), answer);
        EXPECT_EQ(program->readAllStandardError().toStdString(), "");
        // start() has set TAVRI_DUMP_LOG, so the absence of the file shows that these options end
        // the program before it opens its log.
        EXPECT_FALSE(std::filesystem::exists(logPath()));
    }
}

// A first instance in the test process: a root at Home, listening on the program's socket.
class FirstInstance {
  public:
    FirstInstance(const std::filesystem::path& dir, const std::filesystem::path& socket)
        : dir_(dir), server_(socket) {
        // A file apart from the program's config/tavri/preferences.json, so that this process and
        // the children don't share one. The root has already been built by now, as members are
        // made before this body runs.
        PreferenceStore::resetInstance(dir / "test-config" / "preferences.json");
        root_.router().go("/");
        // The splash page goes now: outside a running loop it would stay, and its timer would
        // take the window Home in the middle of the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // start() may not have run yet, and a socket can't be bound in a folder that does not
        // exist.
        std::filesystem::create_directories(socket.parent_path());
        // Listening comes last, when the root is already at Home. A constructor can't return the
        // outcome, so it is kept for the tests to assert.
        listening_ = server_.listen();
    }
    // This body runs before the members are destroyed, so the root is taken down with the store
    // already moved to another file.
    ~FirstInstance() { PreferenceStore::resetInstance(dir_ / "closed.json"); }

    bool listening() const { return listening_; }
    std::string location() const { return root_.router().location(); }

  private:
    // Called while root_ is being initialised, so it may use only members declared above root_.
    // The addresses it hands out point into this object.
    MyAppOptions options() {
        MyAppOptions given;
        given.database.databasePath = dir_ / "test-documents" / "tavri_db.sqlite";
        given.desktopColorScheme = &desktop_;
        given.lifecycle = &lifecycle_;
        given.updater = &updater_;
        given.logicalDpi = 96;
        return given;
    }

    // The order of the members matters. They are built from the top, so what options() and
    // lifecycle_ point to exists first, and destroyed from the bottom: the server goes before the
    // root, and the root before the services it was given.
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
    // The cases run in order against one instance, so a refused link must leave the location where
    // the last accepted one put it. The three in the middle fail by scheme, by length (14 + 5000
    // characters) and by an unknown route. The last shows that links are still taken after them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tavri://open#/historico", "/historico"},
        {"https://open#/settings", "/historico"},
        {oversize, "/historico"},
        {"tavri://open#/nowhere", "/historico"},
        {"tavri://open#/", "/"},
    };
    for (const auto& [link, location] : cases) {
        // Cut to 40 characters to keep the oversize link out of the failure text.
        SCOPED_TRACE(link.substr(0, 40));
        auto later = start({QString::fromStdString(link)});
        ASSERT_TRUE(endsWithin(*later, 15s));
        EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
        // The later process ends with 0 for refused links as well, so only the location tells
        // whether a link was taken.
        EXPECT_EQ(later->exitCode(), 0);
        // Gives the root time to act on what it received. A refused link changes nothing that
        // could be waited for, hence a fixed time.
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
    // Still where FirstInstance put it: the link went neither to the user's window nor through the
    // socket.
    EXPECT_EQ(first.location(), "/");
    // Without a measurement it can run, the immediate run may already have ended on its own.
    if (immediate->state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(immediate->processId()), SIGTERM);
    ASSERT_TRUE(endsWithin(*immediate, 5s));
    // The exit code is not checked, because ending on its own and ending by the signal are both
    // accepted.
    EXPECT_EQ(immediate->exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(logHolds("Handed over to the running instance"));
}

// Without a display no window can open, but a running instance takes the link all the same.
TEST_F(ProgramProcessTest, WithoutADisplayOnlyAHandOverSucceeds) {
    channels_ = QProcess::SeparateChannels;
    // Empty values make start() remove the variables. That also undoes its own "offscreen", which
    // would otherwise let the program open a window without a display.
    const std::map<QString, QString> noDisplay = {
        {"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    {
        auto alone = start({"tavri://open#/historico"}, noDisplay);
        ASSERT_TRUE(endsWithin(*alone, 15s));
        EXPECT_EQ(alone->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(alone->exitCode(), 1);
        const QByteArray error = alone->readAllStandardError();
        // One newline means one line: the user gets a single message, which names the way to run
        // without a display.
        EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
        EXPECT_TRUE(error.contains("QT_QPA_PLATFORM=offscreen")) << error.toStdString();
        // The failed start must leave no socket behind; the FirstInstance below listens on the
        // same path.
        EXPECT_FALSE(std::filesystem::exists(socketPath()));
    }

    FirstInstance first(dir_.path(), socketPath());
    ASSERT_TRUE(first.listening());
    auto later = start({"tavri://open#/historico"}, noDisplay);
    ASSERT_TRUE(endsWithin(*later, 15s));
    EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_EQ(later->readAllStandardError().toStdString(), "");
    // Waited for, as the child may end before the root has followed the link.
    EXPECT_TRUE(test::waitUntil([&] { return first.location() == "/historico"; }))
        << first.location();
}

}  // namespace
}  // namespace tavri
