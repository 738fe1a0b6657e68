// How long one pretest pass takes with many servers in flight at once: every probe of a
// pass runs concurrently, so a pass lasts about its limit however many servers answer
// late, and about the slowest answer when all answer in time.
//   pretest_bench [servers]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "http_services/http_lab_server.h"
#include "peer_selection/latency_pretest.h"
#include "support/run_task.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One pass over `count` probes of the lab's HEAD endpoint; its wall time in ms and how
// many answered.
std::pair<double, int> pass(const std::string& host, int count, int64_t limitMs) {
    const tavri::LatencyPretestService pretest;
    const tavri::HttpClient client = tavri::configureHttpClient();
    auto run = [&]() -> QCoro::Task<int> {
        std::vector<QCoro::Task<std::optional<double>>> probes;
        for (int i = 0; i < count; ++i)
            probes.push_back(pretest.measure(client, host, limitMs));
        int answered = 0;
        for (auto& probe : probes)
            answered += (co_await probe).has_value() ? 1 : 0;
        co_return answered;
    };
    const auto started = Clock::now();
    const int answered = tavri::test::runTask(run(), 30s);
    return {std::chrono::duration<double, std::milli>(Clock::now() - started).count(), answered};
}

}  // namespace

int main(int argc, char** argv) {
    int servers = 60;
    if (argc > 1)
        std::from_chars(argv[1], argv[1] + std::char_traits<char>::length(argv[1]), servers);
    tavri::Logger::setConsoleEnabled(false);
    tavri::lab::HttpLabServer lab;
    lab.start();
    const std::string host = "127.0.0.1:" + tavri::number::integerText(lab.port());
    constexpr int64_t limitMs = 500;

    lab.setHead("127.0.0.1", 20ms);
    pass(host, 4, limitMs);  // warm-up
    const auto [quickMs, quickAnswered] = pass(host, servers, limitMs);
    std::printf("%d servers answering after 20 ms: pass %.1f ms, %d answered\n", servers, quickMs,
                quickAnswered);

    lab.setHead("127.0.0.1", 2000ms);
    const auto [lateMs, lateAnswered] = pass(host, servers, limitMs);
    std::printf("%d servers answering after 2000 ms: pass %.1f ms, %d answered (limit %lld ms)\n",
                servers, lateMs, lateAnswered, static_cast<long long>(limitMs));
    lab.stop();
    std::printf("late pass / limit: %.2f\n", lateMs / static_cast<double>(limitMs));
    return 0;
}
