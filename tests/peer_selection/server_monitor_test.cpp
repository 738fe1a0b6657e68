/*
 * Runs the monitor query against lab HTTP servers on loopback and checks both the value it gives
 * and what it logs. Each test that uses a lab sets the monitor's behaviour, runs the fetch to its
 * end through runTask, then reads the captured log or the lab's recorded requests. A failed query
 * shows here as a value that allows nothing plus a warning, not as an exception, so the log is
 * what tells one failure from another.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "http_services/http_lab_server.h"
#include "peer_selection/server_monitor.h"
#include "support/allocation_meter.h"
#include "support/log_capture.h"
#include "support/run_task.h"

namespace tavri {
namespace {

using lab::MonitorBehaviour;
using namespace std::chrono_literals;

TEST(ServerMonitor, AnswersOverLoopback) {
    lab::HttpLabOptions options;
    // Longer than the 2 s after which the query is cancelled, so the slow case can end only by
    // that cancel and not by a reply.
    options.slowDelay = 3000ms;
    lab::HttpLabServer lab(options);
    struct Case {
        std::string basePath;
        MonitorBehaviour behaviour;
        ServerMonitor expected;
        std::string warningStart;  // "" when nothing is logged
    };
    // A refusal that comes as a proper answer, refuse-ok, is silent. A missing or null body is
    // logged with the URL first, while a failed request or unreadable reply is logged as a caught
    // error.
    const Case cases[] = {
        {"allow/", MonitorBehaviour::allow, {true, "lab-token"}, ""},
        {"refuse/", MonitorBehaviour::refuse, {}, "Error caught on Server Monitor query: http://"},
        {"refuse-ok/", MonitorBehaviour::refuseOk, {}, ""},
        {"no-body/", MonitorBehaviour::noBody, {}, "http://"},
        {"null-body/", MonitorBehaviour::nullBody, {}, "http://"},
        {"malformed/",
         MonitorBehaviour::malformed,
         {},
         "Error caught on Server Monitor query: http://"},
        {"slow/", MonitorBehaviour::slow, {}, "Error caught on Server Monitor query: http://"},
        {"missing/", MonitorBehaviour::allow, {}, "Error caught on Server Monitor query: http://"},
    };
    for (const auto& c : cases) {
        // The missing path stays unknown to the lab, so the behaviour in its row is never used.
        if (c.basePath != "missing/")
            lab.setMonitor(c.basePath, c.behaviour);
    }
    lab.start();
    const ServerMonitorService service;
    for (const auto& c : cases) {
        // A new capture for each case keeps the counts below to that case's own records.
        test::LogCapture logs;
        // The lab listens on the first port only; the allow case passes only when the query picks
        // that one of the two.
        const PeerService monitor{ServicesEnum::serverMonitor, "http", "127.0.0.1",
                                  std::vector<int64_t>{lab.port(), 1}, c.basePath};
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(test::runTask(service.fetchServerMonitor("agent-secret", monitor)), c.expected)
            << c.basePath;
        // The warning's cause tells the 2 s cancel from the lab's 3 s reply and the 3 s receive
        // time-out; the bound keeps a case from hanging.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        std::vector<std::string> warnings;
        std::vector<std::string> causes;
        for (const auto& record : logs.recordsOf("ServerMonitorService")) {
            // The warning about a token sent without TLS comes once per service object, and this
            // one is shared by all the cases. Counted, it would upset the case that runs first.
            if (record.message.find("without TLS") == std::string::npos) {
                warnings.push_back(record.message);
                // An empty text stands for a record without an error, so both lists keep the same
                // length and order.
                causes.push_back(record.error.value_or(""));
            }
        }
        if (c.behaviour == MonitorBehaviour::slow) {
            ASSERT_EQ(causes.size(), 1u);
            EXPECT_NE(causes[0].find("cancelled after 2 s"), std::string::npos)
                << "the 2 s cancel ends a slow monitor: " << causes[0];
        }
        if (c.warningStart.empty()) {
            EXPECT_TRUE(warnings.empty()) << c.basePath;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << c.basePath;
            EXPECT_TRUE(warnings[0].starts_with(c.warningStart)) << warnings[0];
            // The token must not leak into the log through the warning's text.
            EXPECT_EQ(warnings[0].find("agent-secret"), std::string::npos);
        }
        // Both behaviours have a warningStart, so the size assertion above has already made sure
        // that warnings[0] exists.
        if (c.behaviour == MonitorBehaviour::noBody || c.behaviour == MonitorBehaviour::nullBody) {
            EXPECT_TRUE(warnings[0].ends_with(c.basePath + "measure-allowed returned null data."))
                << warnings[0];
        }
    }
    const auto requests = lab.requests();
    ASSERT_FALSE(requests.empty());
    // The allow case is first in the table, so its request is the first recorded; reordering the
    // cases breaks this check.
    EXPECT_EQ(requests.front().path, "/allow/measure-allowed");
    EXPECT_EQ(requests.front().authorization, "Bearer agent-secret");
}

TEST(ServerMonitor, ADeeplyNestedReplyIsRefusedForLittleMoreThanItsSize) {
    lab::HttpLabOptions options;
    // Deep enough to be refused many times over, and small enough to arrive within the
    // monitor's own limit on a busy machine.
    options.nestedBytes = 256 * 1024;
    lab::HttpLabServer lab(options);
    lab.setMonitor("nested/", MonitorBehaviour::deeplyNested);
    lab.start();
    const PeerService monitor{ServicesEnum::serverMonitor, "http", "127.0.0.1",
                              std::vector<int64_t>{lab.port()}, "nested/"};
    test::LogCapture logs;
    test::AllocationMeter meter;
    EXPECT_EQ(test::runTask(ServerMonitorService().fetchServerMonitor("agent-secret", monitor)),
              ServerMonitor::notAllowed());
    // With 256 KiB of nesting the bound is 262144 + 1048576 = 1310720 bytes, which leaves 1 MiB
    // for everything beside the reply. A reader that built a value for each level before refusing
    // could pass it.
    EXPECT_LT(meter.peakBytes(), static_cast<int64_t>(options.nestedBytes) + (1 << 20));
    std::vector<std::string> causes;
    for (const auto& record : logs.recordsOf("ServerMonitorService")) {
        // Only records that carry an error count, and the refusal of the reply must be the only
        // one.
        if (record.error)
            causes.push_back(*record.error);
    }
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_NE(causes[0].find("nested deeper than"), std::string::npos) << causes[0];
}

TEST(ServerMonitor, WarnsOnceAboutATokenWithoutTls) {
    test::LogCapture logs;
    // Both fetches go through one object, as the warning is expected once per service and not once
    // per query.
    const ServerMonitorService service;
    // Port 1 on loopback refuses at once.
    const PeerService monitor{ServicesEnum::serverMonitor, "http", "127.0.0.1",
                              std::vector<int64_t>{1}, "once/"};
    test::runTask(service.fetchServerMonitor("t", monitor));
    test::runTask(service.fetchServerMonitor("t", monitor));
    int plain = 0;
    // Each refused connection may log a warning of its own, so only the matching records add 1.
    for (const auto& record : logs.recordsOf("ServerMonitorService"))
        plain += record.message.find("without TLS") != std::string::npos;
    EXPECT_EQ(plain, 1);
    // The first port goes into the URL when there is one; with an empty list, as in the https
    // case, the URL has no port at all.
    EXPECT_EQ(ServerMonitorService::monitorUrl(monitor), "http://127.0.0.1:1/once/measure-allowed");
    EXPECT_EQ(
        ServerMonitorService::monitorUrl(PeerService{ServicesEnum::serverMonitor, "https",
                                                     "m.example", std::vector<int64_t>{}, "sm/"}),
        "https://m.example/sm/measure-allowed");
}

TEST(ServerMonitor, FollowsARedirectToAnotherPortWithoutTheAgentToken) {
    lab::HttpLabServer first, second;
    second.setMonitor("moved/", MonitorBehaviour::allow, "second-token");
    second.start();
    first.start();
    // The redirect is set after both servers have started, since its target has to name the port
    // on which the second one listens.
    first.setRedirect("/moved/measure-allowed", second.url("/moved/measure-allowed"));
    const ServerMonitorService service;
    const PeerService monitor{ServicesEnum::serverMonitor, "http", "127.0.0.1",
                              std::vector<int64_t>{first.port()}, "moved/"};
    EXPECT_EQ(test::runTask(service.fetchServerMonitor("agent-secret", monitor)),
              (ServerMonitor{true, "second-token"}));
    ASSERT_EQ(first.requests().size(), 1u);
    EXPECT_EQ(first.requests()[0].authorization, "Bearer agent-secret");
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(second.requests()[0].path, "/moved/measure-allowed");
    // The host is the same and only the port differs, yet that is enough for the token to be
    // dropped on the second request.
    EXPECT_EQ(second.requests()[0].authorization, "");
}

}  // namespace
}  // namespace tavri
