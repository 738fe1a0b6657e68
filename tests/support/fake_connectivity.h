// A connectivity provider that reports what the test says, for tests of code over the
// connection-type service (inside a network namespace the machine's links are not the ones
// the namespace has).
#pragma once

#include <memory>
#include <utility>

#include "tavri_expert_mode/connectivity_provider.h"

namespace tavri::test {

class FakeConnectivityProvider final : public ConnectivityProvider {
  public:
    explicit FakeConnectivityProvider(ConnectivityReport report = {ConnectivityTransport::ethernet})
        : report_(std::move(report)) {}

    QCoro::Task<ConnectivityReport> checkConnectivity() override {
        ConnectivityReport copy = report_;  // GCC 12 moves a member named in co_return
        co_return copy;
    }
    std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener onReport,
                                                        ErrorListener) override {
        *listener_ = std::move(onReport);
        return std::make_unique<Subscription>(listener_);
    }
    QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() override {
        co_return MobileNetworkStatus::mobile4g;
    }

    // The report of a change, to whoever listens now.
    void report(ConnectivityReport report) {
        report_ = report;
        if (*listener_)
            (*listener_)(std::move(report));
    }
    bool listening() const { return static_cast<bool>(*listener_); }

  private:
    class Subscription final : public ConnectivitySubscription {
      public:
        explicit Subscription(std::shared_ptr<ReportListener> listener)
            : listener_(std::move(listener)) {}
        QCoro::Task<void> cancel() override {
            *listener_ = nullptr;
            co_return;
        }

      private:
        std::shared_ptr<ReportListener> listener_;
    };

    ConnectivityReport report_;
    std::shared_ptr<ReportListener> listener_ = std::make_shared<ReportListener>();
};

}  // namespace tavri::test
