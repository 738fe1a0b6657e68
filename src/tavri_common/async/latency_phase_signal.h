// The one-shot signal a run fires when its latency phase (both TWAMP
// sessions) has ended. The DNS checks never wait on it; they look at it at
// fixed points and stop, keeping what they have, once it has fired. Copies
// share one state, so the run keeps one and hands a copy to the checks.
#pragma once

#include <atomic>
#include <memory>

namespace tavri {

class LatencyPhaseSignal {
  public:
    LatencyPhaseSignal() : fired_(std::make_shared<std::atomic<bool>>(false)) {}

    // Firing again changes nothing.
    void fire() { fired_->store(true); }
    bool hasFired() const { return fired_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> fired_;
};

}  // namespace tavri
