#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "http_services/http_lab_server.h"
#include "http_services/http_server_runner.h"
#include "peer_selection/latency_pretest.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/sanitizers.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Under the address or thread checkers sixty server threads answering at once outlast the
// shared client's 3 s receive limit; what the test proves (the backlog admits them all,
// and all answer) does not depend on it.
class LongerReceiveLimit final : public HttpInterceptor {
  public:
    void onRequest(HttpRequest& request) override { request.receiveTimeout = 20s; }
};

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
        {120ms, 200, 5000, true, ""},
        {0ms, 302, 5000, false, "302"},
        {0ms, 503, 5000, false, "503"},
        // The lab answers long after the limit: the cause and the time tell the cancel.
        {5000ms, 200, 200, false, LatencyPretestService::timeoutReason},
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
            EXPECT_LT(*latency, 5000.0);
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, "Failed to get latency from http://" + host);
            EXPECT_NE(records[0].error.value_or("").find(c.errorPart), std::string::npos)
                << records[0].error.value_or("");
            EXPECT_LT(elapsed, 3000ms);
        }
    }
}

// The listen backlog of this process's TCP socket listening on `port`; -1 when there is
// none. Linux reports a listener's backlog in the sacked field of its TCP_INFO.
int listenBacklog(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.ss_family != AF_INET ||
            ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) != port ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 ||
            listening == 0) {
            continue;
        }
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0)
            return static_cast<int>(info.tcpi_sacked);
    }
    return -1;
}

// Sixty servers probed at once, each holding its answer until all sixty asked: a lab
// that queues connections behind a few workers, or drops connects from a short listen
// queue, leaves probes unanswered within the pass.
TEST(LatencyPretest, SixtyServersAnsweringAtOnceAllAnswer) {
    constexpr int servers = 60;
    lab::HttpServerRunner runner;
    std::mutex mutex;
    std::condition_variable allAsked;
    int asked = 0;
    runner.server().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++asked;
        allAsked.notify_all();
        allAsked.wait_for(lock, 10s, [&] { return asked >= servers; });
        response.set_content("", "text/plain");
    });
    runner.start();
    EXPECT_GE(listenBacklog(runner.port()), 256);

    const std::string host = "127.0.0.1:" + number::integerText(runner.port());
    const LatencyPretestService pretest;
    HttpClient client = configureHttpClient();
    if (test::kSanitized)
        client.addInterceptor(std::make_shared<LongerReceiveLimit>());
    auto probeAll = [&]() -> QCoro::Task<int> {
        std::vector<QCoro::Task<std::optional<double>>> probes;
        for (int i = 0; i < servers; ++i)
            probes.push_back(pretest.measure(client, host, test::kSanitized ? 20000 : 5000));
        int answered = 0;
        for (auto& probe : probes)
            answered += (co_await probe).has_value() ? 1 : 0;
        co_return answered;
    };
    EXPECT_EQ(test::runTask([&] { return probeAll(); }, 30s), servers);
    runner.stop();
}

}  // namespace
}  // namespace tavri
