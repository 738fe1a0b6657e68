// A D-Bus daemon of the test's own, on a socket in a temporary folder, that the
// test can stop and start again, with processes that take a name on it and
// then never answer.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace tavri::test {

class PrivateBus {
  public:
    // Throws std::runtime_error when no daemon could be started (see available()).
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Whether this machine has the daemon at all.
    static bool available();

    const std::string& address() const { return address_; }
    // Stops the daemon (SIGSTOP): the socket still takes connections and
    // messages, and nothing answers until resume().
    void pause();
    void resume();

    // A process that owns a name on the bus and answers nothing sent to it.
    class SilentOwner {
      public:
        SilentOwner(const std::string& address, const std::string& name);
        ~SilentOwner();
        SilentOwner(const SilentOwner&) = delete;
        SilentOwner& operator=(const SilentOwner&) = delete;

      private:
        pid_t pid_ = -1;
    };

  private:
    TempDir dir_;
    pid_t daemon_ = -1;
    std::string address_;
};

}  // namespace tavri::test
