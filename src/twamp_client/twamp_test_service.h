#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavri_common/clock.h"
#include "tavri_common/measurement_records.h"
#include "tavri_net/socket_io.h"
#include "twamp_client/twamp_context.h"

namespace tavri {

// The control connection while the train runs: once fd is readable, ended()
// says whether the server has ended the session.
struct TwampControlWatch {
    int fd = -1;
    std::function<bool()> ended;
};

// Sends the train of TWAMP-Test packets and reads their reflections. The
// sender and the listener share one poll loop on the session's thread: the
// test socket, an absolute-deadline timer for the schedule and the worker's
// command queue. T1 is taken just before each send and T4 as soon as the
// socket is readable, both from the process clock.
class TwampTestService {
  public:
    using SampleSink = std::function<void(const TestPacket&)>;

    explicit TwampTestService(SampleSink sink = {}, const Clock& clock = Clock::system());

    // Binds the UDP socket to the control connection's own address (port
    // chosen by the system, TTL 255), records senderPort, and takes the
    // control connection's peer as the reflector's address. The session
    // request names no addresses, which tells the server to expect the test
    // packets between exactly these two hosts; resolving the name again
    // could pick another of its hosts, which would see none of the session.
    void createTestSocket(TwampContext& context, const io::SocketAddress& controlLocal,
                          const io::SocketAddress& controlPeer);

    // Sends the train on its absolute schedule (start + n x interval) while
    // listening, then waits out the loss threshold, unless cancelled first.
    // Yields the failure text when a send failed for good, which ended the
    // train early, or when the server ended the session, which ends it at
    // once: the packets sent after that would only be refused, and counting
    // them as lost would blame the network. The packets received so far are
    // kept either way.
    std::optional<std::string> runTrain(const TwampContext& context,
                                        const io::WakeSource& wake = {},
                                        const TwampControlWatch& control = {});

    // Checks one datagram and turns it into a reflected packet (appended to
    // reflectedPackets), or nothing for a wrong length or a sender sequence
    // number outside the train.
    std::optional<ReflectedTwampPacket> handleTwampPacket(std::span<const uint8_t> bytes,
                                                          const TwampContext& context,
                                                          int64_t receiverSeqNum,
                                                          int64_t receiverTimeUs);

    // Thread-safe; the sender stops before its next packet.
    void cancel() { running_ = false; }
    // Like cancel, and the loss-threshold wait ends too: for shutting down.
    void abort() {
        aborted_ = true;
        running_ = false;
    }
    bool running() const { return running_; }
    // Ends the sample stream and closes the test socket.
    void close();

    const std::vector<ReflectedTwampPacket>& reflectedPackets() const { return reflectedPackets_; }
    // Actual send time minus schedule, per packet sent, in microseconds.
    const std::vector<int64_t>& sendLatenessUs() const { return sendLatenessUs_; }
    int64_t packetsSent() const { return static_cast<int64_t>(sendLatenessUs_.size()); }

  private:
    SampleSink sink_;
    const Clock* clock_;
    io::Fd socket_;
    std::optional<io::SocketAddress> serverAddress_;
    std::atomic<bool> running_{true};
    std::atomic<bool> aborted_{false};
    std::vector<ReflectedTwampPacket> reflectedPackets_;
    std::vector<int64_t> sendLatenessUs_;
};

}  // namespace tavri
