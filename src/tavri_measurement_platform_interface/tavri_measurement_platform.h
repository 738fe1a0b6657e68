// tavri_measurement_platform_interface: the one seam through which the measurement run
// starts every engine (DNS checks, TCP bandwidth test, TWAMP packet train). The seam holds
// one process-wide, replaceable implementation; the run talks to it only through the
// constant facade TavriMeasurementImpl.
#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "tavri_common/async/latency_phase_signal.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/peer_records.h"
#include "tavri_lmap_report/lmap_report.h"

namespace tavri {

// The results of one operation, arriving once; copies share the outcome.
using PendingLmapResults = AsyncResult<LmapResultList>;

struct DnsMeasurementResult {
    PendingLmapResults lmapResult;
};

struct BandwidthMeasurementResult {
    PendingLmapResults lmapResult;
    ReplayStream<InstantBandwidthMeasure> stream;
};

struct PacketTrainMeasurementResult {
    PendingLmapResults lmapResult;
    ReplayStream<TestPacket> stream;
};

class TavriMeasurementPlatform {
  public:
    virtual ~TavriMeasurementPlatform() = default;
    TavriMeasurementPlatform(const TavriMeasurementPlatform&) = delete;
    TavriMeasurementPlatform& operator=(const TavriMeasurementPlatform&) = delete;

    // The installed implementation: the seam's default one until an implementation is set.
    static std::shared_ptr<TavriMeasurementPlatform> instance();
    // Installs an implementation registered under the seam's token; refuses any other
    // with std::logic_error and keeps the old one.
    static void setInstance(std::shared_ptr<TavriMeasurementPlatform> implementation);

    // The default implementation offers none of these: each fails with std::logic_error.
    virtual QCoro::Task<DnsMeasurementResult> runDnsMeasurement(LatencyPhaseSignal signal);
    virtual QCoro::Task<BandwidthMeasurementResult> runBandwidthMeasurement(MeasurementPeer peer,
                                                                            IpFamily family,
                                                                            Identity identity);
    virtual QCoro::Task<PacketTrainMeasurementResult> runPacketTrainMeasurement(
        MeasurementPeer peer, IpFamily family, bool isUnderLoad,
        std::optional<std::chrono::milliseconds> measurementDuration);
    virtual void stopAllMeasurements();

  protected:
    // Every implementation registers under the seam's own token; one made with any other
    // token is refused by setInstance.
    explicit TavriMeasurementPlatform(const void* token = registrationToken());

  private:
    static const void* registrationToken();
    const void* token_;
};

// The constant facade the run holds: each operation goes to the installed implementation.
class TavriMeasurementImpl {
  public:
    QCoro::Task<DnsMeasurementResult> runDnsMeasurement(LatencyPhaseSignal signal) const;
    QCoro::Task<BandwidthMeasurementResult> runBandwidthMeasurement(MeasurementPeer peer,
                                                                    IpFamily family,
                                                                    Identity identity) const;
    QCoro::Task<PacketTrainMeasurementResult> runPacketTrainMeasurement(
        MeasurementPeer peer, IpFamily family, bool isUnderLoad,
        std::optional<std::chrono::milliseconds> measurementDuration) const;
    void stopAllMeasurements() const;
};

}  // namespace tavri
