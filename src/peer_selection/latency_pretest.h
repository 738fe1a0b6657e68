// peer_selection/latency_pretest: a short HEAD probe that tells how far a measurement
// server is, for ordering the servers before the real measurement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QCoroTask>

#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"

namespace tavri {

class LatencyPretestService {
  public:
    static constexpr const char* timeoutReason = "Pre Teste - Latency Test Timeout";

    // The latency is taken on this clock's monotonic reading around the request.
    explicit LatencyPretestService(const Clock& clock = Clock::system()) : clock_(&clock) {}

    // HEAD http://<hostName> without following redirects, cancelled after timeoutMs. The
    // latency in milliseconds of a 2xx answer, none for anything else.
    QCoro::Task<std::optional<double>> measure(HttpClient client, std::string hostName,
                                               int64_t timeoutMs) const;

  private:
    const Clock* clock_;
};

}  // namespace tavri
