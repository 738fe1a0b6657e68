#include "tavri_common/telemetry.h"

#include <utility>

namespace tavri {
namespace {

std::shared_ptr<TelemetryClient>& installed() {
    // Never destroyed: a task may still hold the client while static objects go.
    static auto* client =
        new std::shared_ptr<TelemetryClient>(std::make_shared<NullTelemetryClient>());
    return *client;
}

}  // namespace

QCoro::Task<void> NullTelemetryClient::setUserId(std::string) {
    co_return;
}

std::shared_ptr<TelemetryClient> telemetryClient() {
    return installed();
}

void installTelemetryClient(std::shared_ptr<TelemetryClient> client) {
    installed() = client ? std::move(client) : std::make_shared<NullTelemetryClient>();
}

}  // namespace tavri
