// The diagnostic's second probe: a bare TCP connection to one of the maker's test hosts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <QCoroTask>

#include "tavri_common/clock.h"

namespace tavri::diagnostic {

struct TcpProbeOutcome {
    int64_t connectionTime = 0;  // whole ms
    std::string serviceUsed;     // the test host tried, "" when there was none
    bool wasSuccessful = false;

    bool operator==(const TcpProbeOutcome&) const = default;
};

class TcpDiagnostics {
  public:
    static constexpr uint16_t defaultPort = 8888;
    static constexpr std::chrono::milliseconds defaultConnectTimeout{5000};

    explicit TcpDiagnostics(std::vector<std::string> hosts, uint16_t port = defaultPort,
                            std::chrono::milliseconds connectTimeout = defaultConnectTimeout,
                            const Clock& clock = Clock::system());

    // Connects to a host picked uniformly at random from the pool and closes the
    // connection at once. A non-blocking connect watched on the UI loop; never fails.
    QCoro::Task<TcpProbeOutcome> connectToStaticIp() const;

  private:
    std::vector<std::string> hosts_;
    uint16_t port_;
    std::chrono::milliseconds connectTimeout_;
    const Clock* clock_;
};

}  // namespace tavri::diagnostic
