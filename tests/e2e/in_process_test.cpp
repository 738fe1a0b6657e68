// The program's window end to end in this process: the local lab's servers, the real composition
// root over the lab's settings and a fresh lab home, and a click on the start button. Only what
// would come from the machine the test runs on is fixed: the connection kind (inside a network
// namespace the machine's links still show), the wireless network and the battery, and the
// position (the lab's NMEA file).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "common_ui/home/live_display.h"
#include "common_ui/report/report_layout_screen.h"
#include "common_ui/report/resultado_screen.h"
#include "dns_lab/dns_lab.h"
#include "fetch_device_information/fetch_device_information.h"
#include "http_services/agent_registry_lab.h"
#include "http_services/collector_lab.h"
#include "local_lab/local_lab.h"
#include "local_lab/position_file.h"
#include "support/fake_connectivity.h"
#include "support/gui_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/settings.h"
#include "tavri_core/measurement_controller_state.h"
#include "tavri_core/platform_parts.h"
#include "tavri_core/preference_store.h"
#include "tavri_database/sql.h"
#include "tavri_design_system/text/metrics.h"
#include "tavri_expert_mode/network_info_service.h"
#include "tavri_measurement_common/tavri_measurement_common.h"
#include "tavri_platform_linux/linux_platform.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A machine on a wire: no wireless network and no battery, whatever the host has.
class NoWifi final : public NetworkInfoService {
  public:
    QCoro::Task<std::optional<std::string>> getWifiName() override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> getWifiBSSID() override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> getWifiGatewayIP() override { co_return std::nullopt; }
};

class NoBattery final : public BatteryPlatform {
  public:
    QCoro::Task<int64_t> batteryLevel() override { throw BatteryQueryUnsupported("no battery"); }
    QCoro::Task<bool> isInBatterySaveMode() override {
        throw BatteryQueryUnsupported("no battery");
    }
};

// A state as the checks read it: its kind, and the direction of a bandwidth test.
std::string describe(const MeasurementControllerState& state) {
    std::string text(state.kindName());
    if (state.kind() == MeasurementStateKind::measurementControllerBandwidthInProgress &&
        state.direction)
        text += state.direction == Direction::upload ? " upload" : " download";
    return text;
}

class InProcessTest : public ::testing::Test {
  protected:
    // Before gtest or Qt starts a thread: the kernel makes a user namespace only for a process
    // of one thread.
    static void SetUpTestSuite() { unavailable() = lab::DnsLab::enterNamespace(); }
    static std::string& unavailable() {
        static std::string reason;
        return reason;
    }

    void SetUp() override {
        if (!unavailable().empty())
            GTEST_SKIP() << "the local lab cannot run here: " << unavailable();
        lab::LocalLabOptions options;
        options.home = folder.path() / "lab-home";
        lab_ = std::make_unique<lab::LocalLab>(options);
        std::vector<lab::EnvironmentChange> changes = lab_->environment(processEnvironment());
        changes.push_back({"TAVRI_DUMP_REPORT", (options.home / "report.json").string()});
        lab::applyToProcess(changes);
        setTestSettingsSource(
            std::make_shared<SettingsSource>(programSettingsTable(), processEnvironment()));
        lab_->start();
        test::ensureGuiApplication();
        startLikeTheProgram();
    }

    void TearDown() override {
        root_.reset();
        setTestSettingsSource(nullptr);
    }

    // The program's start-up, but for its one-instance check and telemetry (left unset in the
    // lab), with the connection kind, the wireless network and the battery fixed.
    void startLikeTheProgram() {
        TavriMeasurementCommon::registerWith();
        installProgramLocale();
        PreferenceStore::setPrefix(std::string(PreferenceStore::defaultPrefix));
        setAppExitHandler([this](int code) { exitCodes_.push_back(code); });
        PlatformParts platform = linuxPlatformParts();
        platform.connectivity = std::make_shared<test::FakeConnectivityProvider>();
        platform.networkInfo = std::make_shared<NoWifi>();
        platform.battery = std::make_shared<NoBattery>();
        installPlatform(platform);
        MyAppOptions options;
        options.controllerParts = ProductionControllerParts{.platform = platform};
        root_ = bootstrap(ThemeMode::light, false, std::move(options));
        root_->resize(1300, 900);
        root_->show();
    }

    std::string location() const { return root_->router().location(); }

    // The first-run choice of the display mode, when it asks.
    void chooseTheStandardMode() {
        QWidget* standard = nullptr;
        test::waitUntil(
            [&] {
                standard = root_->findChild<QWidget*>(QStringLiteral("select_mode_standard"));
                return standard != nullptr && standard->isVisible();
            },
            5s);
        if (standard != nullptr && standard->isVisible()) {
            QTest::mouseClick(standard, Qt::LeftButton);
            test::settle();
        }
    }

    test::TempDir folder;
    std::unique_ptr<lab::LocalLab> lab_;
    std::unique_ptr<MyApp> root_;
    std::vector<int> exitCodes_;
};

TEST_F(InProcessTest, AClickOnStartMeasuresStoresUploadsAndOpensTheReport) {
    // Home, with the lab's server chosen.
    InterfaceMeasurementController* controller = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            controller = root_->madeController();
            return controller != nullptr && controller->state().selectedLocalityV4 != nullptr &&
                   location() == "/";
        },
        30s))
        << location();
    chooseTheStandardMode();
    auto* start = root_->findChild<ButtonStartMeasurement*>();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return start->isVisible() && start->isEnabled(); }, 5s));
    test::saveArtefact(test::renderWidget(root_.get()), "home");

    std::vector<std::string> states;
    std::vector<std::chrono::steady_clock::time_point> times;
    QObject::connect(controller, &InterfaceMeasurementController::stateChanged, root_.get(),
                     [&](const MeasurementControllerState& state) {
                         states.push_back(describe(state));
                         times.push_back(std::chrono::steady_clock::now());
                     });
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return location().starts_with("/report"); }, 90s))
        << location() << "\n"
        << ::testing::PrintToString(states);
    test::settle();
    test::saveArtefact(test::renderWidget(root_.get()), "report");
    // The report page shows the stored run: its "Valores" card holds a download value.
    auto* report = root_->findChild<ReportLayoutScreen*>();
    ASSERT_NE(report, nullptr);
    ASSERT_NE(report->resultado(), nullptr);
    const MetricValue* download = report->resultado()->metricValues().find(Metrics::download);
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->value.empty());
    EXPECT_NE(download->value, "-");
    ASSERT_TRUE(test::waitUntil(
        [&] { return !states.empty() && states.back() == "MeasurementInitial"; }, 5s))
        << ::testing::PrintToString(states);

    // Back to idle as the report opens, 1.5 s after the run completed.
    ASSERT_GE(times.size(), 2u);
    EXPECT_GE(times.back() - times[times.size() - 2], 1400ms);

    // The servers-chosen setup state appears only when it differs from the first one.
    if (states.size() > 1 && states[1] == "MeasurementControllerPerformingSetup")
        states.erase(states.begin() + 1);
    const std::vector<std::string> expected{
        "MeasurementControllerPerformingSetup",
        "MeasurementControllerPacketTrainInProgress",
        "MeasurementControllerPacketTrainCompleted",
        "MeasurementControllerBandwidthInProgress upload",
        "MeasurementControllerBandwidthInProgress download",
        "MeasurementControllerFinishingMeasurement",
        "MeasurementControllerCompleted",
        "MeasurementInitial",
    };
    EXPECT_EQ(states, expected);

    // Stored once, with the lab's position and the fixed connection kind, and marked sent.
    sql::Connection database(lab_->home().database());
    const auto measurements = database.query("SELECT * FROM tavri_measurement");
    ASSERT_EQ(measurements.size(), 1u);
    const auto& row = measurements[0];
    ASSERT_TRUE(std::holds_alternative<double>(row.get("latitude")));
    EXPECT_NEAR(std::get<double>(row.get("latitude")), lab::kLabPosition.latitude, 1e-4);
    EXPECT_NEAR(std::get<double>(row.get("longitude")), lab::kLabPosition.longitude, 1e-4);
    EXPECT_EQ(row.get("connection_types"), sql::Value(std::string(R"(["ethernet"])")));
    std::vector<sql::Row> reports;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            reports = database.query("SELECT * FROM tavri_lmap_report");
            return reports.size() == 1 && reports[0].get("sended") == sql::Value(int64_t{1});
        },
        5s));
    ASSERT_EQ(reports.size(), 1u);
    const std::string stored = std::get<std::string>(reports[0].get("lmap_report"));

    // Posted once, with the token the lab's registry issued to the agent.
    const auto uploads = lab_->collector().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto agents = lab_->registry().agents();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer " + agents.begin()->second);

    // The same report everywhere, byte for byte.
    EXPECT_EQ(uploads[0].body, stored);
    EXPECT_TRUE(test::waitUntil(
        [&] { return fileText(folder.path() / "lab-home" / "report.json") == stored; }, 5s));
    EXPECT_TRUE(exitCodes_.empty());
}

}  // namespace
}  // namespace tavri
