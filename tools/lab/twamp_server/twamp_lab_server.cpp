/*
 * Answers TWAMP control connections and reflects their UDP test packets from a single thread that
 * does all socket work. Each poll round accepts clients, reads control and test sockets, sends the
 * reflections that are due, writes queued control output, and closes connections last. Control
 * replies and reflections are never sent where they are decided: they are queued with a due time,
 * which is how chunking and added delay work. Connections, pending reflections and the random
 * generator belong to that thread. Only the statistics are shared with callers, under the mutex.
 */
#include "twamp_lab_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "tavri_common/clock.h"
#include "tavri_net/socket_io.h"
#include "twamp_client/twamp_messages.h"

namespace tavri::lab {
namespace {

using io::Fd;
using io::SocketAddress;
using namespace twamp;

// The reflector's header up to the sender's TTL, against the sender's 14 octets.
constexpr long kMinReflectionSize = 41;
// 41 - 14 = 27 octets, the amount by which a reflection outgrows its test packet when sizes are
// not symmetrical.
constexpr long kReflectorHeaderGrowth = kMinReflectionSize - kSenderHeaderSize;

// The reflector's Error Estimate: its stamps are whole microseconds, so the error is given as
// multiplier 1 of the smallest unit, 2^(scale - 32) s, that covers a microsecond (scale 13,
// about 1.9 us). A multiplier of 0 is forbidden, and a strict client discards such a packet.
// S is clear: the lab's clock is not known to be synchronised to UTC.
constexpr uint16_t kReflectorErrorEstimate = [] {
    // Scale 12 gives 4,096,000,000, still below 2^32 = 4,294,967,296; scale 13 gives 8,192,000,000
    // and ends the loop. The product needs 64 bits.
    uint16_t scale = 0;
    while ((uint64_t{1} << scale) * 1'000'000 < (uint64_t{1} << 32))
        ++scale;
    // Scale goes in the high octet and the multiplier in the low one: 13 << 8 | 1 = 0x0D01. The
    // top bit, S, stays 0.
    return static_cast<uint16_t>(scale << 8 | 1);
}();

// A piece of control output and the monotonic time before which it must not be written. After a
// partial send it holds only the unsent rest.
struct Chunk {
    int64_t dueMicros;
    std::vector<uint8_t> bytes;
};

// The UDP side of one accepted session. It starts out deaf: packets are read and discarded until
// Start-Sessions sets `started`, and again after Stop-Sessions.
struct Reflector {
    Fd socket;
    Fd wrongPortSocket;
    uint16_t port = 0;
    uint32_t nextSequence = 0;
    bool started = false;
};

// What the control input is parsed as. The order is setUp, then command; `nothing` is final and
// means that input is read and thrown away while the connection stays open.
enum class Expect { setUp, command, nothing };

struct Connection {
    int id = 0;
    Fd socket;
    SocketAddress client;
    Expect expect = Expect::setUp;
    // The mode of the client's Set-Up-Response.
    uint32_t mode = 0;
    // Received octets not yet consumed. A message may arrive in several reads, so an incomplete
    // one waits here.
    std::vector<uint8_t> input;
    std::deque<Chunk> output;
    std::unique_ptr<Reflector> reflector;
    bool startAckSent = false;
    int testPacketsReceived = 0;
    // The server ends this connection, or only its reflector, itself once
    // the reflections due in this poll round are out.
    bool closingByServer = false;
    // Both flags are set while test packets are read but acted on only after releaseDue(), so the
    // packet that triggers them can still be answered.
    bool closingReflector = false;
};

// A test packet waiting for its reflection. It names its connection by id, not by pointer, because
// the connection may be gone when the packet falls due; ids are not reused, so a stale one simply
// finds nothing.
struct PendingReflection {
    int64_t dueMicros;
    // The packet "arrives" once the added delay is over: its receive stamp.
    int64_t receivedEpochMicros;
    int connectionId;
    std::vector<uint8_t> datagram;
    SocketAddress from;
};

// Returns a non-blocking socket bound to the address, or throws. Port 0 lets the kernel choose, so
// callers read the port back. Non-blocking matters: accept() and the receive loop run until a call
// finds nothing left.
Fd bindSocket(const SocketAddress& address, int type) {
    Fd fd(::socket(address.family(), type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        throw std::runtime_error("socket: " + io::errnoText(errno));
    const int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.family() == AF_INET6) {
        // "::" serves both families; "::1" only IPv6.
        const int v6only = address.hostText() == "::" ? 0 : 1;
        // Has to come before bind(), which fixes the families the socket serves.
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd.get(), address.get(), address.length) != 0) {
        throw std::runtime_error("bind " + address.hostText() + ": " + io::errnoText(errno));
    }
    return fd;
}

// Compares addresses only: `b` is a copy whose port is overwritten with that of `a`. A client on
// TCP port 40000 that sends its test packets from UDP port 50000 therefore still matches.
bool sameHost(const SocketAddress& a, SocketAddress b) {
    b.setPort(a.port());
    return a.sameEndpoint(b);
}

}  // namespace

struct TwampLabServer::Impl {
    TwampLabOptions options;
    Fd listener;
    Fd stopEvent;
    uint16_t port = 0;
    std::jthread thread;
    mutable std::mutex mutex;
    TwampLabStats stats;

    // Owned by the server thread.
    std::map<int, Connection> connections;
    std::vector<PendingReflection> pending;
    int nextConnectionId = 1;
    std::mt19937_64 random;

    // Members are initialised in declaration order, so `options` is already filled when the seed
    // is read from it.
    explicit Impl(TwampLabOptions o) : options(std::move(o)), random(options.seed) {}

    int64_t now() const { return io::monotonicMicros(); }

    // The way the server thread changes the statistics. The callback runs with the mutex held, so
    // it must not call record() or stats() itself.
    template <typename F>
    void record(F&& update) {
        std::lock_guard lock(mutex);
        update(stats);
    }

    // Draws from the seeded generator. Callers test for a rate above 0 first, so a disabled
    // feature uses up no random number and leaves the sequence of the others unchanged.
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

    // Splits a message into timed chunks for flush(). With a chunk size of 10 and a gap of 15 ms,
    // 32 octets become 10, 10, 10 and 2, due after 0, 15, 30 and 45 ms. A size of 0 keeps the
    // message whole.
    void queue(Connection& connection, std::span<const uint8_t> message) {
        const std::size_t chunk =
            options.controlChunkSize == 0 ? message.size() : options.controlChunkSize;
        int64_t due = now();
        // A new message starts no earlier than the last chunk already queued. Due times thus never
        // decrease along the queue, which lets flush() and run() look at the front alone.
        if (!connection.output.empty())
            due = std::max(due, connection.output.back().dueMicros);
        for (std::size_t offset = 0; offset < message.size(); offset += chunk) {
            const std::size_t length = std::min(chunk, message.size() - offset);
            connection.output.push_back(
                {due, {message.begin() + offset, message.begin() + offset + length}});
            due += std::chrono::duration_cast<std::chrono::microseconds>(options.controlChunkGap)
                       .count();
        }
    }

    // The modes on offer go at octet 12. Octets 16 to 47, the challenge and the salt, are filled
    // from the seeded generator, so a seed repeats them for the same order of events.
    void sendGreeting(Connection& connection) {
        std::array<uint8_t, kServerGreetingSize> greeting{};
        putUint32(greeting, 12, options.modes);
        for (std::size_t i = 16; i < 48; ++i)
            greeting[i] = static_cast<uint8_t>(random());
        putUint32(greeting, 48, 1024);
        queue(connection, greeting);
    }

    // Takes every waiting client and stops at the first failure, normally an empty backlog. A
    // client that turns up later makes the listener readable again in a later round.
    void accept() {
        for (;;) {
            SocketAddress client;
            // accept4() reads this as the room available and overwrites it with the address
            // length, so it is set anew for each client.
            client.length = sizeof client.storage;
            Fd fd(::accept4(listener.get(), client.get(), &client.length,
                            SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd.valid())
                return;
            // Called without the mutex held, so the callback may read stats().
            if (options.onControlAccepted)
                options.onControlAccepted();
            const int one = 1;
            // Without this, the kernel could hold back small chunks and merge them, which would
            // undo the splitting done by queue().
            setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection connection;
            connection.id = nextConnectionId++;
            connection.socket = std::move(fd);
            connection.client = client;
            record([](TwampLabStats& s) { ++s.connectionsAccepted; });
            if (options.silentAfterConnect) {
                connection.expect = Expect::nothing;
            } else {
                sendGreeting(connection);
            }
            connections.emplace(connection.id, std::move(connection));
        }
    }

    // Handles the complete messages in the input; false ends the connection.
    bool consume(Connection& connection) {
        for (;;) {
            auto& in = connection.input;
            if (connection.expect == Expect::nothing) {
                in.clear();
                return true;
            }
            // The Set-Up-Response is answered with Server-Start even when the talk ends there.
            // After mode 0 or a refusing accept code, the connection goes to `nothing` and waits
            // for the client to close it.
            if (connection.expect == Expect::setUp) {
                if (in.size() < kSetUpResponseSize)
                    return true;
                const uint32_t mode = getUint32(in, 0);
                connection.mode = mode;
                record([&](TwampLabStats& s) { s.setUpModes.push_back(mode); });
                in.erase(in.begin(), in.begin() + kSetUpResponseSize);
                std::array<uint8_t, kServerStartSize> start{};
                start[15] = options.serverStartAccept;
                queue(connection, start);
                if (mode == 0 || options.serverStartAccept != 0) {
                    connection.expect = Expect::nothing;
                    continue;
                }
                connection.expect = Expect::command;
                continue;
            }
            if (in.empty())
                return true;
            // The first octet tells the command and thereby the fixed length to wait for. Nothing
            // is removed from the input until the whole message is there.
            const uint8_t command = in[0];
            if (command == kCommandRequestSession) {
                if (in.size() < kRequestSessionSize)
                    return true;
                std::array<uint8_t, kRequestSessionSize> request{};
                std::copy_n(in.begin(), kRequestSessionSize, request.begin());
                in.erase(in.begin(), in.begin() + kRequestSessionSize);
                handleRequest(connection, request);
            } else if (command == kCommandStartSessions || command == kCommandStopSessions) {
                if (in.size() < kStartSessionsSize)
                    return true;
                in.erase(in.begin(), in.begin() + kStartSessionsSize);
                // Stopping only clears `started`. The socket stays open, and reflections already
                // pending are still sent.
                if (command == kCommandStopSessions) {
                    record([](TwampLabStats& s) { ++s.stopSessionsReceived; });
                    if (connection.reflector)
                        connection.reflector->started = false;
                    continue;
                }
                // When the acknowledgement already went out joined to Accept-Session,
                // Start-Sessions is not answered again but still starts the reflector below.
                if (!connection.startAckSent)
                    queue(connection, startAck());
                if (connection.reflector && options.startAckAccept == 0)
                    connection.reflector->started = true;
            } else {
                // An unknown command has no known length, so the next message could not be found
                // in the stream; readControl() closes the connection instead.
                return false;
            }
        }
    }

    // Answers Request-Session. On acceptance it opens a reflector of its own for the session,
    // replacing an earlier one of this connection, with sequence numbers starting at 0. On refusal
    // the answer carries just the accept code, and port and session id stay zero.
    void handleRequest(Connection& connection,
                       const std::array<uint8_t, kRequestSessionSize>& request) {
        record([&](TwampLabStats& s) { s.sessionRequests.push_back(request); });
        std::array<uint8_t, kAcceptSessionSize> answer{};
        answer[0] = options.acceptSessionAccept;
        if (options.acceptSessionAccept == 0) {
            auto reflector = std::make_unique<Reflector>();
            const SocketAddress local = SocketAddress::fromNumeric(options.bindAddress, 0);
            reflector->socket = bindSocket(local, SOCK_DGRAM);
            // The arrival stamps let hold() discount the time a packet waited in the socket before
            // this thread read it.
            io::enableReceiveTimestamps(reflector->socket.get());
            reflector->port = io::localAddress(reflector->socket.get()).port();
            // Test packets are still read on the first socket; reflect() merely sends through this
            // one when it is open.
            if (options.reflectFromWrongPort)
                reflector->wrongPortSocket = bindSocket(local, SOCK_DGRAM);
            const uint16_t granted = reflector->port;
            record([&](TwampLabStats& s) { s.reflectorPorts.push_back(granted); });
            putUint16(answer, 2, options.announcedPort.value_or(granted));
            for (std::size_t i = 4; i < 20; ++i)
                answer[i] = static_cast<uint8_t>(random());
            connection.reflector = std::move(reflector);
        }
        if (options.joinStartAck && options.acceptSessionAccept == 0) {
            // Both in one write: the client must not take them for one message.
            std::vector<uint8_t> joined(answer.begin(), answer.end());
            const auto ack = startAck();
            joined.insert(joined.end(), ack.begin(), ack.end());
            queue(connection, joined);
            // Keeps consume() from queueing a second Start-Ack when Start-Sessions arrives.
            connection.startAckSent = true;
            return;
        }
        queue(connection, answer);
    }

    std::array<uint8_t, kStartAckSize> startAck() const {
        std::array<uint8_t, kStartAckSize> ack{};
        ack[0] = options.startAckAccept;
        return ack;
    }

    // Reads all that is available, then parses. `closed` is only ever raised, never cleared.
    void readControl(Connection& connection, bool& closed) {
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t got =
                ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                connection.input.insert(connection.input.end(), buffer, buffer + got);
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed = true;
            break;
        }
        // Parsed even when the peer has closed, so a Stop-Sessions sent right before the close is
        // still counted.
        if (!consume(connection))
            closed = true;
    }

    // Writes the chunks that are due, in order. If the socket takes only part of one, the rest
    // stays at the front and is tried again in a later round.
    void flush(Connection& connection, bool& closed) {
        const int64_t t = now();
        while (!connection.output.empty() && connection.output.front().dueMicros <= t) {
            auto& chunk = connection.output.front();
            // MSG_NOSIGNAL turns a write to a closed connection into an error. Otherwise SIGPIPE
            // could end the whole process, which may be the test itself.
            const ssize_t n = ::send(connection.socket.get(), chunk.bytes.data(),
                                     chunk.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    closed = true;
                return;
            }
            chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + n);
            if (!chunk.bytes.empty())
                return;
            connection.output.pop_front();
        }
    }

    void receiveTestPackets(Connection& connection) {
        Reflector& reflector = *connection.reflector;
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            // Read before the receive call, as the arrival time to fall back on when the datagram
            // carries no stamp.
            const int64_t readableAt = Clock::system().epochMicros();
            const auto datagram =
                io::receiveDatagram(reflector.socket.get(), buffer, Clock::system());
            if (!datagram)
                return;
            // Discarded packets are still taken off the socket, so they cannot be reflected after
            // a later start. The length check also guarantees the 14 octets that reflect() copies
            // from.
            if (!reflector.started || datagram->length < kSenderHeaderSize)
                continue;
            if (!sameHost(datagram->from, connection.client)) {
                record([](TwampLabStats& s) { ++s.testPacketsFromOtherHosts; });
                continue;
            }
            // Counted before the drop decision: a packet dropped on purpose appears as received
            // but has no reflection.
            record([&](TwampLabStats& s) {
                ++s.testPacketsReceived;
                s.receivedSequences.push_back(getUint32(buffer, 0));
            });
            ++connection.testPacketsReceived;
            if (!(options.dropRate > 0 && uniform() < options.dropRate))
                hold(connection, *datagram, std::span(buffer.data(), datagram->length), readableAt);
            // Checked after hold(), so with a limit of 5 the fifth packet is still queued and the
            // sixth is left unread.
            if (goesAway(connection))
                return;
        }
    }

    // Queues the reflection (or two) of a test packet for when its added delay is over.
    void hold(const Connection& connection, const io::Datagram& datagram,
              std::span<const uint8_t> bytes, int64_t readableAt) {
        int64_t delay = options.addedDelay.count();
        if (options.randomDelay.count() > 0)
            delay += static_cast<int64_t>(uniform() * options.randomDelay.count());
        const int64_t arrival = datagram.arrivalEpochMicros.value_or(readableAt);
        // The time already lost since arrival is taken off the wait. With a delay of 5000 us and a
        // packet read 200 us after arrival, it falls due in 4800 us and is stamped arrival + 5000.
        // Waiting uses the monotonic clock, stamps the epoch clock. Without a delay the due time
        // is not in the future, so the packet goes out in this same round.
        const int64_t lateBy = Clock::system().epochMicros() - arrival;
        const int copies = (options.duplicateRate > 0 && uniform() < options.duplicateRate) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            pending.push_back({now() + delay - lateBy,
                               arrival + delay,
                               connection.id,
                               {bytes.begin(), bytes.end()},
                               datagram.from});
        }
    }

    // Applies the close-after-packets modes; true once the reflector is
    // going, so that nothing more is read from it.
    bool goesAway(Connection& connection) {
        const int received = connection.testPacketsReceived;
        if (options.closeControlAfterPackets && received >= *options.closeControlAfterPackets) {
            connection.closingByServer = true;
            return true;
        }
        if (options.closeReflectorAfterPackets && received >= *options.closeReflectorAfterPackets) {
            connection.closingReflector = true;
            return true;
        }
        return false;
    }

    // Builds and sends one reflection. Copies of a duplicated packet share the receive stamp but
    // get their own sequence numbers, because the number is taken here and not in hold().
    void reflect(Connection& connection, PendingReflection& item) {
        Reflector& reflector = *connection.reflector;
        const std::vector<uint8_t>& in = item.datagram;
        // Symmetrical size: the reflection is cut to the length of the test
        // packet, whose padding leaves room for the reflector's header.
        // Otherwise the whole padding comes back behind the longer header.
        const long sentSize = static_cast<long>(in.size());
        const long natural = (connection.mode & kModeSymmetricalSize) != 0
                                 ? sentSize
                                 : sentSize + kReflectorHeaderGrowth;
        // A plain test packet of 100 octets gives 127, a symmetrical one 100, each plus the
        // configured delta. The floor of 41 keeps the writes below, up to octet 40, inside the
        // buffer even for a large negative delta.
        const long size = std::max<long>(kMinReflectionSize, natural + options.reflectionSizeDelta);
        std::vector<uint8_t> out(static_cast<std::size_t>(size), 0);
        // Any lateness of this thread after the receive stamp is time the
        // reflector held the packet, which the client subtracts.
        const NtpTimestamp received = toNtpTimestamp(item.receivedEpochMicros);
        putUint32(out, 0, reflector.nextSequence++);
        putUint32(out, 16, received.seconds);
        putUint32(out, 20, received.fraction);
        putUint32(out, 24, getUint32(in, 0) + options.senderSequenceOffset);
        std::copy_n(in.begin() + 4, 10, out.begin() + 28);  // sender timestamp and error estimate
        out[40] = 255;                                      // sender TTL
        // Taken after the other fields are filled, so that little time passes between the stamp
        // and the send.
        const NtpTimestamp sent = toNtpTimestamp(Clock::system().epochMicros());
        putUint32(out, 4, sent.seconds);
        putUint32(out, 8, sent.fraction);
        putUint16(out, 12, kReflectorErrorEstimate);
        const int fd = reflector.wrongPortSocket.valid() ? reflector.wrongPortSocket.get()
                                                         : reflector.socket.get();
        // A failed send is not retried or counted, though its sequence number is used up.
        if (::sendto(fd, out.data(), out.size(), MSG_DONTWAIT, item.from.get(), item.from.length) >=
            0) {
            record([&](TwampLabStats& s) {
                ++s.reflectionsSent;
                s.reflectionSizes.push_back(out.size());
            });
        }
    }

    void releaseDue() {
        const int64_t t = now();
        // Random delays can make a later packet due first. The sort is stable, so packets due at
        // the same moment leave in the order they were queued.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const auto& a, const auto& b) { return a.dueMicros < b.dueMicros; });
        std::size_t done = 0;
        for (; done < pending.size() && pending[done].dueMicros <= t; ++done) {
            auto it = connections.find(pending[done].connectionId);
            // Packets whose connection or reflector has gone are removed along with the sent ones,
            // unanswered.
            if (it != connections.end() && it->second.reflector)
                reflect(it->second, pending[done]);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(done));
    }

    // An id can be listed twice in one round, by a failed read and a failed write; the second call
    // finds nothing and counts nothing.
    void closeConnection(int id) {
        auto it = connections.find(id);
        if (it == connections.end())
            return;
        const bool byServer = it->second.closingByServer;
        const int64_t closedAt = now();
        // Recorded first: the client may see the close before this thread runs again.
        record([&](TwampLabStats& s) {
            ++s.connectionsClosed;
            if (byServer)
                s.controlClosedAtMicros = closedAt;
        });
        connections.erase(it);
    }

    void run(std::stop_token stop) {
        // Linux may delay a thread's timed waits by its timer slack. One nanosecond keeps that
        // from adding to the reflection delay.
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        while (!stop.stop_requested()) {
            // The first two entries are fixed, so entry i of `fds` belongs to entry i - 2 of
            // `owners`. Both lists must grow together.
            std::vector<pollfd> fds{{stopEvent.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
            std::vector<std::pair<int, bool>> owners;  // connection id, is reflector
            int64_t wake = now() + 1'000'000;
            for (auto& [id, connection] : connections) {
                short events = POLLIN;
                if (!connection.output.empty()) {
                    wake = std::min(wake, connection.output.front().dueMicros);
                    // Write readiness is asked for only once a chunk is due. An idle socket is
                    // nearly always writable and would keep waking the loop before then.
                    if (connection.output.front().dueMicros <= now())
                        events |= POLLOUT;
                }
                fds.push_back({connection.socket.get(), events, 0});
                owners.emplace_back(id, false);
                // Placed behind its control socket, so a Start-Sessions that becomes readable in
                // the same round is handled before the test packets that follow it.
                if (connection.reflector) {
                    fds.push_back({connection.reflector->socket.get(), POLLIN, 0});
                    owners.emplace_back(id, true);
                }
            }
            for (const auto& item : pending)
                wake = std::min(wake, item.dueMicros);
            // Overdue work gives a wait of 0; with nothing due, the loop wakes after a second at
            // the latest.
            const int64_t wait = std::max<int64_t>(0, wake - now());
            // Microsecond waits: the added delay must not grow by poll's millisecond steps.
            const timespec timeout{static_cast<time_t>(wait / 1'000'000),
                                   static_cast<long>(wait % 1'000'000) * 1000};
            ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
            if (fds[0].revents & POLLIN)
                break;
            if (fds[1].revents & POLLIN)
                accept();

            std::vector<int> closedIds;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                auto it = connections.find(owners[i - 2].first);
                if (it == connections.end() || fds[i].revents == 0)
                    continue;
                if (owners[i - 2].second) {
                    if (it->second.reflector)
                        receiveTestPackets(it->second);
                    if (it->second.closingByServer)
                        closedIds.push_back(it->first);
                } else {
                    bool closed = false;
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                        readControl(it->second, closed);
                    if (closed)
                        closedIds.push_back(it->first);
                }
            }
            // The order matters: due reflections go out first, then reflectors are dropped, and
            // connections are closed at the end, outside the loop over the map they are erased
            // from.
            releaseDue();
            for (auto& [id, connection] : connections) {
                if (connection.closingReflector)
                    connection.reflector.reset();
                bool closed = false;
                flush(connection, closed);
                if (closed)
                    closedIds.push_back(id);
            }
            for (int id : closedIds)
                closeConnection(id);
        }
        // Connections still open at shutdown are dropped without being counted as closed.
        connections.clear();
    }
};

TwampLabServer::TwampLabServer(TwampLabOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TwampLabServer::~TwampLabServer() {
    stop();
}

// Everything that can fail on the address happens here, in the caller's thread. Clients can
// connect as soon as this returns, since listen() has already been called.
void TwampLabServer::start() {
    Impl& impl = *impl_;
    const SocketAddress address =
        SocketAddress::fromNumeric(impl.options.bindAddress, impl.options.controlPort);
    impl.listener = bindSocket(address, SOCK_STREAM);
    if (::listen(impl.listener.get(), 16) != 0)
        throw std::runtime_error("listen: " + io::errnoText(errno));
    impl.port = io::localAddress(impl.listener.get()).port();
    impl.stopEvent = io::makeEventFd();
    // The thread refers to the Impl, not to the server object, and needs the listener and stop
    // event to exist already.
    impl.thread = std::jthread([&impl](std::stop_token stop) { impl.run(stop); });
}

// Does nothing when the thread was never started or is already joined, so the destructor may
// follow an explicit stop().
void TwampLabServer::stop() {
    if (!impl_ || !impl_->thread.joinable())
        return;
    impl_->thread.request_stop();
    // Wakes the poll at once; the stop request alone would be noticed only when the current wait
    // ends.
    io::signalEventFd(impl_->stopEvent.get());
    // The join must precede the destruction of Impl: its mutex, statistics and connections are
    // declared after the thread and would be destroyed before the thread member joined by itself.
    impl_->thread.join();
}

// Holds 0 until start() has read the port back. The server thread does not write it, so no lock is
// needed.
uint16_t TwampLabServer::controlPort() const {
    return impl_->port;
}

// Returns a copy made under the lock, a consistent snapshot that does not change as the server
// runs on.
TwampLabStats TwampLabServer::stats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stats;
}

}  // namespace tavri::lab
