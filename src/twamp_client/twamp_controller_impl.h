#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "tavri_common/clock.h"
#include "tavri_common/measurement_records.h"
#include "tavri_lmap_report/lmap_report.h"
#include "twamp_client/twamp_context.h"
#include "twamp_client/twamp_control_service.h"
#include "twamp_client/twamp_test_service.h"

namespace tavri {

// One TWAMP session inside its worker: the control exchange, the train and
// the session's LMAP result. startMeasurement never fails; every failure
// ends up in the result's error.
class TwampControllerImpl {
  public:
    using SampleListener = std::function<void(const TestPacket&)>;
    using EndListener = std::function<void()>;

    explicit TwampControllerImpl(TwampContext context, TwampLimits limits = {},
                                 const Clock& clock = Clock::system());

    // The session's sample stream: every accepted reflection as it arrives,
    // and its end once the session is closed.
    void dataStream(SampleListener onSample, EndListener onEnd = {});

    // Runs the whole session on the calling thread. wake: the worker's
    // command queue, serviced whenever it has something (it may cancel).
    LmapResultPtr startMeasurement(const io::WakeSource& wake = {});

    bool cancel();
    // Stops at once, without waiting for late reflections.
    void abort() { testService_.abort(); }
    // Ends the sample stream and closes the test socket.
    void close();

    LmapResultPtr generateLmapResult() const;

    const TwampContext& context() const { return context_; }
    const TwampTestService& testService() const { return testService_; }
    const std::optional<LmapError>& error() const { return error_; }

  private:
    void publish(const TestPacket& packet);

    TwampContext context_;
    TwampLimits limits_;
    const Clock* clock_;
    TwampTestService testService_;
    int64_t startTimeUs_ = 0;
    std::optional<LmapError> error_;
    SampleListener onSample_;
    EndListener onEnd_;
    bool ended_ = false;
};

// "urn:...LossThresholdUs2000000-IntervalDurationUs30000-PacketCount200-PacketSizeBytes128__Multiple_Raw"
std::string twampMetricIdentifier(const TwampContext& context);
ConnectionEndpoints twampConnectionEndpoints(const TwampContext& context);

}  // namespace tavri
