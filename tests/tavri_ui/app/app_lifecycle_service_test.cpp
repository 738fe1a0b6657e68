// The update check on a return to the foreground, against the update lab in the program's
// router: at most once a day, the feed read again, and the prompt over the page that is up.
#include "tavri_ui/app/app_lifecycle_service.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <optional>
#include <string>

#include "shell_fixture.h"
#include "support/update_lab_fixture.h"
#include "support/wait_until.h"
#include "tavri_common/clock.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui/update/custom_update_alert.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

constexpr int64_t kHourMicros = 3'600'000'000;

QAbstractButton* promptButton(const UpdateDialogKey& key, const QString& text) {
    Overlay* overlay = key.overlay();
    if (!overlay)
        return nullptr;
    for (auto* button : overlay->content()->findChildren<QAbstractButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

class AppLifecycleServiceTest : public test::UpdateLabTest {
  protected:
    static void SetUpTestSuite() {
        test::ensureGuiApplication();
        UpdateLabTest::SetUpTestSuite();
    }
};

TEST_F(AppLifecycleServiceTest, ADueCheckOnReturnReadsTheFeedAgainAndPromptsOverTheOpenPage) {
    lab_->setPackage("tavri.deb", lab::UpdatePackage{packageBytes(500)});
    offer({});
    test::Shell shell;
    // Past the splash, whose own read of the feed is left out of the count.
    shell.router->go("/");
    shell.router->pushNamed("Report");
    const QPointer<QWidget> report = shell.router->topPage();
    ASSERT_TRUE(report);
    test::runTask(TavriUpdater::instance().checker().initialize());
    FakeClock clock(1'800'000'000'000'000);
    TavriUpdater updater(updaterOptions(clock));
    // The start's read, which finds nothing to offer.
    test::runTask(updater.checker().initialize());
    lab_->clearRecords();
    AppLifecycleSource source;
    AppLifecycleService service(&source, &updater);
    const auto feedReads = [&] { return lab_->requestCount(feedPath()); };
    const auto lastCheck = [&] { return test::runTask(updater.getLastUpdate()); };
    // Each return is handled to its end: the check time read and, when due, stored.
    const auto resume = [&] {
        emit source.resumed();
        ASSERT_TRUE(test::waitUntil([&] { return !service.handling(); }));
    };

    resume();
    EXPECT_EQ(lastCheck(), std::nullopt) << "before initialize";
    service.initialize(shell.router.get());
    resume();
    EXPECT_EQ(lastCheck(), clock.epochMillis()) << "the first return ever stores the time";
    clock.advanceMicros(23 * kHourMicros);
    resume();
    EXPECT_EQ(feedReads(), 0) << "within 24 hours";

    offer({{.version = "1.0.79", .package = "tavri.deb"}});
    clock.advanceMicros(1 * kHourMicros);
    // Two quick returns: the second comes while the first is handled.
    emit source.resumed();
    emit source.resumed();
    ASSERT_TRUE(test::waitUntil([&] { return shell.updateDialog.isMounted(); }));
    EXPECT_EQ(lastCheck(), clock.epochMillis());
    EXPECT_EQ(feedReads(), 1) << "read again, once for two quick returns";
    EXPECT_EQ(shell.router->location(), "/report");
    EXPECT_EQ(shell.router->topPage(), report.data());
    EXPECT_TRUE(report && report->isVisible());

    QAbstractButton* later = promptButton(shell.updateDialog, QStringLiteral("MAIS TARDE"));
    ASSERT_NE(later, nullptr);
    QTest::mouseClick(later, Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return !shell.updateDialog.isMounted(); }));
    EXPECT_EQ(shell.router->location(), "/report");
    EXPECT_TRUE(report && report->isVisible());
    EXPECT_EQ(telemetry_->calls, std::vector<std::string>{"event later_update_button_tapped"});

    service.dispose();
    clock.advanceMicros(25 * kHourMicros);
    resume();
    EXPECT_EQ(feedReads(), 1) << "after dispose";
}

}  // namespace
}  // namespace tavri
