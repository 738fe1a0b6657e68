/*
 * Feeds a connection type service from a scripted connectivity provider, then checks the type it
 * derives and the yes or no the detection service makes of that type. Each case fills a fake
 * provider, shares it with a NetworkConnectionTypeService and lends that service by pointer to a
 * temporary detection service. The type service is therefore a local that outlives both checks.
 */
#include "tavri_core/network_connection_detection_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "support/log_capture.h"
#include "support/run_task.h"

namespace tavri {
namespace {

using T = ConnectivityTransport;
using M = MobileNetworkStatus;

class FakeProvider final : public ConnectivityProvider {
  public:
    ConnectivityReport report;
    MobileNetworkStatus mobile = M::mobile4g;
    bool fail = false;

    // The body is a coroutine, so the throw is kept in the task and reaches whoever awaits it, not
    // the caller at the moment of the call.
    QCoro::Task<ConnectivityReport> checkConnectivity() override {
        if (fail)
            throw std::runtime_error("no connectivity service");
        ConnectivityReport copy = report;  // co_return would move from the member
        co_return copy;
    }
    std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener, ErrorListener) override {
        return nullptr;
    }
    QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() override { co_return mobile; }
};

TEST(ConnectionCheck, EveryConnectionTypeButNoneIsAConnection) {
    struct Row {
        ConnectivityReport report;
        MobileNetworkStatus mobile;
        ConnectionType type;
    };
    // The mobile status counts for the mobile transport only: wifi with mobile4g must still give
    // wifi. A mobile2g network has no type of its own and gives plain mobile.
    const std::vector<Row> rows{
        {{T::ethernet}, M::mobile4g, ConnectionType::ethernet},
        {{T::wifi}, M::mobile4g, ConnectionType::wifi},
        {{T::mobile}, M::mobile2g, ConnectionType::mobile},
        {{T::mobile}, M::mobile3g, ConnectionType::mobile3g},
        {{T::mobile}, M::mobile4g, ConnectionType::mobile4g},
        {{T::mobile}, M::mobile5g, ConnectionType::mobile5g},
        {{T::vpn}, M::mobile4g, ConnectionType::other},
        {{T::none}, M::mobile4g, ConnectionType::none},
    };
    for (const Row& row : rows) {
        auto provider = std::make_shared<FakeProvider>();
        provider->report = row.report;
        provider->mobile = row.mobile;
        const NetworkConnectionTypeService types(provider);
        ASSERT_EQ(test::runTask(types.getConnectionType()), row.type);
        EXPECT_EQ(test::runTask(NetworkConnectionDetectionService(&types).doesUserHaveConnection()),
                  row.type != ConnectionType::none)
            << connectionTypeToJson(row.type);
    }
}

TEST(ConnectionCheck, AFailingProviderGivesUnknownWhichCountsAsAConnection) {
    test::LogCapture log;
    auto provider = std::make_shared<FakeProvider>();
    provider->fail = true;
    const NetworkConnectionTypeService types(provider);
    EXPECT_EQ(test::runTask(types.getConnectionType()), ConnectionType::unknown);
    EXPECT_TRUE(test::runTask(NetworkConnectionDetectionService(&types).doesUserHaveConnection()));
}

}  // namespace
}  // namespace tavri
