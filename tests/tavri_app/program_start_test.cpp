// The program's start-up in this process, with the exit's process-wide steps kept to the test.
#include "tavri_app/program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include "app_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/telemetry.h"
#include "tavri_core/preference_store.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_ui/app/orderly_exit.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri {
namespace {

// The process's preference file, whose opening waits, as on a slow disk, until let go.
class HeldPreferenceFile {
  public:
    explicit HeldPreferenceFile(const std::filesystem::path& file) {
        PreferenceStore::resetInstance(file);
        PreferenceStore::FileReadCalls calls;
        calls.open = [gate = gate_](const char* path, int flags) {
            std::unique_lock lock(gate->mutex);
            gate->entered = true;
            gate->wake.wait(lock, [&] { return gate->open; });
            return ::open(path, flags);
        };
        calls.read = [](int fd, void* buffer, std::size_t size) {
            return ::read(fd, buffer, size);
        };
        PreferenceStore::setFileReadCalls(std::move(calls));
    }
    ~HeldPreferenceFile() {
        letGo();
        PreferenceStore::setFileReadCalls(std::nullopt);
        PreferenceStore::resetInstance(std::filesystem::temp_directory_path() / "closed.json");
    }

    bool entered() const {
        std::lock_guard lock(gate_->mutex);
        return gate_->entered;
    }
    void letGo() {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->wake.notify_all();
    }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable wake;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Sets a variable of the environment for the test's time.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* was = std::getenv(name))
            previous_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// The way out as it was before the test, back after it.
struct KeptExitHandler {
    ~KeptExitHandler() { setAppExitHandler(previous); }
    AppExitHandler previous = setAppExitHandler({});
};

bool aRootIsShown() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<MyApp*>(window) && window->isVisible())
            return true;
    }
    return false;
}

TEST(ProgramStart, AnExitSignalledDuringThePreferenceReadEndsTheStartUpThere) {
    TavriApplication& application = test::ensureTavriApplication();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    test::LogCapture capture;
    HeldPreferenceFile preferences(dir / "preferences.json");

    std::vector<int> codes;
    OrderlyExitSteps process;
    process.shutdown = [](std::chrono::milliseconds) { return true; };
    process.closeLog = [] {};
    process.leaveLoop = [&codes](int code) { codes.push_back(code); };
    const KeptExitHandler kept;
    Program program(application, std::make_shared<NullTelemetryClient>(), process);
    installExitSignalHandlers();
    QCoro::Task<void> start = Program::start(&program, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return preferences.entered(); }));
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !codes.empty(); }));

    preferences.letGo();
    test::runTask(std::move(start));
    EXPECT_EQ(codes, std::vector<int>{signalExitCode(SIGTERM)});
    EXPECT_FALSE(aRootIsShown());
}

}  // namespace
}  // namespace tavri
