#include "twamp_client/twamp_test_service.h"
#include "tavri_common/number.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "tavri_common/logging.h"
#include "twamp_client/twamp_messages.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("TwampTestService");
}

// Large enough for any datagram, so a long one is never cut to the expected size.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

void armAt(int timerFd, int64_t monotonicMicros) {
    itimerspec setting{};
    setting.it_value.tv_sec = monotonicMicros / 1'000'000;
    setting.it_value.tv_nsec = (monotonicMicros % 1'000'000) * 1000;
    // A zero it_value would disarm the timer instead of firing it at once.
    if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0)
        setting.it_value.tv_nsec = 1;
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &setting, nullptr);
}

// The timer wakes the sender this much before a packet is due and the
// sender spins the rest, so a slow wake-up on a busy machine does not make
// the packet late.
constexpr int64_t kSpinMarginUs = 1'000;

void spinUntil(int64_t monotonicMicros) {
    while (io::monotonicMicros() < monotonicMicros) {
    }
}

// Listened for beyond the loss threshold once the train has been sent.
constexpr int64_t kListenGraceUs = 30'000;

bool transientSendError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

}  // namespace

TwampTestService::TwampTestService(SampleSink sink, const Clock& clock)
    : sink_(std::move(sink)), clock_(&clock) {}

void TwampTestService::createTestSocket(TwampContext& context,
                                        const io::SocketAddress& controlLocal,
                                        const io::SocketAddress& controlPeer) {
    const int family = context.addressFamily();
    io::Fd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        throw twampSocketFailure("Couldn't create the UDP test socket.");
    const int ttl = 255;
    if (family == AF_INET6) {
        const int one = 1;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    } else {
        setsockopt(fd.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    io::SocketAddress local = controlLocal;
    local.setPort(0);
    if (local.family() != family || ::bind(fd.get(), local.get(), local.length) != 0) {
        throw twampSocketFailure("Couldn't create the UDP test socket.");
    }
    io::enableReceiveTimestamps(fd.get());
    socket_ = std::move(fd);
    context.senderPort = io::localAddress(socket_.get()).port();

    serverAddress_ = controlPeer;
    serverAddress_->setPort(0);
    context.serverAddress = serverAddress_;
}

std::optional<ReflectedTwampPacket> TwampTestService::handleTwampPacket(
    std::span<const uint8_t> bytes, const TwampContext& context, int64_t receiverSeqNum,
    int64_t receiverTimeUs) {
    if (static_cast<int64_t>(bytes.size()) != context.packetSizeBytes) {
        logger().fine("Pacote com tamanho diferente do esperado recebido, ignorando.");
        return std::nullopt;
    }
    const auto fields = twamp::parseReflectedPacket(bytes, receiverTimeUs);
    if (!fields)
        return std::nullopt;
    // A number beyond the train is no packet of ours; counting it would
    // also stretch the analysis up to that number.
    if (fields->senderSequence >= context.packetCount) {
        logger().fine("Reflected packet with a sequence number outside the train, ignoring.");
        return std::nullopt;
    }
    ReflectedTwampPacket packet;
    packet.senderSeqNum = fields->senderSequence;
    packet.reflectorSeqNum = fields->reflectorSequence;
    packet.receiverSeqNum = receiverSeqNum;
    packet.senderTimeUs = fields->senderTimeUs;
    packet.reflectorRecvTimeUs = fields->reflectorRecvTimeUs;
    packet.reflectorSendTimeUs = fields->reflectorSendTimeUs;
    packet.receiverTimeUs = receiverTimeUs;
    packet.rttUs = (receiverTimeUs - packet.senderTimeUs) -
                   (packet.reflectorSendTimeUs - packet.reflectorRecvTimeUs);
    reflectedPackets_.push_back(packet);
    return packet;
}

std::optional<std::string> TwampTestService::runTrain(const TwampContext& context,
                                                      const io::WakeSource& wake,
                                                      const TwampControlWatch& control) {
    if (!socket_.valid() || !serverAddress_ || !context.reflectorPort) {
        return twampSocketFailure("The test socket is not ready").what();
    }
    io::SocketAddress destination = *serverAddress_;
    destination.setPort(static_cast<uint16_t>(*context.reflectorPort));

    io::Fd timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer.valid())
        return twampSocketFailure("Couldn't create the train timer: " + io::errnoText(errno))
            .what();
    // The default 50 us timer slack would show up as pacing lateness.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    std::vector<uint8_t> packet(static_cast<std::size_t>(context.packetSizeBytes), 0);
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    const int64_t interval = context.intervalDurationUs;
    const int64_t count = context.packetCount;
    std::optional<std::string> failure;
    int64_t accepted = 0;
    int64_t next = 0;
    bool sending = true;
    int64_t listenUntil = 0;
    const int64_t start = io::monotonicMicros();
    // Only worth it when the interval leaves plenty of time asleep.
    const int64_t margin = interval >= 10 * kSpinMarginUs ? kSpinMarginUs : 0;
    auto armNext = [&] { armAt(timer.get(), start + next * interval - margin); };

    auto sendNext = [&] {
        const int64_t i = next++;
        sendLatenessUs_.push_back(io::monotonicMicros() - (start + i * interval));
        twamp::writeTestPacketHeader(packet, static_cast<uint32_t>(i),
                                     twamp::toNtpTimestamp(clock_->epochMicros()));
        const ssize_t sent = ::sendto(socket_.get(), packet.data(), packet.size(), MSG_DONTWAIT,
                                      destination.get(), destination.length);
        if (sent < 0 && !transientSendError(errno)) {
            failure = twampSocketFailure("Couldn't send test packet " + number::integerText(i) +
                                         ": " + io::errnoText(errno))
                          .what();
        }
    };
    auto endTrain = [&] {
        sending = false;
        // After a cancellation during the train nothing more is awaited.
        listenUntil =
            running_ ? io::monotonicMicros() + context.lossThresholdUs + kListenGraceUs : 0;
        if (listenUntil > 0)
            armAt(timer.get(), listenUntil);
    };

    // One datagram off the socket; false when none was waiting.
    auto receiveOne = [&] {
        const int64_t readableAt = clock_->epochMicros();
        const auto datagram = io::receiveDatagram(socket_.get(), buffer, *clock_);
        if (!datagram)
            return false;
        if (datagram->from.sameEndpoint(destination)) {
            // The kernel's arrival stamp leaves out how long this thread took to wake.
            const int64_t receivedAt = datagram->arrivalEpochMicros.value_or(readableAt);
            auto reflected = handleTwampPacket(std::span(buffer.data(), datagram->length), context,
                                               accepted, receivedAt);
            if (reflected) {
                ++accepted;
                if (sink_)
                    sink_(reflected->toTestPacket());
            }
        }
        return true;
    };

    // A "cancel" that reached the command queue while the control exchange
    // never had to wait is still pending: it must stop the train before packet 0.
    if (wake.fd >= 0 && wake.service) {
        pollfd pending{wake.fd, POLLIN, 0};
        if (::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN))
            wake.service();
    }
    if (count <= 0 || !running_) {
        endTrain();
    } else {
        sendNext();
        if (failure)
            endTrain();
        else
            armNext();
    }

    while (sending || listenUntil > 0) {
        // poll skips the entries whose fd is negative.
        pollfd fds[4] = {{socket_.get(), POLLIN, 0},
                         {timer.get(), POLLIN, 0},
                         {wake.fd, POLLIN, 0},
                         {control.fd, POLLIN, 0}};
        const int ready = ::poll(fds, 4, 1000);
        if (ready < 0 && errno != EINTR)
            return twampSocketFailure("poll: " + io::errnoText(errno)).what();
        if (ready <= 0)
            continue;

        if (fds[0].revents & POLLIN)
            receiveOne();
        if (fds[3].revents != 0 && control.ended && control.ended()) {
            // Whatever is already here came back before the server went.
            while (receiveOne()) {
            }
            return twampSocketFailure("TWAMP Server ended the session during the test.").what();
        }
        if (wake.fd >= 0 && (fds[2].revents & POLLIN) && wake.service)
            wake.service();
        if (aborted_)
            break;
        if (sending && !running_) {
            endTrain();
            continue;
        }
        if (fds[1].revents & POLLIN) {
            io::drainEventFd(timer.get());
            const int64_t now = io::monotonicMicros();
            if (sending) {
                if (now < start + next * interval - margin) {
                    armNext();
                    continue;
                }
                spinUntil(start + next * interval);
                if (next < count) {
                    sendNext();
                    if (failure)
                        endTrain();
                    else
                        armNext();
                } else {
                    endTrain();
                }
            } else if (now >= listenUntil) {
                listenUntil = 0;
            }
        }
    }
    return failure;
}

void TwampTestService::close() {
    if (sink_)
        sink_ = {};
    socket_.reset();
}

}  // namespace tavri
