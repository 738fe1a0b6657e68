// The home screen's test scene: a window with the seams' fakes, the scripted controller, the
// expert flag, a store, the connection type and the location over fakes, a console and the
// program's exit recorded.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QVBoxLayout>

#include "common_ui/home/measurement_layout_screen.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "support/fake_connectivity.h"
#include "support/fake_location.h"
#include "support/fake_measurement_controller.h"
#include "support/screen_support.h"
#include "tavri_core/location_service.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri::test {

// What happened, in order, across the location platform and the connectivity provider.
using EventLog = std::shared_ptr<std::vector<std::string>>;

// Wraps a fake platform and notes the two permission calls in the shared log; the other calls pass
// through unrecorded, so a test that compares the whole log need not list them.
class LoggedLocationPlatform final : public LocationPlatform {
  public:
    explicit LoggedLocationPlatform(EventLog log) : log_(std::move(log)) {}
    QCoro::Task<bool> isLocationServiceEnabled() override {
        return fake.isLocationServiceEnabled();
    }
    QCoro::Task<LocationPermission> checkPermission() override {
        // Noted before the call is passed on, so the log holds the order in which calls were made,
        // even when the fake answers late.
        log_->push_back("checkPermission");
        return fake.checkPermission();
    }
    QCoro::Task<LocationPermission> requestPermission() override {
        log_->push_back("requestPermission");
        return fake.requestPermission();
    }
    QCoro::Task<bool> openAppSettings() override { return fake.openAppSettings(); }
    QCoro::Task<Position> getCurrentPosition(std::chrono::milliseconds limit) override {
        return fake.getCurrentPosition(limit);
    }
    // Public so that a test can script the answers directly on the fake.
    FakeLocationPlatform fake;

  private:
    EventLog log_;
};

// The same wrapper for connectivity: just checkConnectivity is logged. Given the same log as the
// location platform, it lets a test check which of the two was asked first.
class LoggedConnectivity final : public ConnectivityProvider {
  public:
    explicit LoggedConnectivity(EventLog log) : log_(std::move(log)) {}
    QCoro::Task<ConnectivityReport> checkConnectivity() override {
        log_->push_back("checkConnectivity");
        return fake.checkConnectivity();
    }
    std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener onReport,
                                                        ErrorListener onError) override {
        return fake.subscribe(std::move(onReport), std::move(onError));
    }
    QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() override {
        return fake.mobileNetworkStatus();
    }
    FakeConnectivityProvider fake;

  private:
    EventLog log_;
};

// Members are built in the order they are declared, and several initialisers read earlier ones, so
// that order must be kept. The callbacks given to the screen capture this, so the scene has to
// stay where it was built.
struct HomeScene : ScreenScene {
    explicit HomeScene(QSize size = QSize(1300, 900), bool dark = false) : ScreenScene(dark, size) {
        auto* layout = new QVBoxLayout(&window);
        // Without margins the screen gets the window's full size, so the size a test passes in is
        // the size the screen lays itself out for.
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~HomeScene() {
        // Before the fakes below it, which the screen uses to its end.
        delete screen;
        // Called once the screen is gone but while the location service and its platform still
        // exist, as members are destroyed after this body ends.
        location.fake.releaseUnanswered();
    }

    // Must come before open(), which copies the pointer into the screen's arguments. The store
    // stays the caller's and has to outlive the screen.
    void provideStore(TavriDatabaseRepository* store) { repository = store; }

    // Builds the screen from the scene's fakes, shows it and runs the work that is already due, so
    // the caller gets a settled screen. The scene deletes it, so the returned pointer is borrowed.
    MeasurementLayoutScreen* open(bool immediate = false, bool autoMeasure = false) {
        MeasurementLayoutScreenArgs args;
        args.controller = &controller;
        args.expert = &expert;
        args.repository = repository;
        args.immediateMeasurement = immediate;
        args.autoMeasure = autoMeasure;
        args.onOpenHistory = [this] { ++historyOpened; };
        args.onOpenReport = [this](std::optional<TavriMeasurementEntity> row) {
            reports.push_back(std::move(row));
        };
        args.onOpenReportFromList = [this](std::optional<TavriMeasurementEntity> row) {
            listReports.push_back(std::move(row));
        };
        // Reads the flag at each call, so a test can change developerMenu after the screen is
        // open.
        args.statesHandledElsewhere = [this](QWidget*) { return developerMenu; };
        args.connectionTypes = &types;
        args.location = &locationService;
        args.console = &out;
        args.errors = &err;
        screen = new MeasurementLayoutScreen(std::move(args));
        window.layout()->addWidget(screen);
        show();
        settle();
        return screen;
    }
    // Advances by zero, so work due now runs while the scripted time stays where it is.
    void settle() { scheduler.advance(std::chrono::milliseconds(0)); }

    // Declared before both wrappers because their initialisers copy this pointer; further down
    // they would copy an unbuilt one.
    EventLog log = std::make_shared<std::vector<std::string>>();
    FakeMeasurementController controller;
    TavriExpertController expert{false};
    std::shared_ptr<LoggedConnectivity> connectivityPtr = std::make_shared<LoggedConnectivity>(log);
    // A shorthand for tests; the service below shares ownership of the same object through the
    // pointer.
    LoggedConnectivity& connectivity = *connectivityPtr;
    NetworkConnectionTypeService types{connectivityPtr};
    std::shared_ptr<LoggedLocationPlatform> locationPtr =
        std::make_shared<LoggedLocationPlatform>(log);
    LoggedLocationPlatform& location = *locationPtr;
    LocationService locationService{locationPtr};
    std::ostringstream out;
    std::ostringstream err;
    ExitRecorder exits;
    // Rows opened from the list go to listReports instead, so a test can tell which of the two
    // callbacks fired.
    std::vector<std::optional<TavriMeasurementEntity>> reports;
    std::vector<std::optional<TavriMeasurementEntity>> listReports;
    int historyOpened = 0;
    bool developerMenu = false;
    TavriDatabaseRepository* repository = nullptr;
    // Stays null when a test does not call open(); deleting null in the destructor does nothing.
    MeasurementLayoutScreen* screen = nullptr;
};

}  // namespace tavri::test
