#include <gtest/gtest.h>

#include <chrono>

#include "http_services/http_lab_server.h"
#include "peer_selection/latency_pretest.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

TEST(LatencyPretest, ProbesTheLabsHeadEndpoint) {
    lab::HttpLabServer lab;
    lab.start();
    const std::string host = "127.0.0.1:" + number::integerText(lab.port());
    const LatencyPretestService pretest;
    struct Case {
        std::chrono::milliseconds delay;
        int status;
        int64_t limitMs;
        bool answers;
        std::string errorPart;
    };
    const Case cases[] = {
        {120ms, 200, 1000, true, ""},
        {0ms, 302, 1000, false, "302"},
        {0ms, 503, 1000, false, "503"},
        {1500ms, 200, 200, false, LatencyPretestService::timeoutReason},
    };
    for (const auto& c : cases) {
        lab.setHead("127.0.0.1", c.delay, c.status);
        test::LogCapture logs;
        const auto started = std::chrono::steady_clock::now();
        const auto latency = test::runTask(pretest.measure(configureHttpClient(), host, c.limitMs));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(latency.has_value(), c.answers) << c.status;
        const auto records = logs.recordsOf("LatencyPretestService");
        if (c.answers) {
            // The lab also sends a timing header of its own claiming 1 ms: it does not count.
            EXPECT_GE(*latency, 120.0);
            EXPECT_LT(*latency, 1000.0);
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, "Failed to get latency from http://" + host);
            EXPECT_NE(records[0].error.value_or("").find(c.errorPart), std::string::npos)
                << records[0].error.value_or("");
            EXPECT_LT(elapsed, 1000ms);
        }
    }
}

}  // namespace
}  // namespace tavri
