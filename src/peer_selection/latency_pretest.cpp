/*
 * Measures how long a server takes to begin answering one HEAD request. The client's transport is
 * wrapped in one that stamps the clock as the request is handed over and as the first sign of an
 * answer arrives. The probe awaits the fetch, then reads both stamps from the Timing it shares
 * with the transport's callbacks. Failed fetches are logged and give no value.
 */
#include "peer_selection/latency_pretest.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

// When the request started and when its answer began to arrive, stamped where the
// transport reports them rather than when the awaiting coroutine gets to run again.
struct Timing {
    std::atomic<int64_t> startMicros{0};
    // -1 means not stamped yet; the exchange in stamp succeeds only against that value, so the
    // first stamp stays.
    std::atomic<int64_t> endMicros{-1};
};

class TimedTransport final : public HttpTransport {
  public:
    TimedTransport(std::shared_ptr<HttpTransport> inner, const Clock& clock,
                   std::shared_ptr<Timing> timing)
        : inner_(std::move(inner)), clock_(&clock), timing_(std::move(timing)) {}

    void start(HttpRequest request, HttpTransportHandler handler) override {
        // The callbacks hold copies of the clock pointer and the shared Timing, not this
        // transport, so they do not depend on it still existing.
        const Clock* clock = clock_;
        auto timing = timing_;
        auto stamp = [clock, timing] {
            int64_t unset = -1;
            timing->endMicros.compare_exchange_strong(unset, clock->monotonicMicros());
        };
        HttpTransportHandler timed;
        timed.onHeaders = [stamp, onHeaders = std::move(handler.onHeaders)] {
            stamp();
            if (onHeaders)
                onHeaders();
        };
        // Stamps again for a request that ends without headers; after headers this changes
        // nothing. Unlike onHeaders, the handler's onDone is called untested and must be set.
        timed.onDone = [stamp, onDone = std::move(handler.onDone)](HttpOutcome outcome) {
            stamp();
            onDone(std::move(outcome));
        };
        timing->startMicros = clock->monotonicMicros();
        inner_->start(std::move(request), std::move(timed));
    }

  private:
    std::shared_ptr<HttpTransport> inner_;
    const Clock* clock_;
    std::shared_ptr<Timing> timing_;
};

}  // namespace

QCoro::Task<std::optional<double>> LatencyPretestService::measure(HttpClient client,
                                                                  std::string hostName,
                                                                  int64_t timeoutMs) const {
    Logger& logger = Logger::get("LatencyPretestService");
    const std::string url = "http://" + hostName;
    // The token outlives nothing but this probe: once it is dropped the pending timer
    // fires into nothing, which is how the timer stops.
    auto token = CancelToken::create();
    // The limit starts before the request reaches the transport, so it also covers time that the
    // latency leaves out.
    token->cancelAfter(std::chrono::milliseconds(timeoutMs), timeoutReason);
    HttpRequest request;
    request.method = "HEAD";
    request.url = url;
    request.followRedirects = false;
    request.cancelToken = token;
    auto timing = std::make_shared<Timing>();
    // The client was taken by value, so the timing wrapper goes on this probe's own copy.
    client.setTransport(std::make_shared<TimedTransport>(client.transport(), *clock_, timing));
    try {
        co_await client.fetch(std::move(request));
        // Stamps of 2000000 and 2023500 microseconds give 23.5 ms. An end still at -1 with a start
        // of 5000 gives -5.001, which the check below rejects.
        const double latencyMs =
            static_cast<double>(timing->endMicros - timing->startMicros) / 1000.0;
        if (!std::isfinite(latencyMs) || latencyMs < 0) {
            logger.warning("Failed to get latency from " + url +
                           ": the measured duration is not usable");
            co_return std::nullopt;
        }
        logger.fine("requestDuration: " + number::shortestReal(latencyMs) +
                    " ms for peer: " + hostName);
        co_return latencyMs;
    } catch (const std::exception& error) {
        logger.warning("Failed to get latency from " + url, error);
    }
    co_return std::nullopt;
}

}  // namespace tavri
