// tavri_expert_mode/connectivity_provider: what the connection-type service needs of the
// operating system: the active transports (now, and whenever they change) and, for a
// mobile connection, the network generation.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QCoroTask>

namespace tavri {

enum class ConnectivityTransport { bluetooth, wifi, ethernet, mobile, none, vpn, satellite, other };

enum class MobileNetworkStatus {
    unreachable,
    wifi,
    mobile2g,
    mobile3g,
    mobile4g,
    mobile5g,
    otherMobile
};

using ConnectivityReport = std::vector<ConnectivityTransport>;

// Ends the reporting of changes; the provider reports nothing once the task has ended.
class ConnectivitySubscription {
  public:
    virtual ~ConnectivitySubscription() = default;
    virtual QCoro::Task<void> cancel() = 0;
};

// Everything is called and reported on the UI thread.
class ConnectivityProvider {
  public:
    using ReportListener = std::function<void(ConnectivityReport)>;
    using ErrorListener = std::function<void(std::exception_ptr)>;

    virtual ~ConnectivityProvider() = default;

    virtual QCoro::Task<ConnectivityReport> checkConnectivity() = 0;
    // Reports every change of the active transports until cancelled.
    virtual std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener onReport,
                                                                ErrorListener onError) = 0;
    virtual QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() = 0;
};

}  // namespace tavri
