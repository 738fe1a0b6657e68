#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavri_common/clock.h"
#include "tavri_common/http_client.h"
#include "tavri_common/measurement_records.h"
#include "tavri_lmap_report/lmap_report.h"
#include "tcpbw_client/control_channel_service.h"
#include "tcpbw_client/tcpbw_context.h"
#include "tcpbw_client/test_channel_service.h"

namespace tavri {

// One bandwidth test inside its worker: booking, upload, download, the
// server's upload record and the test's LMAP result. runTest never fails;
// every failure ends up in the result's "TcpbwError".
class TcpbwControllerImpl {
  public:
    using SampleListener = std::function<void(const InstantBandwidthMeasure&)>;
    using ErrorListener = std::function<void(const std::string&)>;
    using EndListener = std::function<void()>;

    explicit TcpbwControllerImpl(TcpbwContext context, TcpbwLimits limits = {},
                                 const Clock& clock = Clock::system(),
                                 std::shared_ptr<HttpTransport> transport = nullptr);

    // The test's sample stream: every live reading, the test's failure as an
    // error object, and its end once the test is closed.
    void dataStream(SampleListener onSample, ErrorListener onError = {}, EndListener onEnd = {});

    // Runs the whole test on the calling thread. wake: the worker's command
    // port, served during every wait (it may cancel or abort).
    LmapResultPtr runTest(const io::WakeSource& wake = {});

    bool cancel() {
        testChannel_.cancel();
        return true;
    }
    void abort() { testChannel_.abort(); }
    // Ends the sample stream.
    void close();

    const TcpbwContext& context() const { return context_; }
    const std::optional<LmapError>& error() const { return error_; }

  private:
    void publish(const InstantBandwidthMeasure& sample);
    LmapResultPtr generateTcpbwLmapResult() const;

    TcpbwContext context_;
    TcpbwLimits limits_;
    const Clock* clock_;
    std::shared_ptr<HttpTransport> transport_;
    TestChannelService testChannel_;
    int64_t startTimeMs_ = 0;
    std::optional<std::pair<int64_t, int64_t>> uploadWindow_;
    std::optional<std::pair<int64_t, int64_t>> downloadWindow_;
    std::optional<std::vector<DesktopTcpBandwidthMeasure>> uploadRows_;
    std::optional<std::map<int64_t, std::vector<int64_t>>> downloadSamples_;
    std::optional<LmapError> error_;
    SampleListener onSample_;
    ErrorListener onError_;
    EndListener onEnd_;
    bool ended_ = false;
};

// "urn:...SamplePeriodMs500-StreamDurationMs11000__Multiple_Raw"
std::string tcpbwMetricIdentifier(const TcpbwContext& context);

// The download rows: sequence from 1, the bits of all streams, the streams
// counted, and the interval since the previous sample in whole ms.
std::vector<DesktopTcpBandwidthMeasure> downloadRows(
    const std::map<int64_t, std::vector<int64_t>>& samples);

}  // namespace tavri
