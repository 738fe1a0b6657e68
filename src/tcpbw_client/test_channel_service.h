#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "tavri_common/clock.h"
#include "tavri_common/measurement_records.h"
#include "tavri_net/socket_io.h"
#include "tcpbw_client/tcpbw_context.h"

namespace tavri {

// The raw TCP test streams of one test, all driven from the worker's thread:
// opening them with their session hello, the upload (non-blocking writes
// from one shared random buffer) and the download (reads counted and
// dropped), each sampled every sample period from byte counters only.
//
// Every wait also serves the worker's command port (`wake`), so a cancel
// reaches cancel() between two steps; abort() stops at once.
class TestChannelService {
  public:
    using Publish = std::function<void(const InstantBandwidthMeasure&)>;

    explicit TestChannelService(Publish publish, TcpbwLimits limits = {},
                                const Clock& clock = Clock::system());
    ~TestChannelService() { close(); }
    TestChannelService(const TestChannelService&) = delete;
    TestChannelService& operator=(const TestChannelService&) = delete;

    // Opens numOfStreams streams, one after the other, and makes the send
    // buffer. Without a session id it opens nothing; with no stream open it
    // fails with "Unable to create buffer for test.".
    void createTestSockets(TcpbwContext& context, const io::WakeSource& wake = {});
    void performUploadTest(const TcpbwContext& context, const io::WakeSource& wake = {});
    void performDownloadTest(const TcpbwContext& context, const io::WakeSource& wake = {});

    // Shortens the running phase; the test goes on through its control requests.
    void cancel() { running_ = false; }
    // Stops everything: the worker is going away.
    void abort() {
        running_ = false;
        aborted_ = true;
    }
    bool running() const { return running_; }
    bool aborted() const { return aborted_; }
    // Closes every stream still open.
    void close();

    std::size_t streamCount() const { return sockets_.size(); }
    std::size_t bufferSize() const { return buffer_ ? buffer_->size() : 0; }
    const std::vector<int64_t>& sentBytes() const { return sentBytes_; }
    const std::vector<int64_t>& receivedBytes() const { return receivedBytes_; }
    // Elapsed µs since the download began, at each sample, to the bits each
    // stream received in that sample.
    const std::map<int64_t, std::vector<int64_t>>& downloadSamples() const {
        return downloadSamples_;
    }

  private:
    io::Fd connectStream(const io::SocketAddress& address, const io::WakeSource& wake);
    void sendHello(int fd, const std::string& sessionId, const io::WakeSource& wake);
    // ppoll on `fds` and the wake source for at most `timeoutUs`; serves the
    // wake source when it has something.
    void wait(std::vector<pollfd>& fds, int64_t timeoutUs, const io::WakeSource& wake);
    int64_t writeStream(std::size_t index);
    // Sets the stream's low-water mark of unsent data to its congestion
    // window; gives how long the stream may go without a top-up, in µs.
    int64_t followPath(std::size_t index);
    void sampleDownload(int64_t elapsed, int64_t lastSample);

    Publish publish_;
    TcpbwLimits limits_;
    const Clock* clock_;
    std::vector<io::Fd> sockets_;
    std::vector<int64_t> sentBytes_;
    std::vector<int64_t> lastSentBytes_;
    std::vector<int64_t> receivedBytes_;
    std::vector<int64_t> lastReceivedBytes_;
    // Per stream, its low-water mark of unsent data in bytes.
    std::vector<int64_t> lowWater_;
    std::map<int64_t, std::vector<int64_t>> downloadSamples_;
    std::optional<std::vector<uint8_t>> buffer_;
    std::size_t bufferOffset_ = 0;
    bool running_ = true;
    bool aborted_ = false;
};

}  // namespace tavri
