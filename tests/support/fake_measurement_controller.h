// A measurement controller whose state the test sets, recording every call the screens make.
// Each operation may be given a script; without one it only records the call.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "tavri_core/measurement_controller.h"

namespace tavri::test {

class FakeMeasurementController final : public InterfaceMeasurementController {
  public:
    explicit FakeMeasurementController(QObject* parent = nullptr);

    // Announces `state` (a state equal to the current one is dropped, as the real one does).
    void setState(MeasurementControllerState state);
    // A state of that kind with every field at its default.
    void setKind(MeasurementStateKind kind);
    void setRunning(bool running) { running_ = running; }

    // The calls so far, by operation name ("startMeasure", "notifyUiCompleted", ...).
    const std::vector<std::string>& calls() const { return calls_; }
    int count(const std::string& operation) const;
    void clearCalls() { calls_.clear(); }

    // Scripts, run when the operation is called (after it is recorded).
    std::function<QCoro::Task<void>(FakeMeasurementController&)> onPopulate;
    std::function<QCoro::Task<void>(FakeMeasurementController&)> onStartMeasure;
    // By default the real controller's answer: back to MeasurementInitial, lists kept.
    std::function<void(FakeMeasurementController&)> onNotifyUiCompleted;
    std::function<void(FakeMeasurementController&)> onStop;

    // The live streams the test feeds.
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packets;
    MeasurementPeerPtr lastLocality;

    QCoro::Task<void> populateAvailableLocalities() override;
    void setLocality(MeasurementPeerPtr peer) override;
    void setAutomaticLocality() override;
    bool isMeasurementRunning() const override { return running_; }
    QCoro::Task<void> startMeasure() override;
    ReplayStream<InstantBandwidthMeasure> bandwidthStream() const override { return bandwidth; }
    ReplayStream<TestPacket> packetTrainStream() const override { return packets; }
    void stopMeasurementIfAnyIsRunning() override;
    void notifyUiCompleted() override;

  private:
    std::vector<std::string> calls_;
    bool running_ = false;
};

}  // namespace tavri::test
