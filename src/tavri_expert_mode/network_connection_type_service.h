// tavri_expert_mode/network_connection_type_service: the computer's connection kind, once
// on request and as a stream of changes that replays its latest kind. It never fails:
// every failure becomes `unknown`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "tavri_common/async/subscription.h"
#include "tavri_expert_mode/connection_type.h"
#include "tavri_expert_mode/connectivity_provider.h"

namespace tavri {

class NetworkConnectionTypeService {
    struct State;

  public:
    // A view of the change stream. Listening while the first listener comes subscribes to
    // the platform's changes; the last listener leaving ends that subscription.
    class Changes {
      public:
        using Subscription = tavri::Subscription;

        explicit Changes(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // The latest kind at once when there is one, then every new kind.
        [[nodiscard]] Subscription listen(std::function<void(ConnectionType)> onValue) const;

      private:
        std::shared_ptr<State> state_;
    };

    // The one instance of the process, over the provider installed before. Without one it
    // answers `unknown` (and logs why): the composition root installs the platform's.
    static NetworkConnectionTypeService& instance();
    // Sets the provider over which the process's one instance is made: the platform's, or a
    // fake one where the machine's links are not the ones to report. Allowed only before the
    // first instance(): later it fails with std::logic_error and the instance keeps its
    // provider.
    static void installProvider(std::shared_ptr<ConnectivityProvider> provider);

    explicit NetworkConnectionTypeService(std::shared_ptr<ConnectivityProvider> provider);
    ~NetworkConnectionTypeService();
    NetworkConnectionTypeService(const NetworkConnectionTypeService&) = delete;
    NetworkConnectionTypeService& operator=(const NetworkConnectionTypeService&) = delete;

    QCoro::Task<ConnectionType> getConnectionType() const;
    Changes onConnectionTypeChanged() const { return Changes(state_); }

    // The kind of one report; asks for the mobile generation only when the report holds
    // mobile. A failing mobile query gives `unknown`.
    static QCoro::Task<ConnectionType> mapConnectivity(
        std::shared_ptr<ConnectivityProvider> provider, ConnectivityReport report);

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tavri
