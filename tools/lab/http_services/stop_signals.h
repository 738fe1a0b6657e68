// How the lab's programs run until interrupted: SIGINT and SIGTERM are blocked before any
// server thread starts (so that every thread inherits the mask) and then awaited.
#pragma once

#include <csignal>

#include <pthread.h>

namespace tavri::lab {

class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    }

    // Returns once one of the two arrives.
    void wait() const {
        int received = 0;
        sigwait(&signals_, &received);
    }

  private:
    sigset_t signals_{};
};

}  // namespace tavri::lab
