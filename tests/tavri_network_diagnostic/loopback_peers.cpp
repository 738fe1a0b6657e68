#include "loopback_peers.h"

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "dns_lab/dns_wire.h"

namespace tavri::test {
namespace {

// Throws when no socket can be had, so a test stops at its setup. SOCK_CLOEXEC keeps the socket
// out of programs that a test starts.
io::Fd boundSocket(int type, uint16_t port = 0) {
    io::Fd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const io::SocketAddress address = io::SocketAddress::fromNumeric("127.0.0.1", port);
    if (!socket.valid() || ::bind(socket.get(), address.get(), address.length) != 0)
        throw std::runtime_error("cannot bind a loopback socket: " + io::errnoText(errno));
    return socket;
}

}  // namespace

TcpListener::TcpListener() : socket_(boundSocket(SOCK_STREAM)) {
    // Nobody calls accept: the kernel completes connections by itself and queues them, so a client
    // sees success.
    if (::listen(socket_.get(), 16) != 0)
        throw std::runtime_error("cannot listen: " + io::errnoText(errno));
    port_ = io::localAddress(socket_.get()).port();
}

uint16_t unusedTcpPort() {
    // Bound but never listening, and closed on return. Another process could take the port
    // afterwards, so use it soon.
    const io::Fd socket = boundSocket(SOCK_STREAM);
    return io::localAddress(socket.get()).port();
}

bool udpPortIsFree(uint16_t port) {
    io::Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    io::SocketAddress any = io::SocketAddress::wildcard(AF_INET);
    any.setPort(port);
    return ::bind(socket.get(), any.get(), any.length) == 0;
}

DnsResponder::DnsResponder(std::vector<std::vector<Reply>> script)
    : socket_(boundSocket(SOCK_DGRAM)),
      otherSocket_(boundSocket(SOCK_DGRAM)),
      wake_(io::makeEventFd()),
      script_(std::move(script)) {
    port_ = io::localAddress(socket_.get()).port();
    // Started last, because serve() uses the sockets, the wake descriptor and the script at once.
    thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
    // The signal ends the endless poll, and the join has to follow before the members the thread
    // uses are destroyed.
    io::signalEventFd(wake_.get());
    thread_.join();
}

std::optional<uint16_t> DnsResponder::lastAskerPort() const {
    std::lock_guard lock(mutex_);
    return lastAskerPort_;
}

void DnsResponder::serve() {
    std::size_t next = 0;
    while (true) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // The wake descriptor is checked before the query socket, so a stop wins over a waiting
        // query.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
            return;
        std::vector<uint8_t> query(65535);
        io::SocketAddress asker;
        asker.length = sizeof asker.storage;
        const ssize_t length =
            ::recvfrom(socket_.get(), query.data(), query.size(), 0, asker.get(), &asker.length);
        if (length < 0)
            continue;
        query.resize(static_cast<std::size_t>(length));
        // Count and port are recorded before the reply goes out, so a probe that has its answer
        // finds both up to date.
        ++queries_;
        {
            std::lock_guard lock(mutex_);
            lastAskerPort_ = asker.port();
        }
        // With two entries, successive queries get entries 0, 1, 1 and so on. The script needs at
        // least one entry.
        reply(query, asker, script_[std::min(next++, script_.size() - 1)]);
    }
}

void DnsResponder::reply(const std::vector<uint8_t>& query, const io::SocketAddress& asker,
                         const std::vector<Reply>& replies) {
    const auto question = lab::parseQuery(query);
    if (!question)
        return;
    for (const Reply kind : replies) {
        std::vector<uint8_t> answer =
            kind == Reply::nameError || kind == Reply::wrongId
                ? lab::buildResponse(query, *question, lab::DnsRcode::NxDomain, {}, 60)
                : lab::buildResponse(query, *question, lab::DnsRcode::NoError, {{192, 0, 2, 1}},
                                     60);
        // The id fills the first two bytes of a DNS message. Flipping one bit always gives a
        // different id, such as 0x1235 for 0x1234.
        if (kind == Reply::wrongId)
            answer[1] ^= 0x01;
        const int from = kind == Reply::fromOtherPort ? otherSocket_.get() : socket_.get();
        ::sendto(from, answer.data(), answer.size(), 0, asker.get(), asker.length);
    }
}

}  // namespace tavri::test
