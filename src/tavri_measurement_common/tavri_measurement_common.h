// tavri_measurement_common: the desktop implementation of the measurement seam. The DNS
// checks run as a task on the UI loop; every TWAMP session and every TCP bandwidth test
// runs in a worker of its own, listed while its final result is outstanding so that a
// cancellation reaches it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dns_client/dns_settings.h"
#include "dns_client/resolver.h"
#include "tavri_common/exceptions.h"
#include "tavri_measurement_platform_interface/tavri_measurement_platform.h"
#include "tcpbw_client/tcpbw_context.h"
#include "twamp_client/twamp_control_service.h"

namespace tavri {

struct MeasurementCommonOptions {
    TwampLimits twampLimits;
    TcpbwLimits tcpbwLimits;
    // Read when the options are made, so the program's start-up takes the TAVRI_DNS_* settings.
    dns::DnsSettings dnsSettings = dns::DnsSettings::fromEnvironment();
    std::shared_ptr<dns::Resolver> resolver = dns::systemResolver();
};

// Always held by a shared pointer (std::make_shared): each test's collecting task keeps the
// implementation alive until the test's result is in.
class TavriMeasurementCommon final : public TavriMeasurementPlatform,
                                     public std::enable_shared_from_this<TavriMeasurementCommon> {
  public:
    // Installs a new desktop implementation as the seam's instance; the program's
    // start-up calls it once, before anything else.
    static void registerWith();

    explicit TavriMeasurementCommon(MeasurementCommonOptions options = {});

    QCoro::Task<DnsMeasurementResult> runDnsMeasurement(LatencyPhaseSignal signal) override;
    QCoro::Task<BandwidthMeasurementResult> runBandwidthMeasurement(MeasurementPeer peer,
                                                                    IpFamily family,
                                                                    Identity identity) override;
    QCoro::Task<PacketTrainMeasurementResult> runPacketTrainMeasurement(
        MeasurementPeer peer, IpFamily family, bool isUnderLoad,
        std::optional<std::chrono::milliseconds> measurementDuration) override;
    // Sends "cancel" to every listed test, and to every test whose worker is still
    // starting as soon as it is listed.
    void stopAllMeasurements() override;

    // The tests whose final result has not been collected yet.
    std::size_t runningTaskCount() const { return runningTasks_.size(); }

  private:
    struct Starting;

    void list(const std::shared_ptr<CancellableTask>& task);
    void unlist(const CancellableTask* task);
    std::shared_ptr<Starting> beginStart();
    void endStart(const std::shared_ptr<Starting>& starting,
                  const std::shared_ptr<CancellableTask>& task);

    MeasurementCommonOptions options_;
    std::vector<std::shared_ptr<CancellableTask>> runningTasks_;
    std::vector<std::shared_ptr<Starting>> starting_;
};

}  // namespace tavri
