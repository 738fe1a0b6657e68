/*
 * Checks which telemetry client telemetryClient() hands out. The installed client is state shared
 * by the whole process, so a test that installs one has to remove it again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/run_task.h"
#include "tavri_common/telemetry.h"

namespace tavri {
namespace {

// Derives from the null client, so only setUserId() needs a body; the dynamic_cast checks below
// therefore run only while this recorder is not installed, since it would pass them too.
struct RecordingTelemetry : NullTelemetryClient {
    std::vector<std::string> ids;
    QCoro::Task<void> setUserId(std::string agentId) override {
        ids.push_back(agentId);
        co_return;
    }
};

TEST(Telemetry, TheNullClientStandsInUntilOneIsInstalledAndAfterItIsRemoved) {
    EXPECT_NE(dynamic_cast<NullTelemetryClient*>(telemetryClient().get()), nullptr);
    test::runTask(telemetryClient()->setUserId("agent"));
    auto recording = std::make_shared<RecordingTelemetry>();
    installTelemetryClient(recording);
    test::runTask(telemetryClient()->setUserId("agent-1"));
    EXPECT_EQ(recording->ids, std::vector<std::string>{"agent-1"});
    installTelemetryClient(nullptr);
    EXPECT_NE(dynamic_cast<NullTelemetryClient*>(telemetryClient().get()), nullptr);
}

TEST(Telemetry, TheNullClientStillRunsASpansBody) {
    bool ran = false;
    // The span must call the body before it returns, as ran is read right after.
    telemetryClient()->span("update_linux", [&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tavri
