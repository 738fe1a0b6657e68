// The diagnostic's first probe: does an outside web page answer over HTTPS at all?
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <QCoroTask>

#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"

namespace tavri::diagnostic {

struct HttpProbeOutcome {
    int64_t responseTime = 0;  // whole ms
    bool wasSuccessful = false;

    bool operator==(const HttpProbeOutcome&) const = default;
};

class HttpDiagnostics {
  public:
    static constexpr std::chrono::milliseconds defaultConnectTimeout{10000};
    static constexpr std::chrono::milliseconds defaultReceiveTimeout{10000};

    // A client of its own: the shared one gives up after 2 s, far too soon for a slow link.
    explicit HttpDiagnostics(std::string pageUrl,
                             std::chrono::milliseconds connectTimeout = defaultConnectTimeout,
                             std::chrono::milliseconds receiveTimeout = defaultReceiveTimeout,
                             std::shared_ptr<HttpTransport> transport = nullptr,
                             const Clock& clock = Clock::system());

    const std::string& pageUrl() const { return pageUrl_; }

    // Any status counts as an answer, and so does a rejected certificate: a captive portal
    // answering in the page's place still proves a working path. Never fails.
    QCoro::Task<HttpProbeOutcome> performHttpGet() const;

  private:
    std::string pageUrl_;
    HttpClient client_;
    const Clock* clock_;
};

}  // namespace tavri::diagnostic
