/*
 * Opens a TCP connection to one randomly chosen host, times it and closes it again. The socket is
 * non-blocking: a connect still in progress is watched by a notifier on the event loop, which
 * settles a deadline with the socket's error code. Bad addresses, refused connections and timeouts
 * all end in the same failed outcome, which names the host tried.
 */
#include "tavri_network_diagnostic/tcp_diagnostics.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <random>

#include <QSocketNotifier>

#include "tavri_common/async/deadline.h"
#include "tavri_net/socket_io.h"

namespace tavri::diagnostic {
namespace {

// The count must be at least 1, since 0 would wrap in count - 1; connectToStaticIp returns early
// for an empty pool. With three hosts the bounds are 0 and 2, both included.
std::size_t randomIndex(std::size_t count) {
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

// The result of a finished non-blocking connect: 0 when connected, otherwise an errno value.
int pendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

}  // namespace

TcpDiagnostics::TcpDiagnostics(std::vector<std::string> hosts, uint16_t port,
                               std::chrono::milliseconds connectTimeout, const Clock& clock)
    : hosts_(std::move(hosts)), port_(port), connectTimeout_(connectTimeout), clock_(&clock) {}

QCoro::Task<TcpProbeOutcome> TcpDiagnostics::connectToStaticIp() const {
    if (hosts_.empty())
        co_return TcpProbeOutcome{};
    const std::string host = hosts_[randomIndex(hosts_.size())];
    const TcpProbeOutcome failed{0, host, false};

    io::SocketAddress address;
    try {
        address = io::SocketAddress::fromNumeric(host, port_);
    } catch (const std::exception&) {
        co_return failed;
    }
    io::Fd socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        co_return failed;

    const Stopwatch stopwatch(*clock_);
    int error = 0;
    // A connect that completes at once leaves error at 0 and skips the wait.
    if (::connect(socket.get(), address.get(), address.length) != 0) {
        if (errno != EINPROGRESS)
            co_return failed;
        Deadline<int> connected;
        auto notifier = std::make_unique<QSocketNotifier>(socket.get(), QSocketNotifier::Write);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [&connected, fd = socket.get(), raw = notifier.get()] {
                             // The socket stays writable, so an enabled notifier would keep
                             // firing.
                             raw->setEnabled(false);
                             // A socket becomes writable when its connect fails, too; only the
                             // pending error tells the two apart.
                             connected.settle(pendingError(fd));
                         });
        const std::optional<int> outcome = co_await connected.wait(connectTimeout_);
        // The notifier goes before its descriptor.
        notifier.reset();
        error = outcome.value_or(ETIMEDOUT);
    }
    // Read before the socket is closed, so that closing is not timed.
    const int64_t elapsed = stopwatch.elapsedMillis();
    socket.reset();
    if (error != 0)
        co_return failed;
    co_return TcpProbeOutcome{elapsed, host, true};
}

}  // namespace tavri::diagnostic
