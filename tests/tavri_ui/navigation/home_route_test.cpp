// The home route's page is the home screen, wired to the router: a completed run opens the
// report of its row, built ahead, and the immediate flag of the location ends the program with the
// run.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>

#include "common_ui/home/measurement_layout_screen.h"
#include "common_ui/report/report_layout_screen.h"
#include "shell_fixture.h"
#include "support/screen_support.h"
#include "support/store_support.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

using K = MeasurementStateKind;

MeasurementControllerState completedRun() {
    MeasurementControllerState completed(K::measurementControllerCompleted);
    completed.measurementContext = std::make_shared<MeasurementContext>(false);
    completed.measurementContext->measurementEntity = test::minimalMeasurement();
    completed.measurementContext->storedMeasurementId = 1;
    completed.measurementContext->reportSent = true;
    return completed;
}

TEST(HomeRoute, ACompletedRunOpensTheReportOfItsRowAndTheControllerGoesIdle) {
    test::Shell shell(1300);
    shell.router->go("/");
    ASSERT_TRUE(test::waitUntil(
        [&] { return shell.visible(QStringLiteral("MeasurementLayoutScreen")) != nullptr; }));
    EXPECT_EQ(shell.controller.count("populateAvailableLocalities"), 1);

    shell.controller.setState(completedRun());
    // Built while the run's end still shows, so that showing it costs the one frame.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    const QPointer<ReportLayoutScreen> built = shell.window.findChild<ReportLayoutScreen*>();
    ASSERT_NE(built, nullptr);
    EXPECT_FALSE(built->isVisible());
    EXPECT_EQ(shell.router->location(), "/");
    ASSERT_TRUE(test::waitUntil([&] { return shell.router->location() == "/report"; }));
    EXPECT_EQ(shell.visible(QStringLiteral("report_layout_screen")), built.data());
    EXPECT_EQ(shell.controller.count("notifyUiCompleted"), 1);
    ASSERT_NE(shell.router->topState(), nullptr);
    const auto& row = shell.router->topState()->measurement;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->dataMedicao, test::minimalMeasurement().dataMedicao);
}

TEST(HomeRoute, TheImmediateFlagOfTheLocationMeasuresOnceAndEndsTheProgram) {
    test::ExitRecorder exits;
    test::Shell shell(1300);
    shell.controller.onStartMeasure = [](test::FakeMeasurementController& controller) {
        controller.setKind(K::measurementControllerPerformingSetup);
        controller.setState(completedRun());
        return []() -> QCoro::Task<void> { co_return; }();
    };
    shell.router->go("/?immediate_measurement=true");
    ASSERT_TRUE(test::waitUntil([&] { return !exits.codes.empty(); }));
    EXPECT_EQ(exits.codes, std::vector<int>{0});
    EXPECT_EQ(shell.controller.count("startMeasure"), 1);
    EXPECT_EQ(shell.router->location().rfind("/report", 0), std::string::npos);
}

}  // namespace
}  // namespace tavri
