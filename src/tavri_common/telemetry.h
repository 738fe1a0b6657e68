// tavri_common/telemetry: the hook through which the run reaches the telemetry client. Until
// the program installs its client, a client that does nothing stands in, so the run and its
// tests never depend on an outside collector.
#pragma once

#include <memory>
#include <string>

#include <QCoroTask>

namespace tavri {

class TelemetryClient {
  public:
    virtual ~TelemetryClient() = default;
    // The agent id becomes the user of everything sent afterwards.
    virtual QCoro::Task<void> setUserId(std::string agentId) = 0;
};

class NullTelemetryClient final : public TelemetryClient {
  public:
    QCoro::Task<void> setUserId(std::string agentId) override;
};

// The installed client; the null one until a client is installed. Used on the UI thread.
std::shared_ptr<TelemetryClient> telemetryClient();
// Replaces the process's client; a null pointer brings the null client back.
void installTelemetryClient(std::shared_ptr<TelemetryClient> client);

}  // namespace tavri
