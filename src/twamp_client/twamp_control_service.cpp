/*
 * Runs the client's half of the control exchange over one non-blocking TCP socket. Connecting,
 * greeting, requesting the session and starting it must happen in that order, as the messages have
 * no meaning to the server in another. Reads and writes try the socket first and fall back on
 * waitFor, which handles the deadline, cancellation and the worker's commands. A failed step
 * leaves as an exception, and stopSessions then ends the connection.
 */
#include "twamp_client/twamp_control_service.h"
#include "tavri_common/number.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tavri_common/logging.h"
#include "twamp_client/twamp_context.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("TwampControlService");
}

int64_t micros(std::chrono::milliseconds duration) {
    return duration.count() * 1000;
}

}  // namespace

TwampControlService::TwampControlService(TwampLimits limits, io::WakeSource wake,
                                         std::function<bool()> cancelled)
    : limits_(limits), wake_(std::move(wake)), cancelled_(std::move(cancelled)) {}

// Uses the first address the lookup gives and tries no other. The connect deadline is set after
// the lookup, so time spent resolving the name does not count against connectTimeout.
void TwampControlService::connect(const std::string& host, uint16_t port, int family) {
    io::SocketAddress address;
    try {
        address = io::resolveHost(host, family).front();
    } catch (const std::exception& error) {
        throw twampSocketFailure(error.what());
    }
    address.setPort(port);
    logger().info("Attempting to connect to " + host + ":" + number::integerText(port) + " (" +
                  address.hostText() + ", " + (family == AF_INET6 ? "IPv6" : "IPv4") + ")");

    io::Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        throw twampSocketFailure("Couldn't create the control socket: " + io::errnoText(errno));
    const std::string where =
        " (address " + address.hostText() + ", port " + number::integerText(port) + ")";
    // The member is set before connecting because waitFor polls socket_. The failures raised below
    // reset it, so connected() is false after them; an exception from waitFor itself passes
    // through and leaves the socket for stopSessions to close.
    socket_ = std::move(fd);
    const int64_t deadline = io::monotonicMicros() + micros(limits_.connectTimeout);
    if (::connect(socket_.get(), address.get(), address.length) != 0) {
        if (errno != EINPROGRESS) {
            // Saved first, because closing the socket may overwrite errno.
            const int error = errno;
            socket_.reset();
            throw twampSocketFailure(io::errnoText(error) + where);
        }
        if (!waitFor(POLLOUT, deadline)) {
            socket_.reset();
            throw twampSocketFailure("Connection timed out" + where);
        }
        // Being writable only shows that the attempt has finished, not that it succeeded. SO_ERROR
        // holds the outcome, 0 meaning connected.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            socket_.reset();
            throw twampSocketFailure(io::errnoText(error) + where);
        }
    }
    // Control messages are small and each is awaited: send them at once.
    const int one = 1;
    setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    localAddress_ = io::localAddress(socket_.get());
    peerAddress_ = address;
}

ServerGreeting TwampControlService::greet() {
    const auto greetingBytes = readMessage(twamp::kServerGreetingSize);
    ServerGreeting greeting = ServerGreeting::parse(greetingBytes);
    logger().fine("Server greeting: " + greeting.toString());
    // The check comes before the greeting is stored or answered: if it throws, greeting_ keeps its
    // earlier value and no mode is sent.
    greeting.requireUnauthenticated();
    greeting_ = greeting;

    writeMessage(twamp::buildSetUpResponse(greeting.modes));

    const uint8_t accept = twamp::parseServerStartAccept(readMessage(twamp::kServerStartSize));
    if (accept != 0)
        throw twampGeneralFailure("Server didn't accept test: " + number::integerText(accept));
    return greeting;
}

void TwampControlService::startControlSession(TwampContext& context) {
    connect(context.hostName(), static_cast<uint16_t>(context.controlPort),
            context.addressFamily());
    greet();
}

void TwampControlService::requestSession(TwampContext& context) {
    // Written back to the context, not just passed on, so that the metric identifier built from it
    // later names the size the server was asked for.
    context.packetSizeBytes =
        std::clamp<int64_t>(context.packetSizeBytes, twamp::kMinPacketSize, twamp::kMaxPacketSize);
    // The request carries this port and the context's constructor leaves it empty, so it must be
    // filled in before this call.
    if (!context.senderPort)
        throw twampGeneralFailure("SenderPort is somehow null?");
    // Assigned only once the server has granted a port; after a refusal the field keeps its old
    // value, and an empty one is reported as "null".
    context.reflectorPort = requestTestSession(
        context.family == IpFamily::ipv6 ? twamp::IpVersion::v6 : twamp::IpVersion::v4,
        static_cast<uint16_t>(*context.senderPort), static_cast<uint32_t>(context.packetSizeBytes));
    startSessions();
}

uint16_t TwampControlService::requestTestSession(twamp::IpVersion version, uint16_t senderPort,
                                                 uint32_t packetSizeBytes) {
    writeMessage(twamp::buildRequestTwSession(version, senderPort, packetSizeBytes));
    const twamp::AcceptSession answer =
        twamp::parseAcceptSession(readMessage(twamp::kAcceptSessionSize));
    if (answer.accept != 0)
        throw twampGeneralFailure("Server refused session. " + number::integerText(answer.accept));
    // Port 0 names no reflector; sending there would only lose every packet.
    if (answer.port == 0)
        throw twampGeneralFailure("Server refused session. 0 (no test port)");
    return answer.port;
}

void TwampControlService::startSessions() {
    writeMessage(twamp::buildStartSessions());
    const uint8_t accept = twamp::parseStartAckAccept(readMessage(twamp::kStartAckSize));
    if (accept != 0)
        throw twampGeneralFailure("Server didn't accept session start. " +
                                  number::integerText(accept));
    // Set only after the server has agreed, so a refused or unanswered start is closed without a
    // Stop-Sessions message.
    sessionsStarted_ = true;
}

// Calling this again does nothing, as the first call has reset the socket. The started flag is
// cleared as well, so a new connection on the same object does not inherit it.
void TwampControlService::stopSessions() {
    if (!socket_.valid())
        return;
    if (sessionsStarted_) {
        const auto stop = twamp::buildStopSessions();
        // One try without waiting: the session is over whatever the server does.
        [[maybe_unused]] auto sent =
            ::send(socket_.get(), stop.data(), stop.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        sessionsStarted_ = false;
    }
    socket_.reset();
}

bool TwampControlService::serverEndedSession() {
    if (!socket_.valid())
        return false;
    // One read a call: a server that keeps sending must not hold up the train.
    uint8_t ignored[512];
    for (;;) {
        const ssize_t got = ::recv(socket_.get(), ignored, sizeof ignored, MSG_DONTWAIT);
        // Zero means the server closed its end. With 40 octets waiting the call gives false, and a
        // close behind them is seen by a later call.
        if (got >= 0)
            return got == 0;
        // Having nothing to read is not an end, but another error, such as a reset connection,
        // counts as one.
        if (errno != EINTR)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

std::vector<uint8_t> TwampControlService::readMessage(std::size_t size) {
    std::vector<uint8_t> message(size);
    std::size_t have = 0;
    // One deadline covers the whole message, so short reads do not extend it. For 48 octets
    // arriving as 20 and then 28, the second wait has only the time the first one left.
    const int64_t deadline = io::monotonicMicros() + micros(limits_.readTimeout);
    while (have < size) {
        const ssize_t got = ::recv(socket_.get(), message.data() + have, size - have, MSG_DONTWAIT);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
            continue;
        }
        // At least one octet was asked for, so a result of zero can only mean a closed connection.
        if (got == 0)
            throw twampSocketFailure("Connection closed by the server");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw twampSocketFailure(io::errnoText(errno));
        if (!waitFor(POLLIN, deadline))
            throw twampSocketFailure("Timeout while waiting for packet occurred!");
    }
    return message;
}

void TwampControlService::writeMessage(std::span<const uint8_t> bytes) {
    std::size_t sent = 0;
    // Sending shares the read time limit. The deadline is looked at only when the socket takes no
    // more data, so a message that fits the send buffer never waits.
    const int64_t deadline = io::monotonicMicros() + micros(limits_.readTimeout);
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw twampSocketFailure(io::errnoText(errno));
        if (!waitFor(POLLOUT, deadline))
            throw twampSocketFailure("Timeout while sending a control message");
    }
}

bool TwampControlService::waitFor(short events, int64_t deadlineMicros) {
    for (;;) {
        // Asked before the first poll too, so a cancel that is already pending throws without
        // waiting.
        if (cancelled_ && cancelled_())
            throw TwampCancelled();
        const int64_t left = deadlineMicros - io::monotonicMicros();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{socket_.get(), events, 0}, {wake_.fd, POLLIN, 0}};
        const int count = wake_.fd >= 0 ? 2 : 1;
        // Rounds up to whole milliseconds: 1500 µs left gives 2 and 1 µs gives 1. Rounding down
        // would turn the last part of a millisecond into a zero timeout and a busy loop.
        const int ready = ::poll(fds, count, static_cast<int>((left + 999) / 1000));
        if (ready < 0 && errno != EINTR)
            throw twampSocketFailure(io::errnoText(errno));
        // A time-out or an interrupted poll goes back to the top, where the remaining time is
        // worked out afresh and the deadline decides.
        if (ready <= 0)
            continue;
        // A command served here may be the cancel, which the top of the loop then notices. If the
        // socket is ready in the same round, the function returns true and the cancel is seen at
        // the next wait.
        if (count == 2 && (fds[1].revents & POLLIN) && wake_.service)
            wake_.service();
        // Error and hang-up events count as ready too; the caller's next socket call then reports
        // the actual cause.
        if (fds[0].revents != 0)
            return true;
    }
}

}  // namespace tavri
