/*
 * Drives the real program inside this process with synthetic clicks and writes its timings, memory
 * and timer lateness as result lines. Two first-frame probes are hung on the application object as
 * it is made: the window's frame starts the watch for the home route, and the home page's frame
 * writes the start-up figures, then quits or hands over to a session. The session waits for a
 * server, answers the mode question and lets the home screen settle; for the role "runs" it then
 * repeats click, completion, report and return home. These steps are callbacks on the program's
 * own event loop, so no wait blocks it.
 */
#include "harness.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "common_ui/home/live_display.h"
#include "probe.h"
#include "stall_sampler.h"
#include "tavri_app/program.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_core/measurement_controller_state.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri::bench {
namespace {

using namespace std::chrono_literals;

// This is also the whole sampling window of the "home" phase: 5 s of a 5 ms timer gives about 1000
// ticks when none is late.
constexpr auto kSettle = 5s;
constexpr auto kReportShown = 2s;
constexpr auto kServerChosen = 60s;
constexpr auto kModeChoiceAppears = 5s;
constexpr auto kRunLimit = 180s;

// runProgramUnderProbe sets this before the program starts; what runs before main is therefore
// outside main_to_frame_ms.
SteadyClock::time_point& mainAt() {
    static SteadyClock::time_point at;
    return at;
}

// Without the variable the count is 20. Text that atoi reads as 0 becomes 1, so at least one run
// takes place.
int runCount() {
    const char* value = std::getenv("APP_BENCH_RUNS");
    return value != nullptr ? std::max(1, std::atoi(value)) : 20;
}

// Null until a MyApp is among the top-level widgets, so callers that can run before that have to
// test for it.
MyApp* root() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* app = qobject_cast<MyApp*>(widget))
            return app;
    }
    return nullptr;
}

// Both the route and the widget must match: a paint inside branch page 0 does not count while
// another route is on top.
bool isHomePage(const QWidget* widget) {
    MyApp* app = root();
    if (app == nullptr)
        return false;
    const RouteState* state = app->router().topState();
    QWidget* page = app->router().shell().branchPage(0);
    return state != nullptr && state->route == Routes::home && page != nullptr &&
           (page == widget || page->isAncestorOf(widget));
}

// A user's left click in the middle of `widget`. Not QTest's: the program under probe would carry
// a library the program itself never loads, and its idle memory would count it.
void click(QWidget* widget) {
    // In a widget of 100 by 40 this is (50, 20). The same point is mapped to the screen because a
    // mouse event carries both positions.
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    // The last button argument is the state after the event: left is held for the press, and
    // nothing is held for the release below. sendEvent delivers before it returns, so the events
    // can live on the stack.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Where a state falls among the phases of a measurement; empty for the states between runs.
std::string phaseOf(const MeasurementControllerState& state) {
    switch (state.kind()) {
        case MeasurementStateKind::measurementControllerPerformingSetup:
        case MeasurementStateKind::measurementTimeoutStatePerformingSetup:
        case MeasurementStateKind::measurementTimeoutCompletedStatePerformingSetup:
            return "setup";
        case MeasurementStateKind::measurementControllerPacketTrainInProgress:
        case MeasurementStateKind::measurementControllerPacketTrainCompleted:
            return "trains";
        case MeasurementStateKind::measurementControllerBandwidthInProgress:
            // Every direction other than upload is filed as download.
            return state.direction == Direction::upload ? "upload" : "download";
        case MeasurementStateKind::measurementControllerFinishingMeasurement:
            return "finishing";
        case MeasurementStateKind::measurementControllerCompleted:
            return "report";
        default:
            return "";
    }
}

// The names match what phaseOf returns, and the bench asks for each of them by name. It refuses a
// phase with no ticks, so every run set has to pass through all six.
const char* const kPhases[] = {"setup", "trains", "download", "upload", "finishing", "report"};

// The error line alone makes the bench reject this child, whatever its exit status, and its text
// becomes the reason shown.
void fail(const std::string& why) {
    writeResult("error", why);
    requestAppExit(1);
}

// Polls `done` on the loop every 20 ms; `then` once it holds, `fail` after `limit`.
void when(std::function<bool()> done, std::chrono::milliseconds limit, std::function<void()> then,
          const std::string& what) {
    // The application owns the timer, and the lambda holds its own copies of the functions, so the
    // caller's may go out of scope.
    auto* timer = new QTimer(qApp);
    const SteadyClock::time_point until = SteadyClock::now() + limit;
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        // The condition is tested before the deadline, so one that first holds on a late tick
        // still counts as met.
        if (done()) {
            // The lambda is running from this timer's signal and owns `then`; deleting the timer
            // at once would destroy both while they are in use.
            timer->deleteLater();
            then();
        } else if (SteadyClock::now() > until) {
            timer->deleteLater();
            fail("timed out waiting for " + what);
        }
    });
    timer->start(20);
}

// The idle home and the measurements, once the home screen has painted its first frame.
class Session final : public QObject {
  public:
    explicit Session(std::string what) : what_(std::move(what)) {}

    void start() {
        when(
            [] {
                MyApp* app = root();
                InterfaceMeasurementController* controller =
                    app != nullptr ? app->madeController() : nullptr;
                // The controller has to exist before its state is read. The location test keeps
                // the session from going on while another screen is shown.
                return controller != nullptr && controller->state().selectedLocalityV4 != nullptr &&
                       app->router().location() == "/";
            },
            kServerChosen, [this] { chooseTheStandardMode(); }, "the server choice");
    }

  private:
    // The first start asks how the results are shown; a user answers once.
    void chooseTheStandardMode() {
        // The question may not appear at all, so its absence is no failure: after 5 s the
        // condition reports true and the session settles anyway. The outer limit of 10 s cannot
        // fail first, because the condition already holds by then.
        const SteadyClock::time_point until = SteadyClock::now() + kModeChoiceAppears;
        when(
            [until] {
                auto* standard =
                    root()->findChild<QWidget*>(QStringLiteral("select_mode_standard"));
                if (standard != nullptr && standard->isVisible()) {
                    // The click is made inside the condition; returning true ends the polling, so
                    // it happens once.
                    click(standard);
                    return true;
                }
                return SteadyClock::now() > until;
            },
            kModeChoiceAppears * 2, [this] { settle(); }, "the mode choice");
    }

    void settle() {
        lateness_.setPhase("home");
        QTimer::singleShot(kSettle, this, [this] {
            // The idle figures are taken before any run starts, so they compare with the reference
            // program's idle ones.
            writeResult("idle_rss_kb", std::to_string(residentKilobytes()));
            writeResult("lateness_home", summaryText(lateness_.summary("home")));
            // Ticks filed under "none" are in no summary that is written.
            lateness_.setPhase("none");
            if (what_ != "runs") {
                requestAppExit(0);
                return;
            }
            InterfaceMeasurementController* controller = root()->madeController();
            // Connected only once the idle figures are out and before the first click, so no state
            // of the first run is missed.
            connect(controller, &InterfaceMeasurementController::stateChanged, this,
                    [this](const MeasurementControllerState& state) { onState(state); });
            nextRun();
        });
    }

    void nextRun() {
        ++run_;
        // Cleared before the click, so that the new run's states move the phase again and its
        // Completed state is recorded.
        completed_ = false;
        when(
            [] {
                auto* start = root()->findChild<ButtonStartMeasurement*>();
                return start != nullptr && start->isVisible() && start->isEnabled();
            },
            30s,
            [this] {
                click(root()->findChild<ButtonStartMeasurement*>());
                // The limit's timer is not stopped when a run completes, so it carries its own run
                // number. If run 3's timer fires during run 5, the numbers differ and nothing
                // fails.
                const int run = run_;
                QTimer::singleShot(kRunLimit, this, [this, run] {
                    if (run_ == run && !completed_)
                        fail("run " + std::to_string(run) + " did not complete");
                });
            },
            "the start button");
    }

    void onState(const MeasurementControllerState& state) {
        const std::string phase = phaseOf(state);
        // The Completed state passes here while completed_ is still false, which starts the
        // "report" phase. Later states then leave that phase alone until afterReport ends it.
        if (!phase.empty() && !completed_)
            lateness_.setPhase(phase);
        if (state.kind() == MeasurementStateKind::measurementControllerCancelled)
            fail("run " + std::to_string(run_) + " was cancelled");
        // A repeated Completed state is ignored, so each run gives one memory figure and one
        // report wait.
        if (state.kind() != MeasurementStateKind::measurementControllerCompleted || completed_)
            return;
        completed_ = true;
        writeResult("run_rss_kb", std::to_string(run_) + " " + std::to_string(residentKilobytes()));
        // A leak of pages or views shows here before it shows in the memory.
        writeResult("run_widgets",
                    std::to_string(run_) + " " + std::to_string(QApplication::allWidgets().size()));
        when([] { return root()->router().location().starts_with("/report"); }, 30s,
             [this] { QTimer::singleShot(kReportShown, this, [this] { afterReport(); }); },
             "the report");
    }

    void afterReport() {
        lateness_.setPhase("none");
        // The Completed state is mid-burst: the report is being built and the freed memory is
        // being handed back. With the report shown, the run has settled.
        writeResult("run_settled_rss_kb",
                    std::to_string(run_) + " " + std::to_string(residentKilobytes()));
        // Samples are not cleared between runs: after run 1 they cover that run alone, and at the
        // end the same summaries cover all runs, the first included.
        if (run_ == 1)
            writeSummaries("lateness_first_");
        if (run_ >= runCount()) {
            writeSummaries("lateness_all_");
            requestAppExit(0);
            return;
        }
        // Home must be requested first, since nextRun waits for a visible start button.
        root()->router().go("/");
        nextRun();
    }

    void writeSummaries(const std::string& prefix) {
        for (const char* phase : kPhases)
            writeResult(prefix + phase, summaryText(lateness_.summary(phase)));
    }

    std::string what_;
    LatenessRecorder lateness_;
    int run_ = 0;
    bool completed_ = false;
};

struct StartMarks {
    LoopStart loopStart;
    // The clock's zero point stands for "no navigation to home seen yet".
    SteadyClock::time_point homeRequested;
};

// The painted widget belongs to a MyApp window, so root() can be used here without a test.
void onFirstWindowFrame(SteadyClock::time_point at, StartMarks* marks) {
    writeResult("loop_to_window_frame_ms",
                std::to_string(millisBetween(marks->loopStart.at(), at)));
    // The start route holds for a fixed time before it goes home: what the program does after
    // that is timed from the navigation.
    TavriRouter* router = &root()->router();
    QObject::connect(router, &TavriRouter::changed, QCoreApplication::instance(), [router, marks] {
        const RouteState* state = router->topState();
        // Only the first navigation is kept; later returns to home between runs leave the mark as
        // it is.
        if (marks->homeRequested == SteadyClock::time_point{} && state != nullptr &&
            state->route == Routes::home)
            marks->homeRequested = SteadyClock::now();
    });
}

void onFirstHomeFrame(SteadyClock::time_point at, const StartMarks* marks) {
    writeResult("loop_to_frame_ms", std::to_string(millisBetween(marks->loopStart.at(), at)));
    writeResult("main_to_frame_ms", std::to_string(millisBetween(mainAt(), at)));
    // With no navigation seen the line is left out, rather than written with a time counted from
    // the clock's zero point.
    if (marks->homeRequested != SteadyClock::time_point{})
        writeResult("home_route_to_frame_ms",
                    std::to_string(millisBetween(marks->homeRequested, at)));
    const std::string what = role();
    if (what == "startup") {
        requestAppExit(0);
        return;
    }
    auto* session = new Session(what);
    // The application owns the session, which has to outlive this call because its steps run from
    // later callbacks.
    session->setParent(QCoreApplication::instance());
    session->start();
}

// A dialog with a window of its own does not count, even when a MyApp widget is its parent.
bool isInTheWindow(const QWidget* widget) {
    return qobject_cast<const MyApp*>(widget->window()) != nullptr;
}

// Runs inside the application object's constructor, before the program's own start-up steps.
void installProbes() {
    if (role().empty())
        return;
    QObject* application = QCoreApplication::instance();
    // The stall sampler is optional and runs only when its variable is set; its threshold is 12 ms
    // unless the second variable gives another.
    if (const char* stalls = std::getenv("APP_BENCH_STALLS")) {
        const char* threshold = std::getenv("APP_BENCH_STALL_MS");
        startStallSampler(stalls, std::chrono::milliseconds(threshold ? std::atoi(threshold) : 12));
    }
    auto* marks = new StartMarks;  // for the whole process
    (new FirstFrame(isInTheWindow, [marks](SteadyClock::time_point at) {
        onFirstWindowFrame(at, marks);
    }))->setParent(application);
    (new FirstFrame(isHomePage, [marks](SteadyClock::time_point at) {
        onFirstHomeFrame(at, marks);
    }))->setParent(application);
}

}  // namespace

int runProgramUnderProbe(int argc, char** argv) {
    // Has to come before runProgram, which does not return until the program ends.
    mainAt() = SteadyClock::now();
    return runProgram(argc, argv);
}

}  // namespace tavri::bench

namespace {
// The macro below builds a function name out of its argument, so it needs a plain name without a
// namespace.
void installBenchProbes() {
    tavri::bench::installProbes();
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(installBenchProbes)
