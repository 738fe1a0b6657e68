// SIGTERM the moment the program begins to listen, over and over: the exit then meets the
// preference reads, the first frame and the services being started, and each run must still
// end through the orderly exit with the signal's code, never by a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Starts the program kStarts times, one run after another in the same folder, and sends SIGTERM as
// soon as its socket file appears. A run passes when it ends normally with code 143, which is 128
// + 15. Runs that end otherwise are collected, so one report shows how often and in what way they
// failed; a run that doesn't start or doesn't end stops the test. After the last run the working
// folder is searched for anything left there.
constexpr int kStarts = 200;

// The program's folders, each in the test's own, and no bus that answers.
QProcessEnvironment programEnvironment(const std::filesystem::path& dir) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},           {"XDG_RUNTIME_DIR", "run"},  {"XDG_CONFIG_HOME", "config"},
        {"XDG_CONFIG_DIRS", "etc"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_DOCUMENTS_DIR", "documents"},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, folder] : folders)
        environment.insert(name, QString::fromStdString((dir / folder).string()));
    // Nothing is ever made at this path, so a connection to either bus fails.
    const QString nowhere = QString::fromStdString((dir / "no-bus").string());
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere);
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + nowhere);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The environment is copied from the tests' own, where these could be set.
    for (const char* name : {"TAVRI_IMMEDIATE_MEASUREMENT", "TAVRI_AUTO_MEASURE",
                             "TAVRI_TELEMETRY_ENDPOINT", "TAVRI_TELEMETRY_KEY"})
        environment.remove(name);
    return environment;
}

TEST(SigtermAtStart, EveryStartSignalledAsItBeginsListeningEndsWithTheSignalsCode) {
    const test::TempDir dir;
    const std::filesystem::path socket = dir / "run" / "tavri" / "instance";
    // A crash leaves its core here, beside the runs.
    const std::filesystem::path cores = dir / "cores";
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(cores);
    const QProcessEnvironment environment = programEnvironment(dir.path());

    std::vector<std::string> failures;
    for (int run = 1; run <= kStarts; ++run) {
        // With the last run's socket file still there, the wait below would be over at once and
        // the signal would come before this run listens.
        std::filesystem::remove(socket);
        QProcess program;
        program.setProcessEnvironment(environment);
        // A core file goes to the working directory when the system's core pattern is a plain
        // name.
        program.setWorkingDirectory(QString::fromStdString(cores.string()));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child before the program takes its place, so the test's own limit is left
        // alone.
        program.setChildProcessModifier([] {
            const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
            ::setrlimit(RLIMIT_CORE, &unlimited);
        });
        program.start(TAVRI_APP_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(30000)) << "run " << run;
        // Also true when the program has ended by itself, which saves the full wait. Such a run is
        // then judged by its exit status and code; "never listened" stands for a wait that ran
        // out.
        const bool listening = test::pollUntil([&] {
            return std::filesystem::exists(socket) || program.state() == QProcess::NotRunning;
        });
        // For an ended process processId() is 0, and kill with 0 would signal the test's whole
        // process group.
        if (program.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(static_cast<int>(test::kWaitLimit.count())))
            << "run " << run << " did not end";
        // All three are needed: a crash can carry any number as its code, so the code counts only
        // together with a normal exit.
        if (!listening || program.exitStatus() != QProcess::NormalExit ||
            program.exitCode() != 143) {
            failures.push_back(
                "run " + std::to_string(run) + ": " + (listening ? "" : "never listened, ") +
                (program.exitStatus() == QProcess::NormalExit ? "exit code " : "crashed, code ") +
                std::to_string(program.exitCode()));
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    // The folder is also each run's working directory, so any file left in it fails the test,
    // whatever its name.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(cores))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "core files";
}

}  // namespace
}  // namespace tavri
