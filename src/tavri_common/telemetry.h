// tavri_common/telemetry: the hook through which the program reaches the telemetry client.
// Until the program installs its client, a client that does nothing stands in, so the run,
// the screens and their tests never depend on an outside collector.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QCoroTask>

namespace tavri {

// The collector's log levels; `mapLogLevelToLoki` maps the logger's levels onto them.
enum class TelemetryLevel { trace, debug, info, warn, error };

using TelemetryAttributes = std::map<std::string, std::string>;

// What is kept of one HTTP request: never its query, headers or body, which may carry keys.
struct TrackedHttpRequest {
    std::string method;
    std::string scheme;
    std::string host;
    std::string path;
    int status = 0;  // 0 when no answer arrived
    std::chrono::milliseconds duration{0};
};

class TelemetryClient {
  public:
    virtual ~TelemetryClient() = default;
    // The agent id becomes the user of everything sent afterwards.
    virtual QCoro::Task<void> setUserId(std::string agentId) = 0;

    // A log line with its context (the logger's name and level).
    virtual void log(TelemetryLevel level, std::string message, TelemetryAttributes context) = 0;
    // A plain event, such as a tapped button.
    virtual void event(std::string name, TelemetryAttributes attributes) = 0;
    // The two ends of a timed event; the client adds the duration and both instants.
    virtual void timedEventStart(std::string key, std::string name) = 0;
    virtual void timedEventEnd(std::string key, std::string name) = 0;
    // Runs `body` at once inside a span of that name.
    virtual void span(std::string name, std::function<void()> body) = 0;
    // A change between page routes, by their names.
    virtual void navigation(std::string from, std::string to) = 0;
    virtual void httpRequest(TrackedHttpRequest request) = 0;
    // A tap on a widget that carries an object name.
    virtual void interaction(std::string target) = 0;
    // An error nothing else handled.
    virtual void crash(std::string error, std::string stackTrace) = 0;
};

// Does nothing, except running a span's body. Tests derive their recorders from it.
class NullTelemetryClient : public TelemetryClient {
  public:
    QCoro::Task<void> setUserId(std::string agentId) override;
    void log(TelemetryLevel, std::string, TelemetryAttributes) override {}
    void event(std::string, TelemetryAttributes) override {}
    void timedEventStart(std::string, std::string) override {}
    void timedEventEnd(std::string, std::string) override {}
    void span(std::string, std::function<void()> body) override {
        if (body)
            body();
    }
    void navigation(std::string, std::string) override {}
    void httpRequest(TrackedHttpRequest) override {}
    void interaction(std::string) override {}
    void crash(std::string, std::string) override {}
};

// The installed client; the null one until a client is installed. Used on the UI thread.
std::shared_ptr<TelemetryClient> telemetryClient();
// Replaces the process's client; a null pointer brings the null client back.
void installTelemetryClient(std::shared_ptr<TelemetryClient> client);

}  // namespace tavri
