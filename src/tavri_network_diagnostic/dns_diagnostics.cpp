/*
 * Tests name resolution in two independent ways: through a resolver object, and with a hand-built
 * UDP query sent straight to a configured address. The direct test builds the query, binds a
 * socket, and lets two Qt notifiers send and receive on the event loop while the coroutine waits
 * on one deadline. A datagram first has to match the resolver's endpoint and the query's id; then
 * its header is checked, and only then its records, whose position and count depend on a sound
 * header.
 */
#include "tavri_network_diagnostic/dns_diagnostics.h"

#include <sys/socket.h>

#include <cerrno>
#include <random>

#include <QSocketNotifier>

#include "tavri_common/async/deadline.h"
#include "tavri_common/logging.h"
#include "tavri_net/socket_io.h"

namespace tavri::diagnostic {
namespace {

constexpr std::size_t kHeaderSize = 12;
// Name pointer 2, type 2, class 2, time-to-live 4, data length 2 and IPv4 address 4 bytes. The
// fixed size holds only because each record must use the pointer form and carry 4 data bytes.
constexpr std::size_t kAnswerRecordSize = 16;
constexpr uint16_t kFlagsStandardQueryRecursionDesired = 0x0100;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kRcodeMask = 0x000F;
// A compressed name: the two top bits mark a pointer and the rest is offset 12, where the
// question's name starts right after the header.
constexpr uint16_t kNameAtQuestion = 0xC00C;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kIpv4DataLength = 4;
// The two top bits of a length byte are reserved for pointers, which leaves six bits for the
// length.
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxDatagram = 65535;

Logger& logger() {
    return Logger::get("DnsDiagnostic");
}

// Appends the high byte first, as DNS requires: 0x0100 becomes 01 00.
void put16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Big-endian; throws Failure when the datagram ends first.
template <typename Failure>
uint16_t read16(std::span<const uint8_t> bytes, std::size_t at) {
    if (at + 2 > bytes.size())
        throw Failure("the answer ends at byte " + std::to_string(bytes.size()));
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Where the answers begin: past the question's name (its labels up to the 0 byte), type and
// class.
std::size_t answersStart(std::span<const uint8_t> answer) {
    std::size_t at = kHeaderSize;
    while (true) {
        if (at >= answer.size())
            throw InvalidDnsAnswerSection("the question's name is cut short");
        const uint8_t length = answer[at];
        if (length == 0)
            break;
        // Steps over the length byte and its label. For example.com the position goes 12, 20, 24,
        // where the 0 byte stands.
        at += 1 + length;
    }
    // The 0 byte, two bytes of type and two of class: from 24 the answers start at 29. The result
    // may lie past the datagram's end; the record reads check that.
    return at + 5;
}

uint16_t randomTransactionId() {
    // Seeded once per thread, so later calls continue the same sequence and threads share no
    // state.
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint16_t>(0, DnsDiagnostics::maxTransactionId)(engine);
}

// Non-blocking, because the notifier handlers call it on the event loop and read until nothing is
// left. If bind fails, the Fd closes the socket as the exception leaves.
io::Fd boundDatagramSocket(int family) {
    io::Fd socket(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        throw std::runtime_error("cannot open a UDP socket: " + io::errnoText(errno));
    const io::SocketAddress any = io::SocketAddress::wildcard(family);
    if (::bind(socket.get(), any.get(), any.length) != 0)
        throw std::runtime_error("cannot bind a UDP socket: " + io::errnoText(errno));
    return socket;
}

}  // namespace

// The clock is kept as a pointer and must outlive this object. The host name and resolver address
// are not checked here; a malformed one shows up only when the direct test runs.
DnsDiagnostics::DnsDiagnostics(std::string hostName, std::string resolverAddress,
                               std::shared_ptr<dns::Resolver> resolver, uint16_t resolverPort,
                               std::chrono::milliseconds answerTimeout,
                               std::chrono::milliseconds lookupTimeout, const Clock& clock)
    : hostName_(std::move(hostName)),
      resolverAddress_(std::move(resolverAddress)),
      resolver_(std::move(resolver)),
      resolverPort_(resolverPort),
      answerTimeout_(answerTimeout),
      lookupTimeout_(lookupTimeout),
      clock_(&clock) {}

QCoro::Task<SystemDnsProbeOutcome> DnsDiagnostics::performSystemDnsTest() const {
    const int64_t startMicros = clock_->monotonicMicros();
    try {
        const std::optional<dns::LookupOutcome> outcome =
            co_await dns::lookupAnyFamilyWithin(resolver_, hostName_, lookupTimeout_, *clock_);
        // An empty outcome and a lookup that ended without addresses are reported alike.
        if (!outcome || outcome->addresses.empty())
            co_return SystemDnsProbeOutcome{};
        // Stamped when the lookup ended on its own thread: a busy UI loop adds nothing.
        const int64_t elapsedMicros = std::max<int64_t>(outcome->finishedMicros - startMicros, 0);
        // Whole milliseconds, rounded down: 1999 microseconds give 1, and a lookup under a
        // millisecond gives 0 while still counting as resolved.
        co_return SystemDnsProbeOutcome{true, elapsedMicros / 1000};
    } catch (...) {
        co_return SystemDnsProbeOutcome{};
    }
}

QCoro::Task<bool> DnsDiagnostics::performAlternativeDnsTest() const {
    const uint16_t transactionId = randomTransactionId();
    std::vector<uint8_t> query;
    io::SocketAddress resolver;
    io::Fd socket;
    // Everything that can be wrong before sending, such as a bad host name, a non-numeric resolver
    // address or a failed bind, ends here as a warning and false.
    try {
        query = createDnsQuery(hostName_, transactionId);
        resolver = io::SocketAddress::fromNumeric(resolverAddress_, resolverPort_);
        socket = boundDatagramSocket(resolver.family());
    } catch (const std::exception& error) {
        logger().warning("The alternative DNS test cannot run", error);
        co_return false;
    }

    // The handlers below capture these locals by reference. They stay valid across the wait
    // because they live in the coroutine's frame, and the notifiers are destroyed before it ends.
    Deadline<bool> answered;
    bool sent = false;
    std::vector<uint8_t> buffer(kMaxDatagram);
    const int fd = socket.get();

    auto writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    QObject::connect(
        writable.get(), &QSocketNotifier::activated, writable.get(), [&, raw = writable.get()] {
            const ssize_t written =
                ::sendto(fd, query.data(), query.size(), 0, resolver.get(), resolver.length);
            if (written > 0) {
                sent = true;
                // A UDP socket is writable nearly all the time, so an enabled notifier would keep
                // firing and send the query again. After EAGAIN or EINTR it stays enabled, which
                // is what retries the send.
                raw->setEnabled(false);
            } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // No route, no interface: no answer can come.
                raw->setEnabled(false);
                answered.settle(false);
            }
        });

    auto readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(
        readable.get(), &QSocketNotifier::activated, readable.get(), [&, raw = readable.get()] {
            // Reads all queued datagrams in one activation, until one decides or the socket has no
            // more to give.
            while (!answered.settled()) {
                io::SocketAddress from;
                from.length = sizeof from.storage;
                const ssize_t length =
                    ::recvfrom(fd, buffer.data(), buffer.size(), 0, from.get(), &from.length);
                // Usually the queue is just empty; the notifier stays enabled and the deadline
                // keeps running.
                if (length < 0)
                    return;
                const std::span<const uint8_t> datagram(buffer.data(),
                                                        static_cast<std::size_t>(length));
                // Anyone may send to the socket's port: only the resolver's reply to this
                // query counts.
                if (!sent || !from.sameEndpoint(resolver) || datagram.size() < 2 ||
                    read16<InvalidDnsHeader>(datagram, 0) != transactionId) {
                    continue;
                }
                raw->setEnabled(false);
                // The first matching reply decides, even when it is invalid: an error response
                // ends the test with false instead of waiting out the time limit.
                answered.settle(isValidDnsAnswer(datagram));
            }
        });

    const std::optional<bool> outcome = co_await answered.wait(answerTimeout_);
    // Later datagrams are not read; the notifiers go before their descriptor.
    readable.reset();
    writable.reset();
    socket.reset();
    // No value means the time limit passed without a decision, which counts as a failed test.
    co_return outcome.value_or(false);
}

std::vector<uint8_t> DnsDiagnostics::createQnameField(std::string_view hostName) {
    // Only one final dot is dropped, so "example.com.." still ends in an empty label and is
    // refused.
    if (hostName.ends_with('.'))
        hostName.remove_suffix(1);
    std::vector<uint8_t> field;
    std::size_t start = 0;
    while (true) {
        // Without a further dot the label runs to the end of the name, which also ends the loop
        // below.
        const std::size_t dot = std::min(hostName.find('.', start), hostName.size());
        const std::string_view label = hostName.substr(start, dot - start);
        if (label.empty() || label.size() > kMaxLabelLength) {
            throw std::invalid_argument("not a host name: \"" + std::string(hostName) + "\"");
        }
        field.push_back(static_cast<uint8_t>(label.size()));
        field.insert(field.end(), label.begin(), label.end());
        if (dot == hostName.size())
            break;
        start = dot + 1;
    }
    field.push_back(0);
    return field;
}

// For example.com the name field takes 13 bytes (7 and its label, 3 and its label, 0), so the
// query is 12 + 13 + 4 = 29 bytes. Exceptions from createQnameField pass through.
std::vector<uint8_t> DnsDiagnostics::createDnsQuery(std::string_view hostName,
                                                    uint16_t transactionId) {
    std::vector<uint8_t> query;
    put16(query, transactionId);
    put16(query, kFlagsStandardQueryRecursionDesired);
    put16(query, 1);  // one question
    put16(query, 0);  // answers
    put16(query, 0);  // authority records
    put16(query, 0);  // additional records
    const std::vector<uint8_t> name = createQnameField(hostName);
    query.insert(query.end(), name.begin(), name.end());
    put16(query, kTypeA);
    put16(query, kClassIn);
    return query;
}

uint16_t DnsDiagnostics::validateDnsAnswerHeaderAndGetAnswersCount(
    std::span<const uint8_t> answer) {
    // Checked first, so the fixed offsets read below are all inside the datagram.
    if (answer.size() < kHeaderSize)
        throw InvalidDnsHeader("the header is cut short");
    const uint16_t flags = read16<InvalidDnsHeader>(answer, 2);
    if ((flags & kFlagResponse) == 0)
        throw InvalidDnsHeader("not a response");
    // The low four bits hold the response code: flags 0x8180 pass, while 0x8183 fail with code 3.
    if ((flags & kRcodeMask) != 0)
        throw InvalidDnsHeader("response code " + std::to_string(flags & kRcodeMask));
    if (read16<InvalidDnsHeader>(answer, 4) == 0)
        throw InvalidDnsHeader("no question");
    const uint16_t answers = read16<InvalidDnsHeader>(answer, 6);
    if (answers == 0)
        throw InvalidDnsHeader("no answer");
    return answers;
}

void DnsDiagnostics::validateAnswersSection(std::span<const uint8_t> answer,
                                            std::size_t answersStart, uint16_t count) {
    using Failure = InvalidDnsAnswerSection;
    for (std::size_t i = 0; i < count; ++i) {
        // Records follow each other without gaps: with answers starting at 29, the second one is
        // at 45.
        const std::size_t at = answersStart + i * kAnswerRecordSize;
        if (read16<Failure>(answer, at) != kNameAtQuestion)
            throw Failure("answer " + std::to_string(i) + " is not for the question's name");
        if (read16<Failure>(answer, at + 2) != kTypeA)
            throw Failure("answer " + std::to_string(i) + " is not an A record");
        if (read16<Failure>(answer, at + 4) != kClassIn)
            throw Failure("answer " + std::to_string(i) + " is not of class IN");
        // The time-to-live (4 bytes) does not matter.
        if (read16<Failure>(answer, at + 10) != kIpv4DataLength)
            throw Failure("answer " + std::to_string(i) + " does not hold 4 bytes");
        // The reads above reach only byte 12 of the record, so this covers the 4 address bytes.
        if (at + kAnswerRecordSize > answer.size())
            throw Failure("answer " + std::to_string(i) + " is cut short");
    }
}

bool DnsDiagnostics::isValidDnsAnswer(std::span<const uint8_t> answer) {
    try {
        const uint16_t count = validateDnsAnswerHeaderAndGetAnswersCount(answer);
        // The header check has to come first: it supplies the count and guarantees the 12 bytes
        // that answersStart skips.
        validateAnswersSection(answer, answersStart(answer), count);
        return true;
    } catch (const InvalidDnsHeader&) {
        return false;
    } catch (const InvalidDnsAnswerSection&) {
        return false;
    }
}

}  // namespace tavri::diagnostic
