// The program's start-up in this process, with the exit's process-wide steps kept to the test.
#include "tavri_app/program.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include "app_support.h"
#include "support/held_preference_file.h"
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

// Sets a variable of the environment for the test's time.
class ScopedVariable {
  public:
    // Only the pointer to the name is kept, so the name must outlive the object, as a string
    // literal does.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate what getenv returned. An
        // unset variable leaves previous_ empty and is unset again at the end, while one set to ""
        // gets "" back.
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
    // setAppExitHandler returns the handler it replaces, so this one initialiser both takes the
    // old one out and keeps it.
    AppExitHandler previous = setAppExitHandler({});
};

// A root that exists but is hidden does not count. qobject_cast gives null for windows of other
// classes.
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
    test::HeldPreferenceFile preferences(dir / "preferences.json");

    std::vector<int> codes;
    OrderlyExitSteps process;
    // These steps would act on the whole test binary. Here the shutdown just reports success, the
    // log stays open, and leaving the loop only records its code.
    process.shutdown = [](std::chrono::milliseconds) { return true; };
    process.closeLog = [] {};
    process.leaveLoop = [&codes](int code) { codes.push_back(code); };
    // Declared before the program and so destroyed after it: the earlier handler goes back when
    // the program is gone.
    const KeptExitHandler kept;
    Program program(application, std::make_shared<NullTelemetryClient>(), process);
    // Must come before the kill below, which is aimed at this very process and would otherwise end
    // the test binary.
    installExitSignalHandlers();
    QCoro::Task<void> start = Program::start(&program, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return preferences.entered(); }));
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !codes.empty(); }));

    // The code was recorded with the read still held, so the exit did not wait for it. Only now
    // can the start-up go on and show whether it stops.
    preferences.letGo();
    test::runTask(std::move(start));
    // Exactly one code, so the resumed start-up has not asked for a second exit.
    EXPECT_EQ(codes, std::vector<int>{signalExitCode(SIGTERM)});
    EXPECT_FALSE(aRootIsShown());
}

}  // namespace
}  // namespace tavri
