// tavri_app: the program. runProgram is the start-up in its order: logging first, the native
// plug-ins, the application object with the design system and the locale, the preference
// prefix, then on the event loop the one-instance check, the stored preferences (theme, expert
// mode, the window's place), the telemetry client and the root view; every way out takes the
// orderly exit, which stores the window's place.
//
// The program is put together in four files, read from the top down (each one uses the next):
//   1. tavri_app/program.cpp: the start-up above, the process's parts (platform, updater,
//      telemetry) and the orderly exit;
//   2. tavri_ui/app/my_app.cpp: the root view (bootstrap), which makes the long-lived objects,
//      provides them down the widget tree and makes the router;
//   3. tavri_ui/pages/page_builders.cpp: what each route's page is made of and handed (its
//      screen, the services and the actions it takes), and the chrome's builders;
//   4. tavri_ui/navigation/routes.cpp: the route table, one row a route (its path, title, flags,
//      frame and the page it shows); pages/route_tree.cpp makes the router's tree of it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "tavri_ui/app/orderly_exit.h"

namespace tavri {

class InstanceServer;
class MyApp;
class TavriApplication;
class TelemetryClient;

int runProgram(int argc, char** argv);

// What lives from the start of the event loop to the exit. Made, it is the program's way out.
class Program {
  public:
    // The exit's process-wide steps (shutdown, closeLog, leaveLoop) come from `processSteps`
    // where it sets them, else they are the process's own; a test keeps its process.
    Program(TavriApplication& application, std::shared_ptr<TelemetryClient> telemetry,
            OrderlyExitSteps processSteps = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The start-up steps that wait on something (the running instance, the preferences), then
    // telemetry and the window. An exit that begins during a wait ends the start-up there.
    static QCoro::Task<void> start(Program* self, std::optional<std::string> link);

    // Whether the exit has begun; the root's screens find it provided above them.
    const AppExitState& exitState() const { return exit_; }

  private:
    static constexpr int kMinimumWindowWidth = 480;

    void startTelemetry();
    OrderlyExitSteps exitSteps(OrderlyExitSteps processSteps);

    TavriApplication& application_;
    std::shared_ptr<TelemetryClient> telemetry_;
    OrderlyExit exit_;
    std::unique_ptr<InstanceServer> instance_;
    std::unique_ptr<MyApp> root_;
};

}  // namespace tavri
