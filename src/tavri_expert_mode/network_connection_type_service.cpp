/*
 * Turns the platform's transport reports into connection kinds, on request and as a shared stream.
 * A report enters through the provider's callback, gets a number, is mapped by a coroutine that
 * may wait for the mobile generation, and reaches the listeners only if no newer report was
 * delivered first. Listeners, latest kind and platform subscription live in one shared state,
 * which the callbacks hold weakly so that results arriving after its end are dropped. The
 * process-wide instance fixes its provider at first use, so installing one has to come before.
 */
#include "tavri_expert_mode/network_connection_type_service.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "tavri_common/logging.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("NetworkConnectionTypeService");
}

bool holds(const ConnectivityReport& report, ConnectivityTransport transport) {
    return std::find(report.begin(), report.end(), transport) != report.end();
}

// Called only for a report that holds mobile, so statuses without a generation of their own still
// count as mobile. A Wi-Fi status contradicts the report and becomes `other`.
ConnectionType mobileKind(MobileNetworkStatus status) {
    switch (status) {
        case MobileNetworkStatus::mobile2g:
        case MobileNetworkStatus::otherMobile:
        case MobileNetworkStatus::unreachable:
            return ConnectionType::mobile;
        case MobileNetworkStatus::mobile3g:
            return ConnectionType::mobile3g;
        case MobileNetworkStatus::mobile4g:
            return ConnectionType::mobile4g;
        case MobileNetworkStatus::mobile5g:
            return ConnectionType::mobile5g;
        case MobileNetworkStatus::wifi:
            break;
    }
    return ConnectionType::other;
}

}  // namespace

struct NetworkConnectionTypeService::State : std::enable_shared_from_this<State> {
    std::shared_ptr<ConnectivityProvider> provider;
    // Empty until a first kind is delivered. It survives the last listener's leaving, so a later
    // listener starts with it.
    std::optional<ConnectionType> latest;
    std::map<uint64_t, std::function<void(ConnectionType)>> listeners;
    uint64_t nextId = 1;
    std::unique_ptr<ConnectivitySubscription> subscription;
    // Reports are numbered as they come; a mapping that ends after a newer report's kind
    // was added is dropped, so the stream never ends on a stale kind.
    uint64_t reportsReceived = 0;
    // Number of the newest report delivered. Reports count from 1, so 0 lets the first one
    // through.
    uint64_t latestAdded = 0;

    // Stores the kind before calling anyone: a listener that joins during the calls gets it by
    // replay and, being absent from the copy, is not called twice.
    void add(ConnectionType kind) {
        latest = kind;
        auto copy = listeners;  // a listener may leave while being called
        for (auto& [id, listener] : copy) {
            if (listeners.count(id) != 0)
                listener(kind);
        }
    }

    // Say report 4 is mobile and waits for its generation while report 5 is ethernet and needs no
    // query: 5 is delivered first, and 4 then fails the test.
    void addIfCurrent(uint64_t number, ConnectionType kind) {
        if (number <= latestAdded)
            return;
        latestAdded = number;
        add(kind);
    }

    // Static and fed by value, because the state may go away while the query is suspended; the
    // provider's own pointer keeps it alive until then.
    static QCoro::Task<void> mapAndAdd(std::weak_ptr<State> weak,
                                       std::shared_ptr<ConnectivityProvider> provider,
                                       uint64_t number, ConnectivityReport report) {
        const ConnectionType kind =
            co_await mapConnectivity(std::move(provider), std::move(report));
        if (auto state = weak.lock())
            state->addIfCurrent(number, kind);
    }

    // The state owns the subscription, so callbacks holding the state strongly could form a cycle
    // that keeps both alive.
    void subscribe() {
        std::weak_ptr<State> weak = weak_from_this();
        subscription = provider->subscribe(
            [weak](ConnectivityReport report) {
                auto state = weak.lock();
                if (!state)
                    return;
                // Numbered before the mapping starts, so the order is that of arrival and not of
                // finished queries.
                const uint64_t number = ++state->reportsReceived;
                mapAndAdd(weak, state->provider, number, std::move(report));
            },
            [weak](std::exception_ptr error) {
                // An error takes a number too, so a mapping still running for an earlier report
                // cannot replace this `unknown`.
                logger().warning("onConnectionTypeChanged error:", error);
                if (auto state = weak.lock())
                    state->addIfCurrent(++state->reportsReceived, ConnectionType::unknown);
            });
    }

    // Owns the subscription as a parameter, which keeps it alive in the coroutine until cancel()
    // has finished.
    static QCoro::Task<void> endSubscription(
        std::unique_ptr<ConnectivitySubscription> subscription) {
        try {
            co_await subscription->cancel();
        } catch (const std::exception& error) {
            logger().warning("Ending the connectivity subscription failed", error);
        }
    }

    // The replay comes first because onValue is moved into the map afterwards. Registration
    // precedes subscribe(), so a report made during that call already finds the listener.
    uint64_t addListener(std::function<void(ConnectionType)> onValue) {
        if (latest)
            onValue(*latest);
        const uint64_t id = nextId++;
        listeners.emplace(id, std::move(onValue));
        if (!subscription)
            subscribe();
        return id;
    }

    void removeListener(uint64_t id) {
        // An id already removed changes nothing. Otherwise only the last listener's leaving goes
        // on, and the move below empties `subscription`, which makes the next addListener
        // subscribe afresh.
        if (listeners.erase(id) == 0 || !listeners.empty() || !subscription)
            return;
        // The subscription is forgotten now; its cancellation finishes on its own.
        endSubscription(std::move(subscription));
    }
};

NetworkConnectionTypeService::Changes::Subscription NetworkConnectionTypeService::Changes::listen(
    std::function<void(ConnectionType)> onValue) const {
    const uint64_t id = state_->addListener(std::move(onValue));
    // Holds the state weakly, so a handle may outlive the service and then has nothing to remove.
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock())
            state->removeListener(id);
    });
}

namespace {

struct ProcessInstance {
    std::mutex mutex;
    std::shared_ptr<ConnectivityProvider> provider;
    // Never released: listeners may hold views until the very end of the process.
    NetworkConnectionTypeService* service = nullptr;
};

ProcessInstance& processInstance() {
    static auto* process = new ProcessInstance;
    return *process;
}

// Stands in where the composition root installed no platform: the service then answers
// `unknown`, and says why in its log.
class NoConnectivityProvider final : public ConnectivityProvider {
  public:
    QCoro::Task<ConnectivityReport> checkConnectivity() override {
        throw std::logic_error(kMissing);
        // Never reached, but it makes the function a coroutine: the exception surfaces at the
        // caller's co_await, not at the call.
        co_return ConnectivityReport{};
    }
    std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener, ErrorListener) override {
        logger().warning(std::string("No connection-type changes: ") + kMissing);
        // A real object rather than null: addListener would otherwise subscribe, and log, again
        // for each further listener.
        return std::make_unique<NoSubscription>();
    }
    QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() override {
        throw std::logic_error(kMissing);
        co_return MobileNetworkStatus::unreachable;
    }

  private:
    static constexpr const char* kMissing = "no connectivity provider was installed";

    class NoSubscription final : public ConnectivitySubscription {
      public:
        QCoro::Task<void> cancel() override { co_return; }
    };
};

}  // namespace

NetworkConnectionTypeService& NetworkConnectionTypeService::instance() {
    ProcessInstance& process = processInstance();
    std::lock_guard lock(process.mutex);
    if (process.service == nullptr) {
        process.service = new NetworkConnectionTypeService(
            process.provider ? process.provider : std::make_shared<NoConnectivityProvider>());
    }
    return *process.service;
}

void NetworkConnectionTypeService::installProvider(std::shared_ptr<ConnectivityProvider> provider) {
    if (!provider)
        throw std::logic_error("installProvider needs a provider");
    ProcessInstance& process = processInstance();
    std::lock_guard lock(process.mutex);
    if (process.service != nullptr) {
        throw std::logic_error(
            "the connectivity provider can only be installed before the connection-type "
            "service is first used");
    }
    process.provider = std::move(provider);
}

NetworkConnectionTypeService::NetworkConnectionTypeService(
    std::shared_ptr<ConnectivityProvider> provider)
    : state_(std::make_shared<State>()) {
    state_->provider = std::move(provider);
}

NetworkConnectionTypeService::~NetworkConnectionTypeService() {
    // Views may keep the state alive after the service, so the subscription is ended here and not
    // left to the state's destruction.
    if (state_->subscription)
        State::endSubscription(std::move(state_->subscription));
}

// The first match wins: ethernet, Wi-Fi, mobile, then none. [vpn, wifi] gives `wifi`, while [vpn]
// or an empty report gives `other`.
QCoro::Task<ConnectionType> NetworkConnectionTypeService::mapConnectivity(
    std::shared_ptr<ConnectivityProvider> provider, ConnectivityReport report) {
    if (holds(report, ConnectivityTransport::ethernet))
        co_return ConnectionType::ethernet;
    if (holds(report, ConnectivityTransport::wifi))
        co_return ConnectionType::wifi;
    if (holds(report, ConnectivityTransport::mobile)) {
        std::optional<MobileNetworkStatus> status;
        try {
            status = co_await provider->mobileNetworkStatus();
        } catch (const std::exception& error) {
            logger().warning("The mobile network status query failed", error);
        } catch (...) {
            logger().warning("The mobile network status query failed", std::current_exception());
        }
        co_return status ? mobileKind(*status) : ConnectionType::unknown;
    }
    if (holds(report, ConnectivityTransport::none))
        co_return ConnectionType::none;
    co_return ConnectionType::other;
}

QCoro::Task<ConnectionType> NetworkConnectionTypeService::getConnectionType() const {
    // Copied before the first suspension; nothing after it touches the service, which may be gone
    // by then.
    auto provider = state_->provider;
    try {
        ConnectivityReport report = co_await provider->checkConnectivity();
        const ConnectionType kind = co_await mapConnectivity(provider, std::move(report));
        co_return kind;
    } catch (...) {
        logger().warning("The connectivity query (checkConnectivity) failed",
                         std::current_exception());
    }
    co_return ConnectionType::unknown;
}

}  // namespace tavri
