#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/settings.h"
#include "tavri_core/context_metrics_service.h"
#include "tavri_platform_linux/linux_platform.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The parts of this machine, installed, with no system bus to ask (as inside the end-to-end test's
// namespace) and the position replayed from a file: every part answers, none waits.
TEST(ProductionContextMetrics, AnswerWithoutASystemBus) {
    test::TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    const std::map<std::string, std::string> settings{
        {"TAVRI_POSITION_NMEA_FILE", std::string(TAVRI_PLATFORM_FIXTURES) + "/position.nmea"},
        // A closed loopback port: the diagnostic's page probe fails at once.
        {"TAVRI_DIAGNOSTIC_PAGE_URL", "https://127.0.0.1:1/"},
        {"TAVRI_DIAGNOSTIC_HOST_NAME", "localhost"},
        {"TAVRI_DIAGNOSTIC_RESOLVER", "127.0.0.1"},
    };
    setTestSettingsSource(std::make_shared<SettingsSource>(
        programSettingsTable(), [settings](const std::string& name) -> std::optional<std::string> {
            const auto found = settings.find(name);
            if (found == settings.end())
                return std::nullopt;
            return found->second;
        }));
    test::ensureCoreApplication();
    installPlatform(linuxPlatformParts());
    test::LogCapture log;
    ContextMetricsService service;
    auto context = std::make_shared<MeasurementContext>(false);
    service.initialize();
    test::settle(300ms);
    service.onMeasurementEnd();
    runTask(service.appendContextMetrics(context), 30s);
    setTestSettingsSource(nullptr);

    ASSERT_EQ(context->results->size(), 4u);
    const auto geolocation = std::dynamic_pointer_cast<GeolocationResult>(context->results->at(1));
    ASSERT_TRUE(geolocation);
    EXPECT_EQ(geolocation->status, Status::ok);
    const auto sampled =
        std::dynamic_pointer_cast<DeviceInfoEnvironmentAttributesResult>(context->results->at(3));
    ASSERT_TRUE(sampled);
    ASSERT_FALSE(sampled->values.empty());
    EXPECT_TRUE(log.linesOf("ContextMetricsService").empty());
}

}  // namespace
}  // namespace tavri
