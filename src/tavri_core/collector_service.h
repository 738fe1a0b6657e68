// tavri_core/collector_service: the upload of one stored LMAP report to the collector service,
// which answers the time at which it accepted the report.
#pragma once

#include "tavri_common/http_client.h"
#include "tavri_common/json.h"
#include "tavri_common/peer_records.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

namespace tavri {

// The collector's answer: the response and its body decoded (null when there was none).
struct CollectorResponse {
    HttpResponse response;
    Json body;
};

// Holds nothing but the cancel delay; one constant instance serves every run.
class CollectorService {
  public:
    // The collector may take longer than the shared client's 2 s: its request carries a cancel
    // token of its own, cancelled after this delay.
    static constexpr std::chrono::milliseconds defaultCancelDelay{7000};

    explicit CollectorService(std::chrono::milliseconds cancelDelay = defaultCancelDelay)
        : cancelDelay_(cancelDelay) {}

    // Uploads the report text unchanged and gives the answer's integer "unixTimeStamp".
    // Fails with InvalidReportException when the collector refuses the report (400), with
    // InvalidCollectorResponseException when the answer carries no "unixTimeStamp" or is no
    // JSON, with a JsonConversionError when that member is not an integer, and with the
    // client's HttpError for every other failure (other statuses, no connection, time-outs,
    // the cancellation).
    QCoro::Task<int64_t> sendReport(std::string report, std::string agentToken,
                                    PeerService collectorService, HttpClient client) const;

    // POST <base path>measure with the agent's bearer token; a status from 200 to 299
    // succeeds. An answer that is not JSON fails as an HttpError of kind unknown, the client's
    // catch-all kind; an empty or unusable token fails with IdentityException, unsent.
    QCoro::Task<CollectorResponse> postTo(PeerService collectorService, std::string agentToken,
                                          std::string body, HttpClient client) const;

    static std::string measureUri(const PeerService& collectorService);

    std::chrono::milliseconds cancelDelay() const { return cancelDelay_; }

  private:
    std::chrono::milliseconds cancelDelay_;
};

}  // namespace tavri
