/*
 * Carries a request from its caller to a transport and brings the answer back as a response or an
 * exception. A client first completes the request from its options and runs the interceptors over
 * it, then starts the transport, which reports one outcome through a callback. The outcome is
 * awaited in a coroutine or waited for on a worker thread, and both ways end in the same function,
 * which logs it and decides between returning and throwing. An adapter can sit in front of the
 * transport to add a cancel token and measure the duration. Cancel tokens are shared between
 * threads, with one process-wide timer thread for delayed cancels. A client's options,
 * interceptors and transport have no lock, so they must be set up before other threads use it.
 */
#include "tavri_common/http_client.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <coroutine>
#include <map>
#include <thread>

#include "tavri_common/ascii_case.h"
#include "tavri_common/async/deadline.h"
#include "tavri_common/environment_conf.h"
#include "tavri_common/logging.h"
#include "tavri_common/shutdown.h"

namespace tavri {

namespace {

// Strips spaces only, not tabs or line ends. A text that is empty or all spaces gives an empty
// string; for " ab " begin is 1 and end is 2, so two characters are kept.
std::string trimBlanks(std::string_view text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

std::string decimal(int64_t value) {
    // The longest int64_t, the lowest one, takes 20 characters with its sign, so to_chars cannot
    // run out of room and ec needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

Logger& log() {
    return Logger::get("HttpClient");
}

// One thread for every delayed cancel of the process; it sleeps until the
// earliest one is due. Never destroyed (see CurlEngine); the shutdown stops it,
// after which delayed cancels are dropped.
class CancelTimers {
  public:
    static CancelTimers& instance() {
        // The initializer runs once even when several threads come first together, so there is one
        // thread and one shutdown registration.
        static CancelTimers* const timers = [] {
            auto* made = new CancelTimers;
            stopAtShutdown("HTTP cancel timers", ShutdownLayer::common,
                           std::chrono::milliseconds(500),
                           [made](std::chrono::milliseconds limit) { return made->stop(limit); });
            return made;
        }();
        return *timers;
    }

    void schedule(std::chrono::steady_clock::time_point due, std::weak_ptr<CancelToken> token,
                  std::string reason) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            // Entries due at the same moment are all kept, as the map allows equal keys.
            pending_.emplace(due, Entry{std::move(token), std::move(reason)});
        }
        // Wakes the thread even when this entry is not the earliest: run() looks at the front of
        // the map again after each wake-up and goes back to sleep if nothing is due.
        wake_.notify_one();
    }

    // The flag is set under the mutex, so run() either sees it before it sleeps or is already
    // waiting and gets the notification. A cancel under way is not interrupted; the join waits for
    // it up to the limit.
    bool stop(std::chrono::milliseconds limit) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.clear();
        }
        wake_.notify_one();
        return thread_.joinWithin(limit);
    }

  private:
    struct Entry {
        // Weak, so that a pending timer does not keep a finished request's token alive.
        std::weak_ptr<CancelToken> token;
        std::string reason;
    };

    CancelTimers() : thread_([this] { run(); }) {}

    void run() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // A copy, because the wait below releases the mutex and stop() may clear the map in
            // the meantime.
            auto due = pending_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                // Returns when the time has come, but also early for a new entry, a stop or a
                // spurious wake-up; the loop therefore checks everything afresh.
                wake_.wait_until(lock, due);
                continue;
            }
            Entry entry = std::move(pending_.begin()->second);
            pending_.erase(pending_.begin());
            // The cancel runs callbacks of other code, which may themselves call cancelAfter() and
            // so need this mutex; holding it here would deadlock. The entry has left the map
            // first, so it fires once.
            lock.unlock();
            if (auto token = entry.token.lock())
                token->cancel(std::move(entry.reason));
            lock.lock();
        }
    }

    // Guards pending_ and stopping_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, Entry> pending_;
    bool stopping_ = false;
    ServiceThread thread_;  // last: it starts after the members above exist
};

std::mutex& testCaMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold testCaMutex() for as long as they use the reference.
std::optional<std::filesystem::path>& testCaFile() {
    static std::optional<std::filesystem::path> file;
    return file;
}

// The common end of fetch() and fetchBlocking(). An error takes precedence over a response, and an
// outcome with neither is reported as unknown. URLs go into the log and the messages only through
// redactedUrl().
HttpResponse finishOutcome(const HttpRequest& request, HttpOutcome outcome) {
    if (outcome.error) {
        log().fine(request.method + " " + redactedUrl(request.url) + " failed", outcome.error);
        std::rethrow_exception(outcome.error);
    }
    if (!outcome.response) {
        throw HttpError(HttpErrorKind::unknown,
                        request.method + " " + redactedUrl(request.url) + ": no response");
    }
    HttpResponse& response = *outcome.response;
    std::string line =
        request.method + " " + redactedUrl(request.url) + " -> " + decimal(response.status);
    if (auto duration = response.requestDuration())
        line += " in " + decimal(*duration) + " ms";
    log().fine(line);
    if (!acceptsStatus(request, response.status)) {
        // Built before the response is moved into the error, which carries it so that the caller
        // can still read the status, headers and body.
        std::string message = request.method + " " + redactedUrl(request.url) +
                              ": unexpected status " + decimal(response.status);
        throw HttpError(HttpErrorKind::badResponse, message,
                        std::make_shared<HttpResponse>(std::move(response)));
    }
    // The move is needed: response is a reference into the outcome, and returning it plainly would
    // copy the body.
    return std::move(response);
}

// fetchBlocking's wait when the caller brings none.
class SleepingWait final : public HttpBlockingWait {
  public:
    void wake() override {
        {
            std::lock_guard lock(mutex_);
            // The flag remembers a wake that comes before wait() is entered; wait() then returns
            // at once and clears it for the next round.
            woken_ = true;
        }
        condition_.notify_one();
    }
    void wait() override {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return woken_; });
        woken_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool woken_ = false;
};

// The transport's outcome, on the thread that awaited it. The wait has no limit of its own: the
// request's cancel token bounds it, and the transport answers a cancel with an outcome.
QCoro::Task<HttpResponse> awaitTransport(std::shared_ptr<HttpTransport> transport,
                                         HttpRequest request) {
    // The handlers below hold copies of this object, so they can be called from the transport's
    // threads even after the coroutine is gone.
    const Deadline<HttpOutcome> done;
    // The transport gets its own copy, as the original is still needed for the status check and
    // the messages once the outcome is in.
    HttpRequest started = request;
    if (started.onReceiveProgress) {
        // Progress is for the awaiting thread too, typically a progress bar, and all of it
        // comes before the outcome.
        started.onReceiveProgress = [done, progress = started.onReceiveProgress](int64_t received,
                                                                                 int64_t total) {
            done.post([progress, received, total] { progress(received, total); });
        };
    }
    HttpTransportHandler handler;
    handler.onDone = [done](HttpOutcome outcome) { done.settle(std::move(outcome)); };
    try {
        transport->start(std::move(started), std::move(handler));
    } catch (...) {
        // A start that throws becomes an outcome too, so the failure is logged and thrown at the
        // same place as one that comes later.
        done.settle(HttpOutcome{std::nullopt, std::current_exception()});
    }
    // A coroutine destroyed while it waits gets nothing more: what the transport still hands
    // over is dropped.
    std::optional<HttpOutcome> outcome = co_await done.wait();
    co_return finishOutcome(request, std::move(*outcome));
}

}  // namespace

// ---- headers ----

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> entries)
    : entries_(entries) {}

void HttpHeaders::add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
    // The old entries go first, while name still has its text; the new one is added at the end, so
    // a replaced header loses its old position.
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(entries_,
                  [name](const auto& entry) { return equalsIgnoringCase(entry.first, name); });
}

bool HttpHeaders::has(std::string_view name) const {
    return get(name).has_value();
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (equalsIgnoringCase(key, name))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : entries_) {
        if (equalsIgnoringCase(key, name))
            out.push_back(value);
    }
    return out;
}

// ---- cancel tokens ----

std::shared_ptr<CancelToken> CancelToken::create() {
    return std::make_shared<CancelToken>();
}

void CancelToken::cancel(std::string reason) {
    std::vector<std::pair<CallbackId, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        cancelled_ = true;
        reason_ = std::move(reason);
        // The callbacks are taken out under the lock and run after it is released, so one of them
        // may call isCancelled(), reason() or removeCallback() on this token without deadlock.
        callbacks.swap(callbacks_);
    }
    for (auto& [id, callback] : callbacks)
        callback();
}

bool CancelToken::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::string CancelToken::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

// The check and the registration share one lock, so a callback is either in the list that cancel()
// takes or called here, and none is lost between the two. In the second case it runs on the
// registering thread.
CancelToken::CallbackId CancelToken::onCancel(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            CallbackId id = nextId_++;
            callbacks_.emplace_back(id, std::move(callback));
            return id;
        }
    }
    callback();
    // Ids start at 1, so removeCallback(0) does nothing.
    return 0;
}

// Once cancel() has taken the list there is nothing left to remove: a callback may still run after
// this returns, and what it uses must live long enough for that.
void CancelToken::removeCallback(CallbackId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

// The token must be owned by a shared_ptr, as create() gives it; otherwise the weak pointer is
// empty and the timer has nothing to cancel.
void CancelToken::cancelAfter(std::chrono::milliseconds delay, std::string reason) {
    CancelTimers::instance().schedule(std::chrono::steady_clock::now() + delay, weak_from_this(),
                                      std::move(reason));
}

// ---- errors, requests, responses ----

std::string_view httpErrorKindName(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::connectTimeout:
            return "connectTimeout";
        case HttpErrorKind::sendTimeout:
            return "sendTimeout";
        case HttpErrorKind::receiveTimeout:
            return "receiveTimeout";
        case HttpErrorKind::badCertificate:
            return "badCertificate";
        case HttpErrorKind::badResponse:
            return "badResponse";
        case HttpErrorKind::cancelled:
            return "cancelled";
        case HttpErrorKind::connectionError:
            return "connectionError";
        case HttpErrorKind::bodyTooLarge:
            return "bodyTooLarge";
        case HttpErrorKind::unknown:
            return "unknown";
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // about a new kind that has no name here.
    return "unknown";
}

HttpError::HttpError(HttpErrorKind kind, const std::string& message,
                     std::shared_ptr<const HttpResponse> response)
    : std::runtime_error(message), kind_(kind), response_(std::move(response)) {}

bool acceptsStatus(const HttpRequest& request, int status) {
    // The request's own rule replaces the default one entirely. By default 299 is accepted and 300
    // is not.
    if (request.validateStatus)
        return request.validateStatus(status);
    return status >= 200 && status < 300;
}

std::optional<int64_t> HttpResponse::requestDuration() const {
    auto it = extra.find("requestDuration");
    if (it == extra.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

// Takes "u:p@host/a?q#f" to "host/a": the query and fragment are cut first, then everything up to
// the "@". A scheme, when there is one, is put back in front.
std::string redactedUrl(std::string_view url) {
    std::string_view rest = url;
    std::string out;
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        out = std::string(rest.substr(0, scheme + 3));
        rest.remove_prefix(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    size_t authorityEnd = rest.find('/');
    std::string_view authority = rest.substr(0, authorityEnd);
    // Searched only before the first slash, so an "@" in the path stays; the last one counts, so
    // user info that holds an "@" itself is removed whole.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    out += rest;
    return out;
}

// ---- stages ----

void UserAgentInterceptor::onRequest(HttpRequest& request) {
    std::string current = request.headers.get("user-agent").value_or("");
    // With "A" on the request and "B" from the environment this sends "A B"; with none on the
    // request the trim removes the leading space. Repeated user-agent headers end up as one, made
    // from the first.
    request.headers.set("user-agent", trimBlanks(current + " " + EnvironmentConf::userAgent()));
}

ClientAdapter::ClientAdapter(std::shared_ptr<HttpTransport> inner, const Clock& clock)
    : inner_(inner ? std::move(inner) : defaultHttpTransport()), clock_(&clock) {}

void ClientAdapter::start(HttpRequest request, HttpTransportHandler handler) {
    if (!request.cancelToken) {
        auto token = CancelToken::create();
        // The delay counts from here and covers the whole request, body included, not only the
        // wait for the headers.
        token->cancelAfter(cancelDelay,
                           "request cancelled after 2 s without a cancel token of its own");
        request.cancelToken = std::move(token);
    }
    // The handlers capture the clock and not this adapter, which may be gone when the transport
    // answers; the clock itself must outlive the request.
    const Clock* clock = clock_;
    const int64_t startMs = clock->monotonicMillis();
    // Shared by both handlers, which may run on different threads; -1 means that no headers have
    // been reported. After a redirect the later time overwrites the earlier one.
    auto headersAtMs = std::make_shared<std::atomic<int64_t>>(-1);

    HttpTransportHandler wrapped;
    wrapped.onHeaders = [clock, headersAtMs, onHeaders = handler.onHeaders] {
        headersAtMs->store(clock->monotonicMillis());
        if (onHeaders)
            onHeaders();
    };
    wrapped.onDone = [clock, startMs, headersAtMs,
                      onDone = std::move(handler.onDone)](HttpOutcome outcome) {
        if (outcome.response) {
            int64_t endMs = headersAtMs->load();
            if (endMs < 0)
                endMs = clock->monotonicMillis();
            // With a start at 1000, headers at 1120 and the end at 1500 the duration is 120 ms, so
            // reading the body does not count. If the transport never reported headers it is 500
            // ms.
            int64_t duration = endMs - startMs;
            HttpResponse& response = *outcome.response;
            if (!response.headers.has("requestDuration"))
                response.headers.add("requestDuration", decimal(duration));
            // Replaces whatever extra held. A requestDuration header sent by the server is kept
            // above, but requestDuration() reads the measured value from here.
            response.extra = Json::object({{"requestDuration", duration}});
        }
        onDone(std::move(outcome));
    };
    inner_->start(std::move(request), std::move(wrapped));
}

// ---- client ----

HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<HttpTransport> transport)
    : options_(std::move(options)),
      transport_(transport ? std::move(transport) : defaultHttpTransport()) {}

void HttpClient::addInterceptor(std::shared_ptr<HttpInterceptor> interceptor) {
    interceptors_.push_back(std::move(interceptor));
}

// Requests already started keep the old transport. Pass a real one: unlike the constructor, this
// puts no default in place of null.
void HttpClient::setTransport(std::shared_ptr<HttpTransport> transport) {
    transport_ = std::move(transport);
}

HttpRequest HttpClient::prepare(HttpRequest request) const {
    if (!options_.baseUrl.empty() && request.url.find("://") == std::string::npos) {
        // Plain joining, with no slash added or removed: "/tiles" follows a base that ends in
        // "/api" as "/api/tiles".
        request.url = options_.baseUrl + request.url;
    }
    for (const auto& [name, value] : options_.headers.entries()) {
        if (!request.headers.has(name))
            request.headers.add(name, value);
    }
    if (!request.connectTimeout)
        request.connectTimeout = options_.connectTimeout;
    if (!request.sendTimeout)
        request.sendTimeout = options_.sendTimeout;
    if (!request.receiveTimeout)
        request.receiveTimeout = options_.receiveTimeout;
    // The request's own file comes first, then the client's, then the test setting, which is
    // looked up for each request.
    if (!request.extraCaFile)
        request.extraCaFile = options_.extraCaFile ? options_.extraCaFile : testExtraCaFile();
    // Run last and in the order they were added, so each sees the completed request and has the
    // final word over the options.
    for (const auto& interceptor : interceptors_)
        interceptor->onRequest(request);
    return request;
}

// Not a coroutine itself: prepare() runs during the call, so an exception from an interceptor
// leaves fetch() directly and not the task.
QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request) const {
    // Everything the task needs is copied now, so the client may go away.
    return awaitTransport(transport_, prepare(std::move(request)));
}

HttpResponse HttpClient::fetchBlocking(HttpRequest request, HttpBlockingWait* wait) const {
    HttpRequest prepared = prepare(std::move(request));
    SleepingWait sleeping;
    // Shared with the handler, because the transport may still deliver an outcome after this
    // function has been left by an exception.
    struct Pending {
        std::mutex mutex;
        std::optional<HttpOutcome> outcome;
        // Cleared when the fetching thread leaves without an outcome.
        HttpBlockingWait* wait = nullptr;
    };
    auto pending = std::make_shared<Pending>();
    pending->wait = wait ? wait : &sleeping;
    HttpTransportHandler handler;
    handler.onDone = [pending](HttpOutcome outcome) {
        std::lock_guard lock(pending->mutex);
        pending->outcome = std::move(outcome);
        // Under the lock: once the fetching thread sees the outcome it leaves,
        // and its wait goes away with it.
        if (pending->wait)
            pending->wait->wake();
    };
    try {
        // Passed as a copy: prepared is used again for the status check and for its cancel token.
        transport_->start(prepared, std::move(handler));
    } catch (...) {
        std::lock_guard lock(pending->mutex);
        // The transport may have kept the handler even though it threw; without this a late
        // outcome would wake an object that no longer exists.
        pending->wait = nullptr;
        throw;
    }
    // Bounded by the request's own time-outs and cancel token.
    for (;;) {
        {
            // Looked at before the first wait, since the outcome may be in before start() returns,
            // and again after each wait, which may return early.
            std::lock_guard lock(pending->mutex);
            if (pending->outcome)
                return finishOutcome(prepared, std::move(*pending->outcome));
        }
        try {
            // Called without the mutex, which the handler needs to deliver the outcome. Reading
            // the pointer unlocked is fine, as only this thread changes it.
            pending->wait->wait();
        } catch (...) {
            {
                // Taking the mutex lets a wake in progress finish before the wait goes away. It is
                // released again before the cancel below, whose callbacks run on this thread and
                // could deliver the outcome at once, needing the same mutex.
                std::lock_guard lock(pending->mutex);
                pending->wait = nullptr;
            }
            // Nobody takes the outcome any more: the request must not go on.
            if (prepared.cancelToken)
                prepared.cancelToken->cancel("the waiting thread left");
            throw;
        }
    }
}

QCoro::Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers) const {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return fetch(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::head(std::string url, HttpHeaders headers) const {
    HttpRequest request;
    request.method = "HEAD";
    request.url = std::move(url);
    request.headers = std::move(headers);
    return fetch(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(std::string url, std::string body,
                                           std::string contentType, HttpHeaders headers) const {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    // The argument wins over any content-type among the given headers.
    request.headers.set("content-type", std::move(contentType));
    request.body = std::move(body);
    return fetch(std::move(request));
}

// Behind a ClientAdapter a null cancelToken is replaced by the one that fires after 2 s, which
// bounds the whole transfer; a download that may take longer must bring its own.
QCoro::Task<HttpResponse> HttpClient::download(std::string url, std::filesystem::path path,
                                               HttpProgress progress,
                                               std::shared_ptr<CancelToken> cancelToken) const {
    HttpRequest request;
    request.url = std::move(url);
    request.downloadPath = std::move(path);
    request.onReceiveProgress = std::move(progress);
    request.cancelToken = std::move(cancelToken);
    return fetch(std::move(request));
}

// A null transport is resolved by ClientAdapter, not by HttpClient, which here always receives the
// adapter. For a request without its own cancel token, the adapter's 2 s normally run out before
// either time-out set here.
HttpClient configureHttpClient(std::shared_ptr<HttpTransport> transport) {
    HttpClientOptions options;
    options.connectTimeout = std::chrono::seconds(5);
    options.receiveTimeout = std::chrono::seconds(3);
    HttpClient client(std::move(options), std::make_shared<ClientAdapter>(std::move(transport)));
    client.addInterceptor(std::make_shared<UserAgentInterceptor>());
    return client;
}

void setTestExtraCaFile(std::optional<std::filesystem::path> caFile) {
    std::lock_guard lock(testCaMutex());
    testCaFile() = std::move(caFile);
}

// Returns a copy made while the lock is held, so a later change does not touch what the caller
// got.
std::optional<std::filesystem::path> testExtraCaFile() {
    std::lock_guard lock(testCaMutex());
    return testCaFile();
}

}  // namespace tavri
