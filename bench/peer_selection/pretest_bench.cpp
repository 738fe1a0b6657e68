// The latency pretest against many servers answering at once, measured against the
// servers' own record. Each server is a loopback address of its own (127.0.0.1 up to
// 127.0.0.<servers>) on one lab HTTP server that answers every HEAD `delay` after it
// arrived and notes when it arrived and when its answer was written. A run is what the
// pretest does: a warm-up pass whose figures are dropped, then the pass that counts,
// each with the 500 ms limit and every probe in flight at once.
//
//   pretest_bench [servers] [--runs 3] [--delay MS]
//
// Per run: how many servers answered, the wall time of the pretest and of its
// counted pass, our per-server latency beside the lab's (median and worst), and the
// ratio ours / lab per server. With a server unanswered the ratio is refused: the
// missing answers are the figure then. A last line shows that a pass ends at its
// limit when every server answers too late.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include "http_services/http_server_runner.h"
#include "peer_selection/latency_pretest.h"
#include "support/run_task.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kPassLimitMs = 500;

// The lab's side: answers HEAD on every host after the delay it is told, and keeps,
// per host, when the request arrived and when its answer had been written.
class TimedLab {
  public:
    struct Exchange {
        Clock::time_point arrived;
        std::optional<Clock::time_point> answered;
    };

    TimedLab() : runner_("0.0.0.0") {
        runner_.server().Get(
            R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
                std::chrono::milliseconds delay{};
                {
                    std::lock_guard lock(mutex_);
                    exchanges_[hostOf(request)] = Exchange{Clock::now(), std::nullopt};
                    delay = delay_;
                }
                runner_.pause(delay);
                response.set_content("", "text/plain");
            });
        // Called once the answer has been handed to the socket.
        runner_.server().set_logger(
            [this](const httplib::Request& request, const httplib::Response&) {
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                if (auto it = exchanges_.find(hostOf(request)); it != exchanges_.end())
                    it->second.answered = now;
            });
        runner_.start();
    }

    uint16_t port() const { return runner_.port(); }
    void setDelay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        exchanges_.clear();
    }
    // Milliseconds from arrival to the written answer; none when it was not answered.
    std::optional<double> serviceMs(const std::string& host) const {
        std::lock_guard lock(mutex_);
        const auto it = exchanges_.find(host);
        if (it == exchanges_.end() || !it->second.answered)
            return std::nullopt;
        return std::chrono::duration<double, std::milli>(*it->second.answered - it->second.arrived)
            .count();
    }

  private:
    static std::string hostOf(const httplib::Request& request) {
        const std::string host = request.get_header_value("Host");
        return host.substr(0, host.rfind(':'));
    }

    tavri::lab::HttpServerRunner runner_;
    mutable std::mutex mutex_;
    std::chrono::milliseconds delay_{0};
    std::map<std::string, Exchange> exchanges_;
};

struct Pass {
    double wallMs = 0;
    std::vector<std::optional<double>> latencies;  // per server
};

Pass pass(const std::vector<std::string>& servers, uint16_t port) {
    const tavri::LatencyPretestService pretest;
    const tavri::HttpClient client = tavri::configureHttpClient();
    Pass result;
    auto run = [&]() -> QCoro::Task<std::vector<std::optional<double>>> {
        std::vector<QCoro::Task<std::optional<double>>> probes;
        for (const auto& server : servers)
            probes.push_back(pretest.measure(
                client, server + ":" + tavri::number::integerText(port), kPassLimitMs));
        std::vector<std::optional<double>> latencies;
        for (auto& probe : probes)
            latencies.push_back(co_await probe);
        co_return latencies;
    };
    const auto started = Clock::now();
    result.latencies = tavri::test::runTask([&] { return run(); }, 30s);
    result.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ms(double value) {
    return tavri::number::fixedText(value, 1) + " ms";
}

int parseCount(const std::string& text, const std::string& what) {
    const auto value = tavri::number::parseInteger(text);
    if (!value || *value <= 0)
        throw std::invalid_argument("bad " + what + ": " + text);
    return static_cast<int>(*value);
}

}  // namespace

int main(int argc, char** argv) {
    int serverCount = 60;
    int runs = 3;
    int delayMs = 20;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if ((arg == "--runs" || arg == "--delay") && i + 1 < argc) {
                (arg == "--runs" ? runs : delayMs) = parseCount(argv[++i], arg);
            } else {
                serverCount = parseCount(arg, "server count");
            }
        }
        if (serverCount > 250)
            throw std::invalid_argument("at most 250 servers (127.0.0.1 to 127.0.0.250)");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pretest_bench: %s\n", error.what());
        return 1;
    }
    tavri::Logger::setConsoleEnabled(false);
    std::vector<std::string> servers;
    for (int i = 1; i <= serverCount; ++i)
        servers.push_back("127.0.0." + tavri::number::integerText(i));
    TimedLab lab;
    std::printf("%d servers answering %d ms after they are asked, %d runs, pass limit %lld ms\n",
                serverCount, delayMs, runs, static_cast<long long>(kPassLimitMs));
    lab.setDelay(std::chrono::milliseconds(delayMs));
    for (int run = 1; run <= runs; ++run) {
        const Pass warmUp = pass(servers, lab.port());
        lab.clear();
        const Pass counted = pass(servers, lab.port());
        std::vector<double> ours;
        std::vector<double> theirs;
        std::vector<double> ratios;
        int unanswered = 0;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            const auto served = lab.serviceMs(servers[i]);
            const auto& our = counted.latencies[i];
            if (!our || !served) {
                ++unanswered;
                continue;
            }
            ours.push_back(*our);
            theirs.push_back(*served);
            ratios.push_back(*our / *served);
        }
        std::printf("run %d: %d of %d answered; pretest %s (counted pass %s)", run,
                    serverCount - unanswered, serverCount,
                    ms(warmUp.wallMs + counted.wallMs).c_str(), ms(counted.wallMs).c_str());
        if (!ours.empty()) {
            std::printf("; latency ours median %s, worst %s; lab median %s, worst %s",
                        ms(median(ours)).c_str(),
                        ms(*std::max_element(ours.begin(), ours.end())).c_str(),
                        ms(median(theirs)).c_str(),
                        ms(*std::max_element(theirs.begin(), theirs.end())).c_str());
        }
        if (unanswered > 0) {
            std::printf("; ratio refused: %d servers did not answer\n", unanswered);
        } else {
            std::printf("; ours/lab per server median %s, worst %s\n",
                        tavri::number::fixedText(median(ratios), 2).c_str(),
                        tavri::number::fixedText(*std::max_element(ratios.begin(), ratios.end()), 2)
                            .c_str());
        }
    }

    lab.setDelay(2000ms);
    const Pass late = pass(servers, lab.port());
    const auto answered = std::count_if(late.latencies.begin(), late.latencies.end(),
                                        [](const auto& latency) { return latency.has_value(); });
    std::printf(
        "%d servers answering after 2000 ms: pass %s, %d answered; pass / limit %s\n", serverCount,
        ms(late.wallMs).c_str(), static_cast<int>(answered),
        tavri::number::fixedText(late.wallMs / static_cast<double>(kPassLimitMs), 2).c_str());
    return 0;
}
