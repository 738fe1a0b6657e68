// tavri_telemetry: the program's telemetry client, which sends what the program reports (log
// lines, events, spans, HTTP requests, page changes, taps, crashes) to an outside collector in
// batches, and the start-up steps that wire it into logging, the HTTP client and the widgets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QCoroTask>

#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"
#include "tavri_common/json.h"
#include "tavri_common/telemetry.h"

class QTimer;

namespace tavri {

// "1.0.78-ab5e871": the version and the commit of the build.
std::string telemetryAppVersion();

struct HttpBatchTelemetryOptions {
    // An https address; its path carries the collector's application key.
    std::string endpoint;
    // Sent as "Authorization: Bearer <key>" with every batch.
    std::string apiKey;
    std::string applicationName = "Tavri Desktop App";
    std::string environment = "production";
    std::string version = telemetryAppVersion();
    std::chrono::milliseconds sendInterval{300};
    std::size_t maxBatchItems = 30;
    // Past it the oldest item is dropped; the next batch tells how many were.
    std::size_t maxQueuedItems = 1000;
    // How long one batch may take before it counts as failed.
    std::chrono::milliseconds requestLimit{5000};
    // The client's own requests go past the HTTP overrides, so they are never tracked.
    std::shared_ptr<HttpTransport> transport = curlHttpTransport();
    const Clock* clock = &Clock::system();
};

// Items may be added from any thread (log lines and HTTP requests come from workers); start,
// the sending and lastBatch run on the UI thread. Failures of its own are logged on
// "TelemetryClient", which the log forwarder leaves out, and never reach the caller.
class HttpBatchTelemetryClient final
    : public TelemetryClient,
      public std::enable_shared_from_this<HttpBatchTelemetryClient> {
  public:
    static constexpr const char* loggerName = "TelemetryClient";

    explicit HttpBatchTelemetryClient(HttpBatchTelemetryOptions options);
    ~HttpBatchTelemetryClient() override;

    // Starts the send timer; never waits on the network. A second call does nothing.
    void start();

    // Stops the timer and sends what is queued, in batches, until `limit` has passed.
    QCoro::Task<void> lastBatch(std::chrono::milliseconds limit);

    QCoro::Task<void> setUserId(std::string agentId) override;
    void log(TelemetryLevel level, std::string message, TelemetryAttributes context) override;
    void event(std::string name, TelemetryAttributes attributes) override;
    void timedEventStart(std::string key, std::string name) override;
    void timedEventEnd(std::string key, std::string name) override;
    void span(std::string name, std::function<void()> body) override;
    void navigation(std::string from, std::string to) override;
    void httpRequest(TrackedHttpRequest request) override;
    void interaction(std::string target) override;
    void crash(std::string error, std::string stackTrace) override;

    const std::string& sessionId() const { return session_; }
    std::size_t queuedItems() const;

  private:
    struct Batch {
        Json document;
        int attempts = 0;
    };

    void enqueue(const char* kind, Json fields);
    std::optional<Batch> takeBatch();
    void sendNext();
    static QCoro::Task<void> send(std::shared_ptr<HttpBatchTelemetryClient> self, Batch batch);
    QCoro::Task<bool> post(const Json& document, std::chrono::milliseconds limit) const;

    const HttpBatchTelemetryOptions options_;
    const std::string session_;
    HttpClient http_;
    std::unique_ptr<QTimer> timer_;
    bool sending_ = false;
    bool stopped_ = false;
    // A batch that failed once, sent again before anything newer.
    std::optional<Batch> retry_;

    mutable std::mutex mutex_;
    std::deque<Json> queue_;
    std::size_t dropped_ = 0;
    std::optional<std::string> userId_;
    std::map<std::string, int64_t> timedStarts_;
};

}  // namespace tavri
