/*
 * Runs the location services on top of the Linux platform, with positions replayed from an NMEA
 * file named by a setting. The fixture puts that setting into a test source, and the tests then
 * build the platform, a LocationService around it and, for positions, a GeolocationService that
 * fills a result object. Requests are repeated on the same objects, because what matters is what
 * the second one gets: the same position again, or the same failure without a second warning.
 */
#include "tavri_platform_linux/linux_location_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "support/log_capture.h"
#include "support/run_task.h"
#include "tavri_common/settings.h"
#include "tavri_core/geolocation_service.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Builds an expected error without a stack, to compare with the one a result carries.
LmapError error(std::string name, std::string message) {
    return LmapError{.name = std::move(name), .message = std::move(message), .stack = std::nullopt};
}

// The Linux platform with the setting naming a replay file: no GeoClue, no system bus.
class NmeaReplay : public ::testing::Test {
  protected:
    // The lambda outlives this call, so it holds its own copy of the path. Every other setting
    // reads as not set. Both tests call this before they build the platform.
    void useReplayFile(const std::string& path) {
        setTestSettingsSource(std::make_shared<SettingsSource>(
            programSettingsTable(), [path](const std::string& name) -> std::optional<std::string> {
                if (name == "TAVRI_POSITION_NMEA_FILE")
                    return path;
                return std::nullopt;
            }));
    }
    // Takes the test source away again, so that the replay path does not reach tests that run
    // later in the same process.
    void TearDown() override { setTestSettingsSource(nullptr); }
};

// Every run of a long-lived process asks again, and each must get the file's position, also
// once the replay has played the whole file (here a file of one fix).
TEST_F(NmeaReplay, AFileOfTheSettingGivesItsPositionToEveryRequest) {
    QTemporaryDir folder;
    const std::string path = folder.filePath("one-fix.nmea").toStdString();
    {
        // The inner block closes both streams, so the shortened file is complete before the replay
        // opens it.
        std::ifstream fixture(std::string(TAVRI_PLATFORM_FIXTURES) + "/position.nmea");
        std::ofstream oneFix(path);
        std::string line;
        // The count is tested before getline, so at most two lines are copied, and a shorter
        // fixture simply ends the loop.
        for (int sentence = 0; sentence < 2 && std::getline(fixture, line); ++sentence)
            oneFix << line << "\n";
    }
    useReplayFile(path);
    test::ensureCoreApplication();
    LocationService location(std::make_shared<LinuxLocationPlatform>());
    EXPECT_TRUE(runTask(location.checkPermission()));
    const GeolocationService service(&location, 5s);

    for (int request = 0; request < 2; ++request) {
        auto result = GeolocationService::makeResult();
        runTask(service.observeGeolocation(result), 15s);
        // The message is evaluated only when the assertion fails, so an absent error is not
        // touched on success. Stopping here also keeps the lines below from reading values that
        // are not there.
        ASSERT_EQ(result->status, Status::ok) << request << ": " << result->error->toString();
        ASSERT_EQ(result->values.size(), 1u);
        // NMEA gives degrees and minutes, with the hemisphere as a letter: 30 degrees 2.076
        // minutes south is -(30 + 2.076 / 60) = -30.0346. The tolerance of 1e-6 degrees is about
        // 0.1 m.
        EXPECT_NEAR(result->values[0]->latitude, -30.0346, 1e-6);
        EXPECT_NEAR(result->values[0]->longitude, -51.2177, 1e-6);
        EXPECT_EQ(result->values[0]->source, GeolocationService::sourceName());
    }
}

TEST_F(NmeaReplay, AMissingFileWarnsOnceAndThePositionFails) {
    useReplayFile("/nonexistent/position.nmea");
    test::ensureCoreApplication();
    test::LogCapture log;
    LocationService location(std::make_shared<LinuxLocationPlatform>());
    const GeolocationService service(&location);

    for (int request = 0; request < 2; ++request) {
        auto result = GeolocationService::makeResult();
        runTask(service.observeGeolocation(result));
        EXPECT_EQ(result->status, Status::error);
        EXPECT_EQ(result->error, error("GenericException", "LocationServiceDisabledException"));
    }
    const auto lines = log.linesOf("LocationService");
    // Two requests failed above, yet only one line was logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with("WARNING Unable to open the NMEA file /nonexistent/position.nmea"))
        << lines[0];
}

TEST(LinuxLocationPlatform, TellsOnceThatNoSettingsPageIsKnown) {
    test::LogCapture log;
    int opened = 0;
    // Returning false says that no settings page could be opened. The counter shows that each
    // denial still tries, while the message below is logged once.
    LinuxLocationPlatform platform({.nmeaFile = "", .openSettings = [&opened] {
                                        ++opened;
                                        return false;
                                    }});
    // The platform lives on the stack, so the shared pointer gets a deleter that does nothing.
    // `location` is declared after it and is destroyed first.
    LocationService location(std::shared_ptr<LocationPlatform>(&platform, [](auto*) {}));
    runTask(location.denyLocationPermission());
    runTask(location.denyLocationPermission());
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(log.linesOf("LocationService"),
              std::vector<std::string>{"INFO No location settings page is known on this desktop."});
    // Qt has no per-application permission: the permission cannot be told, which counts as
    // granted.
    EXPECT_EQ(runTask(platform.checkPermission()), LocationPermission::unableToDetermine);
    EXPECT_TRUE(runTask(location.checkPermission()));
}

}  // namespace
}  // namespace tavri
