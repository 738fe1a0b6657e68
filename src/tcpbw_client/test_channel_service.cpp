#include "tcpbw_client/test_channel_service.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <random>
#include <stdexcept>

#include "tavri_common/number.h"
#include "tcpbw_client/socket_utils.h"

namespace tavri {
namespace {

constexpr std::size_t kMinBufferSize = 1 << 20;
// One write takes at most this much of the buffer: a write of the whole
// megabyte can keep the thread in the kernel for milliseconds on a busy
// machine, and the sampling waits behind it.
constexpr std::size_t kMaxWriteBytes = 256 * 1024;
// Data queued on a stream but not yet sent is held near one congestion window
// (what the stream sends in a round trip), and never below this floor.
// Without a bound the send buffers hold seconds of upload when the upload ends
// on a slow link; that data still leaves during the download, queues in front
// of the download's ACKs and slows it down. A fixed small bound, though, runs
// dry on a long fast path whenever this thread is late by a fraction of a
// round trip, and the stream then idles.
constexpr int64_t kNotSentLowWater = 128 * 1024;
constexpr int64_t kNotSentLowWaterMax = 64 << 20;
constexpr int64_t kLowWaterEveryUs = 10'000;
// The upload loop tops up every stream at least this often, and at most this
// rarely; in between it follows the paths (see followPath).
constexpr int64_t kMinTopUpUs = 500;
constexpr int64_t kMaxTopUpUs = 10'000;
constexpr int64_t kDownloadTickUs = 100'000;
// Reads of one readable stream per wake-up, so that one fast stream can not
// starve the others or the sampling.
constexpr int kReadsPerWake = 4;

std::string familyText(int family) {
    if (family == AF_INET)
        return "ip4";
    if (family == AF_INET6)
        return "ip6";
    return "null";
}

std::string streamName(std::size_t index) {
    return "test stream " + number::integerText(static_cast<int64_t>(index + 1));
}

std::vector<io::SocketAddress> peerAddresses(const TcpbwContext& context) {
    const std::string& host = *context.measurementPeerAddr;
    const auto port = static_cast<uint16_t>(context.measurementPeerPort);
    try {
        return {io::SocketAddress::fromNumeric(host, port)};
    } catch (const std::runtime_error&) {
        // A host name: resolved in the family under test.
    }
    std::vector<io::SocketAddress> addresses;
    try {
        addresses = io::resolveHost(host, context.family == IpFamily::ipv6 ? AF_INET6 : AF_INET);
    } catch (const std::runtime_error& failure) {
        // The name is the server's text and goes into the report: quote it
        // only in part, keeping the reason.
        const std::string_view text = failure.what();
        const auto reason = text.rfind(" (");
        throw std::runtime_error(
            "Failed host lookup: '" + cutServerText(host) + "'" +
            std::string(reason == std::string_view::npos ? "" : text.substr(reason)));
    }
    for (auto& address : addresses)
        address.setPort(port);
    return addresses;
}

struct PathState {
    // What the stream may have in flight in a round trip, in bytes.
    int64_t congestionWindow = 0;
    // Its smoothed round-trip time, µs.
    int64_t roundTripUs = 0;
    int64_t sendBuffer = 0;
};

PathState pathState(int fd) {
    PathState state;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        state.congestionWindow = static_cast<int64_t>(info.tcpi_snd_cwnd) * info.tcpi_snd_mss;
        state.roundTripUs = info.tcpi_rtt;
    }
    state.sendBuffer = getSndBuffer(fd);
    return state;
}

void setLowWater(int fd, int64_t bytes) {
    const int lowat = static_cast<int>(bytes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
}

// Bytes a read of the scratch buffer may take at most.
std::vector<uint8_t>& scratch() {
    thread_local std::vector<uint8_t> buffer(256 * 1024);
    return buffer;
}

}  // namespace

TestChannelService::TestChannelService(Publish publish, TcpbwLimits limits, const Clock& clock)
    : publish_(std::move(publish)), limits_(limits), clock_(&clock) {}

void TestChannelService::close() {
    for (auto& socket : sockets_)
        socket.reset();
}

void TestChannelService::wait(std::vector<pollfd>& fds, int64_t timeoutUs,
                              const io::WakeSource& wake) {
    const bool withWake = wake.fd >= 0;
    if (withWake)
        fds.push_back(pollfd{wake.fd, POLLIN, 0});
    timeoutUs = std::max<int64_t>(timeoutUs, 0);
    const timespec timeout{static_cast<time_t>(timeoutUs / 1'000'000),
                           static_cast<long>(timeoutUs % 1'000'000) * 1000};
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (withWake) {
        const bool woken = ready > 0 && (fds.back().revents & POLLIN);
        fds.pop_back();
        if (woken && wake.service)
            wake.service();
    }
    if (ready < 0 && errno != EINTR)
        throw std::runtime_error("poll: " + io::errnoText(errno));
}

io::Fd TestChannelService::connectStream(const io::SocketAddress& address,
                                         const io::WakeSource& wake) {
    const std::string target = address.hostText() + " port " + number::integerText(address.port());
    io::Fd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw std::runtime_error("Test stream socket: " + io::errnoText(errno));
    if (::connect(fd.get(), address.get(), address.length) == 0)
        return fd;
    if (errno != EINPROGRESS)
        throw std::runtime_error("Connection to " + target + " failed: " + io::errnoText(errno));
    const int64_t deadline =
        clock_->monotonicMicros() + limits_.streamConnectTimeout.count() * 1000;
    for (;;) {
        if (aborted_)
            throw std::runtime_error("Connection to " + target + " abandoned: test stopped");
        const int64_t left = deadline - clock_->monotonicMicros();
        if (left <= 0) {
            throw std::runtime_error("Connection to " + target + " timed out after " +
                                     number::integerText(limits_.streamConnectTimeout.count()) +
                                     " ms");
        }
        std::vector<pollfd> fds{{fd.get(), POLLOUT, 0}};
        wait(fds, left, wake);
        if (fds[0].revents != 0)
            break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0)
        throw std::runtime_error("Connection to " + target + " failed: " + io::errnoText(error));
    return fd;
}

void TestChannelService::sendHello(int fd, const std::string& sessionId,
                                   const io::WakeSource& wake) {
    std::vector<uint8_t> hello;
    const auto put32 = [&hello](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            hello.push_back(static_cast<uint8_t>(value >> shift));
    };
    put32(1);
    // The session id is ASCII, so its characters and its bytes agree.
    put32(static_cast<uint32_t>(sessionId.size()));
    hello.insert(hello.end(), sessionId.begin(), sessionId.end());
    std::size_t sent = 0;
    const int64_t deadline =
        clock_->monotonicMicros() + limits_.streamConnectTimeout.count() * 1000;
    while (sent < hello.size()) {
        const ssize_t n =
            ::send(fd, hello.data() + sent, hello.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw std::runtime_error("Session hello failed: " + io::errnoText(errno));
        }
        const int64_t left = deadline - clock_->monotonicMicros();
        if (left <= 0 || aborted_)
            throw std::runtime_error("Session hello could not be sent");
        std::vector<pollfd> fds{{fd, POLLOUT, 0}};
        wait(fds, left, wake);
    }
}

void TestChannelService::createTestSockets(TcpbwContext& context, const io::WakeSource& wake) {
    sentBytes_.clear();
    // Without a session id no stream could be admitted: nothing is opened,
    // and the upload then finds no buffer.
    if (!context.sessionId || !context.measurementPeerAddr)
        return;
    const auto addresses = peerAddresses(context);
    for (int64_t i = 0; i < context.numOfStreams; ++i) {
        const io::SocketAddress& remote = addresses.front();
        io::Fd fd = connectStream(remote, wake);
        const io::SocketAddress local = io::localAddress(fd.get());
        context.connectionEndpoints.push_back(ConnectionEndpoints{
            .connectionId = "0",
            .observer = "ma",
            .localAddressFamily = familyText(local.family()),
            .localAddress = "null",
            .localPort = number::integerText(local.port()),
            .remoteAddressFamily = familyText(remote.family()),
            .remoteAddress = remote.hostText(),
            .remotePort = number::integerText(remote.port()),
        });
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Also keeps the live upload readings, which count what was queued,
        // close to what has left.
        setLowWater(fd.get(), kNotSentLowWater);
        sendHello(fd.get(), *context.sessionId, wake);
        sockets_.push_back(std::move(fd));
        sentBytes_.push_back(0);
        lastSentBytes_.push_back(0);
        receivedBytes_.push_back(0);
        lastReceivedBytes_.push_back(0);
        lowWater_.push_back(kNotSentLowWater);
    }
    if (sockets_.empty())
        throw TcpbwTestException("Unable to create buffer for test.");
    const int first = sockets_.front().get();
    const auto size = static_cast<std::size_t>(std::max<int64_t>(
        {getSndBuffer(first), getRcvBuffer(first), static_cast<int64_t>(kMinBufferSize)}));
    std::vector<uint8_t> buffer(size);
    // Random so that no compression on the path inflates the figures; it
    // need not be unpredictable.
    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : buffer)
        b = static_cast<uint8_t>(byte(generator));
    buffer_ = std::move(buffer);
    bufferOffset_ = 0;
}

int64_t TestChannelService::writeStream(std::size_t index) {
    std::vector<uint8_t>& buffer = *buffer_;
    const auto writeOnce = [&]() -> int64_t {
        const std::size_t chunk = std::min(buffer.size() - bufferOffset_, kMaxWriteBytes);
        const ssize_t n = ::send(sockets_[index].get(), buffer.data() + bufferOffset_, chunk,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return 0;
            throw std::runtime_error("Write to " + streamName(index) +
                                     " failed: " + io::errnoText(errno));
        }
        bufferOffset_ = (bufferOffset_ + static_cast<std::size_t>(n)) % buffer.size();
        return n;
    };
    int64_t n = writeOnce();
    if (n > 0 && bufferOffset_ == 0)
        n += writeOnce();
    return n;
}

void TestChannelService::performUploadTest(const TcpbwContext& context,
                                           const io::WakeSource& wake) {
    if (!buffer_)
        throw TcpbwTestException("Test buffer is null");
    if (context.samplingPeriod <= 0)
        throw TcpbwTestException("Sample period must be positive");
    const std::size_t streams = sockets_.size();
    const int64_t periodUs = context.samplingPeriod * 1000;
    const int64_t lengthUs = context.testLength * 1'000'000;
    const int64_t t0 = clock_->monotonicMicros();
    const int64_t step = 200 / static_cast<int64_t>(streams);
    int64_t nextStart = step;
    int64_t nextSample = periodUs;
    int64_t lastSample = 0;
    std::size_t active = 1;
    int64_t nextLowWater = 0;
    int64_t topUpUs = kMinTopUpUs;
    std::vector<pollfd> fds;
    while (clock_->monotonicMicros() - t0 < lengthUs) {
        const int64_t elapsed = clock_->monotonicMicros() - t0;
        if (!running_)
            break;
        if (elapsed >= nextSample) {
            int64_t bits = 0;
            for (std::size_t i = 0; i < streams; ++i) {
                bits += (sentBytes_[i] - lastSentBytes_[i]) * 8;
                lastSentBytes_[i] = sentBytes_[i];
            }
            publish_(InstantBandwidthMeasure{
                .bandwidthBitsps = static_cast<double>(bits) /
                                   (static_cast<double>(context.samplingPeriod) / 1000.0),
                .elapsedTimeMs = static_cast<double>(elapsed - lastSample) / 1000.0,
                .amountOfStreams = static_cast<double>(context.numOfStreams),
                .streamValues = std::nullopt,
                .direction = Direction::upload,
            });
            lastSample = elapsed;
            nextSample += periodUs;
        }
        if (active < streams && elapsed >= nextStart) {
            ++active;
            nextStart += step;
        }
        if (elapsed >= nextLowWater) {
            topUpUs = kMaxTopUpUs;
            for (std::size_t i = 0; i < active; ++i)
                topUpUs = std::min(topUpUs, followPath(i));
            topUpUs = std::max(topUpUs, kMinTopUpUs);
            nextLowWater = elapsed + kLowWaterEveryUs;
        }
        for (std::size_t i = 0; i < active; ++i)
            sentBytes_[i] += writeStream(i);

        // Instead of a blind pause, wait until a stream has room in its send
        // queue, the next top-up, or the next sample, stream start or
        // low-water check: the link, not this loop, sets the pace. The server
        // must stay silent meanwhile.
        fds.clear();
        for (std::size_t i = 0; i < streams; ++i) {
            fds.push_back(pollfd{sockets_[i].get(),
                                 static_cast<short>(i < active ? POLLIN | POLLOUT : POLLIN), 0});
        }
        const int64_t now = clock_->monotonicMicros() - t0;
        int64_t until = std::min({nextSample, lengthUs, nextLowWater, now + topUpUs});
        if (active < streams)
            until = std::min(until, nextStart);
        wait(fds, until - now, wake);
        for (std::size_t i = 0; i < streams; ++i) {
            if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) {
                const ssize_t n =
                    ::recv(fds[i].fd, scratch().data(), scratch().size(), MSG_DONTWAIT);
                if (n == 0)
                    throw std::runtime_error(streamName(i) +
                                             " was closed by the server during the upload");
                if (n > 0)
                    throw std::runtime_error("The server sent data on " + streamName(i) +
                                             " during the upload");
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw std::runtime_error(streamName(i) +
                                             " failed during the upload: " + io::errnoText(errno));
                }
            }
        }
    }
}

int64_t TestChannelService::followPath(std::size_t index) {
    const int fd = sockets_[index].get();
    const PathState path = pathState(fd);
    const int64_t wanted = std::clamp(path.congestionWindow, kNotSentLowWater, kNotSentLowWaterMax);
    // Only a change of more than an eighth is worth a system call.
    int64_t& current = lowWater_[index];
    if (wanted * 8 > current * 9 || wanted * 8 < current * 7) {
        setLowWater(fd, wanted);
        current = wanted;
    }
    // The kernel reports room only once half the low-water mark has left, or a
    // third of the send buffer is free; on a fast stream whose buffer is mostly
    // in flight that leaves little queued. A top-up before a quarter of that
    // margin has left keeps the stream busy even when this thread runs late.
    // The window over the round trip bounds how fast the margin can leave.
    if (path.congestionWindow <= 0 || path.roundTripUs <= 0)
        return kMinTopUpUs;
    const int64_t margin = std::min(current / 2, path.sendBuffer / 3);
    return margin * path.roundTripUs / path.congestionWindow / 4;
}

void TestChannelService::sampleDownload(int64_t elapsed, int64_t lastSample) {
    std::vector<int64_t> bitsPerStream;
    int64_t bits = 0;
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
        bitsPerStream.push_back((receivedBytes_[i] - lastReceivedBytes_[i]) * 8);
        bits += bitsPerStream.back();
        lastReceivedBytes_[i] = receivedBytes_[i];
    }
    const double interval = static_cast<double>(elapsed - lastSample);
    publish_(InstantBandwidthMeasure{
        .bandwidthBitsps = static_cast<double>(bits) / (interval / 1'000'000.0),
        .elapsedTimeMs = interval / 1000.0,
        .amountOfStreams = static_cast<double>(sockets_.size()),
        .streamValues = std::nullopt,
        .direction = Direction::download,
    });
    downloadSamples_[elapsed] = std::move(bitsPerStream);
}

void TestChannelService::performDownloadTest(const TcpbwContext& context,
                                             const io::WakeSource& wake) {
    if (!running_)
        return;
    if (context.samplingPeriod <= 0)
        throw TcpbwTestException("Sample period must be positive");
    const int64_t t0 = clock_->monotonicMicros();
    const int64_t period = context.samplingPeriod * 1000;
    const int64_t end = context.testLength * 1'000'000;
    int64_t nextSample = period;
    int64_t lastSample = 0;
    int64_t nextTick = kDownloadTickUs;
    bool ranToEnd = false;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (sockets_[i].valid())
                fds.push_back(pollfd{sockets_[i].get(), POLLIN, 0});
        }
        if (fds.empty())
            break;  // every stream has ended
        wait(fds, nextTick - (clock_->monotonicMicros() - t0), wake);
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            std::size_t i = 0;
            while (sockets_[i].get() != fds[k].fd)
                ++i;
            for (int read = 0; read < kReadsPerWake; ++read) {
                // Counted and dropped in the kernel: the bytes were received and
                // acknowledged all the same, without a copy to nobody.
                const ssize_t n =
                    ::recv(fds[k].fd, scratch().data(), scratch().size(), MSG_DONTWAIT | MSG_TRUNC);
                if (n > 0) {
                    receivedBytes_[i] += n;
                    if (static_cast<std::size_t>(n) < scratch().size())
                        break;
                    continue;
                }
                if (n == 0) {
                    // A close in the last sample period is how a server may end
                    // the phase; earlier, the figures would be cut short.
                    if (clock_->monotonicMicros() - t0 < end - period) {
                        throw std::runtime_error(streamName(i) +
                                                 " was closed by the server during the download");
                    }
                    sockets_[i].reset();
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    throw std::runtime_error(
                        streamName(i) + " failed during the download: " + io::errnoText(errno));
                }
                break;
            }
        }
        const int64_t elapsed = clock_->monotonicMicros() - t0;
        if (elapsed < nextTick)
            continue;
        nextTick += kDownloadTickUs * ((elapsed - nextTick) / kDownloadTickUs + 1);
        if (elapsed >= nextSample) {
            sampleDownload(elapsed, lastSample);
            lastSample = elapsed;
            nextSample += period;
        }
        if (elapsed > end || !running_) {
            ranToEnd = running_;
            close();
            break;
        }
    }
    if (!ranToEnd)
        return;
    for (std::size_t i = 0; i < receivedBytes_.size(); ++i) {
        if (receivedBytes_[i] == 0)
            throw std::runtime_error("No data received on " + streamName(i) +
                                     " during the download");
    }
}

}  // namespace tavri
