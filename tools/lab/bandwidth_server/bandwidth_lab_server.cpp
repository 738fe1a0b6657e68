/*
 * Runs an HTTPS control API and a raw TCP stream acceptor side by side for one booked session at a
 * time. A booking hands out the stream port and a session id. A client then opens streams that
 * name that id, and the start and finish requests move a shared phase that the stream threads read
 * on each pass to decide whether to count or send. A sampler thread lives through the upload phase
 * and turns the byte counters into per-period samples. One mutex guards the session and the
 * records, while phase and counters are atomics; stop() sets a flag under that mutex and joins the
 * threads.
 */
#include "bandwidth_lab_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <deque>
#include <random>
#include <stdexcept>

#include <httplib.h>

#include "http_services/http_server_runner.h"
#include "tavri_common/json.h"
#include "tavri_common/number.h"
#include "tavri_net/socket_io.h"

namespace tavri::lab {
namespace {

using Clock = std::chrono::steady_clock;

// Monotonic time, so phase ages and the hello deadline are not disturbed when the wall clock is
// set.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string formDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at '&' and then at the first '=', decoding name and value only after the split so that an
// encoded separator stays part of its text. "a=1&b" gives a -> "1" and b -> "". With a repeated
// name the last value wins.
std::map<std::string, std::string> parseForm(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        const auto eq = pair.find('=');
        fields[formDecode(pair.substr(0, eq))] =
            eq == std::string_view::npos ? "" : formDecode(pair.substr(eq + 1));
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return fields;
}

// The fallback stands in both for a missing field and for one that does not parse as an integer,
// so a caller cannot tell the two apart.
int64_t fieldOr(const std::map<std::string, std::string>& form, const std::string& key,
                int64_t fallback) {
    auto it = form.find(key);
    if (it == form.end())
        return fallback;
    return number::parseInteger(it->second).value_or(fallback);
}

std::vector<uint8_t> randomBytes(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 generator(std::random_device{}());
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

}  // namespace

// State shared by the HTTP handlers, the acceptor, the sampler and the stream threads. Its threads
// use it through the server object, so they have to be joined before it is destroyed; the server's
// destructor does that through stop().
struct BandwidthLabServer::Impl {
    explicit Impl(const BandwidthLabOptions& options)
        : runner(options.certificate, options.privateKey, options.bindAddress),
          http(runner.server()) {}

    // Declared before `http`, which is a reference into it: members are initialised in declaration
    // order.
    HttpServerRunner runner;
    httplib::Server& http;
    std::thread acceptThread;
    std::thread samplerThread;
    io::Fd listener;

    // Guards the plain members below. It is not recursive, so code that holds it must not call
    // waitStopped(), requests(), hellos(), uploadSamples() or uploadBytesPerStream().
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<std::thread> streamThreads;
    std::vector<LabRequest> requests;
    std::vector<std::string> hellos;
    std::vector<LabUploadSample> samples;

    // The one booked session.
    std::string sessionId;
    // Written by each booking and copied when an upload starts, both under the mutex.
    int64_t periodMs = 500;
    // Atomic so that the stream loops can read it without the lock. Writers still hold the mutex,
    // which keeps the sampler from missing a change between testing its condition and going to
    // sleep.
    std::atomic<LabPhase> phase{LabPhase::idle};
    std::atomic<int64_t> phaseStartUs{0};
    // Streams admitted and not yet ended. It rises after a matching hello and falls when
    // serveStream returns.
    std::atomic<int> streams{0};
    // Upload bytes per admitted stream; a deque keeps each counter in place.
    std::deque<std::atomic<int64_t>> streamBytes;
    // Index in `streamBytes` of the current session's first counter. If an earlier session
    // admitted six streams, this is 6 and indexes 0 to 5 belong to the past.
    std::size_t sessionFirstStream = 0;
    uint64_t nextSession = 1;
};

BandwidthLabServer::BandwidthLabServer(BandwidthLabOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(options_)) {}

BandwidthLabServer::~BandwidthLabServer() {
    stop();
}

std::string BandwidthLabServer::controlUrl() const {
    return impl_->runner.url();
}

// Sleeps for at most `duration` and returns true once the server is stopping, false when the time
// ran out. A phase change notifies the same condition variable, but the predicate looks at
// `stopping` alone, so such a wake-up goes back to sleep.
bool BandwidthLabServer::waitStopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(impl_->mutex);
    return impl_->stopped.wait_for(lock, duration, [this] { return impl_->stopping; });
}

// The stream socket is bound first because the booking reply names its port, the routes are
// registered next, and the HTTP server and the acceptor start last. A failed bind therefore throws
// before a thread exists.
void BandwidthLabServer::start(uint16_t controlPort, uint16_t streamPort) {
    Impl& impl = *impl_;
    const std::string advertised =
        options_.advertisedAddress.empty() ? options_.bindAddress : options_.advertisedAddress;

    // The raw stream acceptor.
    const io::SocketAddress bindTo =
        io::SocketAddress::fromNumeric(options_.bindAddress, streamPort);
    impl.listener = io::Fd(::socket(bindTo.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(impl.listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(impl.listener.get(), bindTo.get(), bindTo.length) != 0 ||
        ::listen(impl.listener.get(), 128) != 0) {
        throw std::runtime_error("Bandwidth lab server: stream port: " + io::errnoText(errno));
    }
    // Port 0 lets the kernel choose, so the real port is read back from the bound socket.
    streamPort_ = io::localAddress(impl.listener.get()).port();

    // Handlers call this before `misbehave`, so requests that end in 401, 500 or 503 are in
    // requests() too.
    const auto record = [this](const httplib::Request& request) {
        std::lock_guard lock(impl_->mutex);
        impl_->requests.push_back(
            LabRequest{request.path, request.get_header_value("Authorization"),
                       request.get_header_value("Content-Type"), request.body});
    };
    // Common misbehaviour and checks; true when the request was dealt with.
    const auto misbehave = [this](const httplib::Request& request, httplib::Response& response) {
        if (!options_.expectedToken.empty() &&
            request.get_header_value("Authorization") != "Bearer " + options_.expectedToken) {
            response.status = 401;
            response.set_content("unauthorized", "text/plain");
            return true;
        }
        // An empty option matches nothing, since the routes served here all begin with a slash.
        // The wait ends early when the server stops, which lets the handler's thread finish.
        if (request.path == options_.silentOn) {
            waitStopped(std::chrono::hours(1));
            response.status = 503;
            return true;
        }
        // When the delay passes without a stop, the request goes on to the checks below and then
        // to its normal answer. With the same path in `slowOn` and `failOn`, the client gets a
        // late 500.
        if (request.path == options_.slowOn && waitStopped(options_.slowBy)) {
            response.status = 503;
            return true;
        }
        if (request.path == options_.failOn) {
            response.status = 500;
            response.set_content("{\"error\":\"failing on request\"}", "application/json");
            return true;
        }
        return false;
    };

    impl.http.Post("/session/request", [=, this](const httplib::Request& request,
                                                 httplib::Response& response) {
        record(request);
        if (misbehave(request, response))
            return;
        const auto form = parseForm(request.body);
        // Kept by the modes below except `refuse`, which overwrites it with 403.
        response.status = options_.bookingStatus;
        Json reply = Json::object();
        // A configured grant wins over the number asked for, and the number asked for wins over
        // the default. Asking for 4 streams with no grant set books 4; asking for none books 6.
        int64_t streams = options_.grantedStreams.value_or(fieldOr(form, "concurrentStreams", 6));
        int64_t seconds = options_.grantedSeconds.value_or(fieldOr(form, "measureSeconds", 11));
        int64_t period =
            options_.grantedPeriodMs.value_or(fieldOr(form, "samplePeriodMiliSeconds", 500));
        {
            // The booking takes effect here whatever the reply mode is, because the switch further
            // down shapes only the answer. Even a refused booking replaces the session and empties
            // the samples.
            std::lock_guard lock(impl_->mutex);
            impl_->sessionId =
                options_.sessionId.empty()
                    ? "lab-session-" +
                          number::integerText(static_cast<int64_t>(impl_->nextSession++))
                    : options_.sessionId;
            impl_->periodMs = period;
            impl_->samples.clear();
            // Old streams may still count into theirs: the counters stay.
            impl_->sessionFirstStream = impl_->streamBytes.size();
            // Nobody is notified here. A sampler left over from an upload sees the new phase when
            // its current period runs out, and ends without recording it.
            impl_->phase = LabPhase::idle;
            reply["measurementPeerAddr"] = advertised;
            reply["measurementPeerPort"] = number::integerText(streamPort_);
            reply["concurrentStreamsAllowed"] = number::integerText(streams);
            reply["measureSeconds"] = number::integerText(seconds);
            reply["samplePeriodMiliSeconds"] = number::integerText(period);
            reply["sessionId"] = impl_->sessionId;
        }
        switch (options_.booking) {
            case BookingReply::normal:
                break;
            case BookingReply::refuse:
                response.status = 403;
                response.set_content("Booking refused: no capacity for this agent", "text/plain");
                return;
            case BookingReply::numbersNotStrings:
                // Only the port and the stream count become JSON numbers; seconds and period stay
                // texts.
                reply["measurementPeerPort"] = streamPort_;
                reply["concurrentStreamsAllowed"] = streams;
                break;
            case BookingReply::hugeBody:
                response.set_content(std::string(2 << 20, 'x'), "text/plain");
                return;
            case BookingReply::noAddress:
                reply.erase("measurementPeerAddr");
                break;
            case BookingReply::noPort:
                reply.erase("measurementPeerPort");
                break;
            case BookingReply::noSessionId:
                reply.erase("sessionId");
                break;
            case BookingReply::raw:
                response.set_content(options_.rawBookingReply, "application/json");
                return;
        }
        response.set_content(writeJson(reply), "application/json");
    });

    // Registers one route per phase change. All four share the same steps, and only the change to
    // `upload` starts a sampler.
    const auto phaseRequest = [=, this](const std::string& path, LabPhase phase) {
        impl_->http.Post(
            path, [=, this](const httplib::Request& request, httplib::Response& response) {
                record(request);
                if (misbehave(request, response))
                    return;
                {
                    std::lock_guard lock(impl_->mutex);
                    // Stored before the phase: a stream that sees the new phase then also sees its
                    // start, and does not measure the phase's age from the previous one.
                    impl_->phaseStartUs = nowMicros();
                    impl_->phase = phase;
                }
                // Wakes the upload's sampler, which ends with its phase.
                impl_->stopped.notify_all();
                // Joined without holding the mutex, which the sampler needs in order to finish. As
                // this precedes the reply, the samples are final by the time the client has its
                // answer to finish-upload.
                if (impl_->samplerThread.joinable())
                    impl_->samplerThread.join();
                if (phase == LabPhase::upload) {
                    int64_t period = 0;
                    {
                        // Copied out and passed by value, so a later booking does not change the
                        // period of a running sampler.
                        std::lock_guard lock(impl_->mutex);
                        period = impl_->periodMs;
                    }
                    impl_->samplerThread = std::thread([this, period] { sampleUpload(period); });
                }
                response.set_content("{}", "application/json");
            });
    };
    phaseRequest("/session/start-upload", LabPhase::upload);
    phaseRequest("/session/finish-upload", LabPhase::uploaded);
    phaseRequest("/session/start-download", LabPhase::download);
    phaseRequest("/session/finish-download", LabPhase::downloaded);

    impl.http.Post("/session/get-upload-samples", [=, this](const httplib::Request& request,
                                                            httplib::Response& response) {
        record(request);
        if (misbehave(request, response))
            return;
        if (options_.uploadSamplesReply) {
            response.set_content(*options_.uploadSamplesReply, "application/json");
            return;
        }
        // Each entry is an object whose "value" lists sequence, bits, streams, interval and
        // direction, the numbers as texts: {"value":["1","4000000","6","500","upload"]}. The bits
        // per stream are not part of the reply.
        Json list = Json::array();
        for (const LabUploadSample& sample : uploadSamples()) {
            list.push_back(Json{
                {"value",
                 Json::array({number::integerText(sample.sequence),
                              number::integerText(sample.bits), number::integerText(sample.streams),
                              number::integerText(sample.intervalMs), "upload"})}});
        }
        response.set_content(writeJson(list), "application/json");
    });

    // A silent request would otherwise hold the client's connection open for
    // cpp-httplib's own read time-out only.
    impl.http.set_read_timeout(30, 0);
    impl.http.set_write_timeout(30, 0);
    impl.runner.start(controlPort);
    controlPort_ = impl.runner.port();
    // Started last, so a control port that cannot be opened throws with no thread left to join.
    // Clients that connect earlier wait in the listen backlog.
    impl.acceptThread = std::thread([this] { acceptLoop(); });
}

// Safe to repeat: a later call finds the flag set and returns at once, as the destructor's call
// does after an explicit stop.
void BandwidthLabServer::stop() {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping)
            return;
        impl.stopping = true;
    }
    // Comes before the runner is stopped, because a handler held in waitStopped() could otherwise
    // sleep on for up to an hour.
    impl.stopped.notify_all();
    impl.runner.stop();
    // The acceptor ends before the stream threads are collected, so none can be added after the
    // vector has been taken.
    if (impl.acceptThread.joinable())
        impl.acceptThread.join();
    if (impl.samplerThread.joinable())
        impl.samplerThread.join();
    // The threads are moved out under the lock but joined without it. Each stream thread locks the
    // mutex to check for the stop, so joining while holding it would deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl.mutex);
        threads = std::move(impl.streamThreads);
    }
    for (auto& thread : threads)
        thread.join();
}

std::vector<LabRequest> BandwidthLabServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<std::string> BandwidthLabServer::hellos() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->hellos;
}

std::vector<LabUploadSample> BandwidthLabServer::uploadSamples() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->samples;
}

std::vector<int64_t> BandwidthLabServer::uploadBytesPerStream() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<int64_t> bytes;
    // Skips the counters of earlier sessions: with ten counters and a first index of 6, the result
    // has four entries.
    for (std::size_t i = impl_->sessionFirstStream; i < impl_->streamBytes.size(); ++i)
        bytes.push_back(impl_->streamBytes[i].load());
    return bytes;
}

void BandwidthLabServer::acceptLoop() {
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->stopping)
                return;
        }
        pollfd fd{impl_->listener.get(), POLLIN, 0};
        // The short time-out bounds how long a stop goes unnoticed to about 50 ms.
        if (::poll(&fd, 1, 50) <= 0)
            continue;
        const int client = ::accept4(impl_->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The lock covers the vector, not the stream. A finished thread stays listed until stop()
        // joins it.
        std::lock_guard lock(impl_->mutex);
        impl_->streamThreads.emplace_back([this, client] { serveStream(client); });
    }
}

// Takes differences of running counters, so the values at the start serve as baseline and nothing
// has to be reset between uploads. Runs on its own thread until the phase leaves `upload` or the
// server stops.
void BandwidthLabServer::sampleUpload(int64_t periodMs) {
    // Raised to at least 1 ms, since a granted period of zero or less would make the loop spin.
    const auto period = std::chrono::milliseconds(std::max<int64_t>(periodMs, 1));
    auto last = Clock::now();
    int64_t lastBytes = uploadBytes_.load();
    std::vector<int64_t> lastPerStream = uploadBytesPerStream();
    for (int64_t sequence = 1;; ++sequence) {
        // Counted from the actual end of the previous period. If a 500 ms period ends at 503 ms,
        // that sample says 503 and the next is due at 1003.
        const auto next = last + period;
        {
            std::unique_lock lock(impl_->mutex);
            // A period cut short by the end of the upload is not recorded.
            const auto over = [this] {
                return impl_->stopping || impl_->phase != LabPhase::upload;
            };
            if (impl_->stopped.wait_until(lock, next, over))
                return;
        }
        const auto now = Clock::now();
        // This total takes in all streams that deliver during the phase, including those of an
        // earlier session, whereas the list per stream covers the current session. The two are
        // also read at different moments, so their sums need not agree.
        const int64_t bytes = uploadBytes_.load();
        const std::vector<int64_t> perStream = uploadBytesPerStream();
        std::vector<int64_t> bitsPerStream;
        // Counters are appended in admission order, so an index means the same stream in both
        // lists. A stream admitted since the last sample has no earlier value and counts from
        // zero. Going from 1000 to 251000 bytes gives 2000000 bits.
        for (std::size_t i = 0; i < perStream.size(); ++i)
            bitsPerStream.push_back(
                (perStream[i] - (i < lastPerStream.size() ? lastPerStream[i] : 0)) * 8);
        const auto interval =
            std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        std::lock_guard lock(impl_->mutex);
        // The interval is the measured one, rounded to whole milliseconds: 500600 microseconds
        // become 501.
        impl_->samples.push_back(LabUploadSample{
            sequence, (bytes - lastBytes) * 8, impl_->streams.load(),
            std::llround(static_cast<double>(interval) / 1000.0), std::move(bitsPerStream)});
        last = now;
        lastBytes = bytes;
        lastPerStream = perStream;
    }
}

// Reads the hello, admits the stream if it names the booked session, then counts or sends
// according to the phase. The socket is handed to `fd` at once, so the early returns need no close
// of their own.
void BandwidthLabServer::serveStream(int rawFd) {
    io::Fd fd(rawFd);
    const auto stopping = [this] {
        std::lock_guard lock(impl_->mutex);
        return impl_->stopping;
    };
    // The hello: version, id length, id.
    std::vector<uint8_t> hello;
    // Five seconds for the whole hello, however many pieces it arrives in.
    const int64_t helloDeadline = nowMicros() + 5'000'000;
    // Four bytes of version, which are not examined, and four of id length. The total grows once
    // the length is known.
    std::size_t wanted = 8;
    while (hello.size() < wanted) {
        if (stopping() || nowMicros() > helloDeadline)
            return;
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        uint8_t chunk[512];
        // Asks for no more than the hello still lacks. The size therefore stops at exactly 8
        // before the id is read, and bytes sent after the hello stay in the socket for the main
        // loop.
        const ssize_t n = ::recv(fd.get(), chunk, std::min(sizeof chunk, wanted - hello.size()), 0);
        if (n <= 0)
            return;
        hello.insert(hello.end(), chunk, chunk + n);
        if (hello.size() == 8) {
            // The length is big-endian. For "lab-session-1" the bytes are 0, 0, 0, 13, so `wanted`
            // becomes 21.
            const uint32_t length = (uint32_t{hello[4]} << 24) | (uint32_t{hello[5]} << 16) |
                                    (uint32_t{hello[6]} << 8) | uint32_t{hello[7]};
            if (length > 4096)
                return;
            wanted = 8 + length;
        }
    }
    const std::string id(hello.begin() + 8, hello.end());
    std::atomic<int64_t>* streamBytes = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        // Recorded before the comparison, so hellos() also shows ids that were turned away.
        impl_->hellos.push_back(id);
        if (id != impl_->sessionId)
            return;
        // Added under the same lock as the comparison, so no booking can slip in between and put
        // the counter in the wrong session. The pointer stays valid because appending to a deque
        // does not move its elements.
        streamBytes = &impl_->streamBytes.emplace_back(0);
    }
    ++impl_->streams;
    // Lowers the count on each way out of the function from here on.
    struct Leave {
        std::atomic<int>& streams;
        ~Leave() { --streams; }
    } leave{impl_->streams};

    if (options_.silentStreams) {
        while (!waitStopped(std::chrono::milliseconds(50))) {
        }
        return;
    }
    // Built once by the first stream to get here and then only read, so the stream threads share
    // it without a lock.
    static const std::vector<uint8_t> payload = randomBytes(256 * 1024);
    std::vector<uint8_t> scratch(256 * 1024);
    std::size_t offset = 0;
    bool sentDuringUpload = false;
    while (!stopping()) {
        const LabPhase phase = impl_->phase;
        // An unset option equals no phase. The limit is in milliseconds and the age in
        // microseconds: 300 becomes 300000.
        if (options_.closeStreamsIn == phase &&
            nowMicros() - impl_->phaseStartUs >= options_.closeStreamsAfter.count() * 1000) {
            return;
        }
        // Sent without blocking and at most once per stream. If the socket takes nothing, the next
        // pass tries again.
        if (options_.sendDuringUpload && phase == LabPhase::upload && !sentDuringUpload) {
            sentDuringUpload =
                ::send(fd.get(), payload.data(), 4096, MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
        }
        const bool sending = phase == LabPhase::download;
        // Input is watched in all phases, so that a client closing its end is noticed even when no
        // data is expected.
        pollfd p{fd.get(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        // While sending, the stream is also topped up every millisecond: the
        // kernel reports room only once a third of the send buffer is free,
        // and on a long fast path most of it is in flight, so waiting for
        // that report alone would leave the stream idle and measure the lab.
        const int ready = ::poll(&p, 1, sending ? 1 : 20);
        if (ready < 0 || (ready == 0 && !sending))
            continue;
        // The time-out while sending is treated as room to write; the non-blocking send finds out
        // whether there is any, and EAGAIN merely leads to another pass.
        if (ready == 0)
            p.revents = POLLOUT;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ++closedByClient_;
                return;
            }
            // The phase is read afresh after the wait. Bytes that arrive outside the upload are
            // drained but not counted.
            if (n > 0 && impl_->phase == LabPhase::upload) {
                uploadBytes_ += n;
                *streamBytes += n;
            }
        }
        if ((p.revents & POLLOUT) && impl_->phase == LabPhase::download) {
            const ssize_t n = ::send(fd.get(), payload.data() + offset, payload.size() - offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                downloadBytes_ += n;
                // A partial send continues where it stopped, and the end of the payload wraps to
                // its start: 200000 + 62144 reaches 262144 and gives 0.
                offset = (offset + static_cast<std::size_t>(n)) % payload.size();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ++closedByClient_;
                return;
            }
        }
    }
}

}  // namespace tavri::lab
