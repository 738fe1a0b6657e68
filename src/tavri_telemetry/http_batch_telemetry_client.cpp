/*
 * Queues telemetry items in memory and posts them as JSON batches to one endpoint. The recording
 * methods build their fields and pass them to enqueue; a timer calls sendNext, which sends one
 * batch at a time and gives a failed one a second attempt before newer items. The mutex guards the
 * queue, the drop count, the user id and the open timed events, while the sending state is used
 * without it. At the end lastBatch stops the timer and sends what is left within a time limit.
 */
#include "tavri_telemetry/http_batch_telemetry_client.h"

#include <exception>
#include <utility>

#include <QTimer>
#include <QUuid>

#include "tavri_common/async/detach.h"
#include "tavri_common/environment_conf.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get(HttpBatchTelemetryClient::loggerName);
}

const char* levelText(TelemetryLevel level) {
    switch (level) {
        case TelemetryLevel::trace:
            return "trace";
        case TelemetryLevel::debug:
            return "debug";
        case TelemetryLevel::info:
            return "info";
        case TelemetryLevel::warn:
            return "warn";
        case TelemetryLevel::error:
            return "error";
    }
    // Reached only by a value outside the enumeration.
    return "info";
}

Json attributesJson(const TelemetryAttributes& attributes) {
    Json object = Json::object();
    for (const auto& [name, value] : attributes)
        object[name] = value;
    return object;
}

HttpClient makeHttpClient(const HttpBatchTelemetryOptions& options) {
    HttpClientOptions http;
    // These limit single phases of a request; post adds a limit for the request as a whole.
    http.connectTimeout = options.requestLimit;
    http.receiveTimeout = options.requestLimit;
    return HttpClient(std::move(http), options.transport);
}

}  // namespace

std::string telemetryAppVersion() {
    return std::string(EnvironmentConf::appVersion) + "-" + std::string(EnvironmentConf::commit);
}

HttpBatchTelemetryClient::HttpBatchTelemetryClient(HttpBatchTelemetryOptions options)
    : options_(std::move(options)),
      session_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      http_(makeHttpClient(options_)) {}

HttpBatchTelemetryClient::~HttpBatchTelemetryClient() = default;

void HttpBatchTelemetryClient::start() {
    // A second call keeps the running timer, and a client stopped by lastBatch does not start
    // again.
    if (timer_ || stopped_)
        return;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(options_.sendInterval);
    // The client owns the timer, so a strong pointer here would keep the client alive through its
    // own member. weak_from_this needs a client held by a shared_ptr; otherwise the ticks do
    // nothing.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->sendNext();
    });
    timer_->start();
}

std::size_t HttpBatchTelemetryClient::queuedItems() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void HttpBatchTelemetryClient::enqueue(const char* kind, Json fields) {
    Json item = Json::object();
    item["kind"] = kind;
    item["time"] = options_.clock->epochMillis();
    for (auto& [key, value] : fields.items())
        item[key] = std::move(value);
    std::lock_guard lock(mutex_);
    // A full queue loses its oldest item: with a limit of 3, adding d to a, b, c leaves b, c, d
    // and raises the drop count by one.
    if (queue_.size() >= options_.maxQueuedItems) {
        queue_.pop_front();
        ++dropped_;
    }
    queue_.push_back(std::move(item));
}

std::optional<HttpBatchTelemetryClient::Batch> HttpBatchTelemetryClient::takeBatch() {
    // Held to the end, so the items, the drop count and the user id in a batch belong to the same
    // moment.
    std::lock_guard lock(mutex_);
    if (queue_.empty())
        return std::nullopt;
    Json items = Json::array();
    // With 250 items queued and a batch limit of 100, three calls take 100, 100 and 50.
    while (!queue_.empty() && items.size() < options_.maxBatchItems) {
        items.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    Json document = Json::object();
    document["app"] = options_.applicationName;
    document["environment"] = options_.environment;
    document["version"] = options_.version;
    document["session"] = session_;
    document["userId"] = jsonOrNull(userId_);
    // The count restarts at zero with each new batch. A retry sends the same document, so its
    // count survives a first failure.
    document["dropped"] = static_cast<int64_t>(std::exchange(dropped_, 0));
    document["items"] = std::move(items);
    return Batch{std::move(document), 0};
}

void HttpBatchTelemetryClient::sendNext() {
    if (sending_ || stopped_)
        return;
    // Taking the failed batch also empties retry_, so it is not sent again unless send puts it
    // back.
    std::optional<Batch> batch = std::exchange(retry_, std::nullopt);
    if (!batch)
        batch = takeBatch();
    if (!batch)
        return;
    // Set before the task starts, because send clears it and may finish within the call below.
    sending_ = true;
    detachTask(send(shared_from_this(), std::move(*batch)), "telemetry batch");
}

// The shared pointer lives in the coroutine, so the client outlasts the request even if its owner
// lets go.
QCoro::Task<void> HttpBatchTelemetryClient::send(std::shared_ptr<HttpBatchTelemetryClient> self,
                                                 Batch batch) {
    const bool sent = co_await self->post(batch.document, self->options_.requestLimit);
    self->sending_ = false;
    // Once stopped there is no timer left to pick up a retry.
    if (sent || self->stopped_)
        co_return;
    // Attempts start at 0: the first failure makes 1 and keeps the batch for the next tick, the
    // second makes 2 and drops it.
    if (++batch.attempts < 2) {
        self->retry_ = std::move(batch);
        co_return;
    }
    logger().warning("Dropped a batch of " +
                     number::integerText(static_cast<int64_t>(batch.document["items"].size())) +
                     " items after two failures");
}

QCoro::Task<bool> HttpBatchTelemetryClient::post(const Json& document,
                                                 std::chrono::milliseconds limit) const {
    HttpRequest request;
    request.method = "POST";
    request.url = options_.endpoint;
    request.body = writeJson(document);
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Authorization", "Bearer " + options_.apiKey);
    request.followRedirects = false;
    request.cancelToken = CancelToken::create();
    // Bounds the request from start to finish, however its phases share the time.
    request.cancelToken->cancelAfter(limit, "the telemetry batch took too long");
    try {
        // Whatever fetch returns counts as sent; only an exception makes this a failure.
        co_await http_.fetch(std::move(request));
        co_return true;
    } catch (const HttpError& error) {
        // Only the kind: the error's text names the address, whose path carries a key.
        logger().warning(std::string("Sending a telemetry batch failed: ") +
                         std::string(httpErrorKindName(error.kind())));
    } catch (...) {
        logger().warning("Sending a telemetry batch failed");
    }
    co_return false;
}

QCoro::Task<void> HttpBatchTelemetryClient::lastBatch(std::chrono::milliseconds limit) {
    // Set before the first suspension, so that neither start nor sendNext can begin a regular send
    // during the flush.
    stopped_ = true;
    timer_.reset();
    const Clock& clock = Clock::system();
    // One deadline for all batches: with 2000 ms, a first post that takes 700 leaves 1300 for the
    // next.
    const int64_t end = clock.monotonicMillis() + limit.count();
    // The batch that failed once goes first: it is the oldest.
    std::optional<Batch> batch = std::exchange(retry_, std::nullopt);
    auto self = shared_from_this();
    for (;;) {
        if (!batch)
            batch = takeBatch();
        const int64_t left = end - clock.monotonicMillis();
        if (!batch || left <= 0)
            co_return;
        // One failure ends the flush; items not yet taken stay in the queue.
        if (!co_await self->post(batch->document, std::chrono::milliseconds(left)))
            co_return;
        batch.reset();
    }
}

QCoro::Task<void> HttpBatchTelemetryClient::setUserId(std::string agentId) {
    // Nothing suspends while the lock is held. The id is read when a batch is built, so items
    // already queued go out under the new one.
    std::lock_guard lock(mutex_);
    userId_ = std::move(agentId);
    co_return;
}

void HttpBatchTelemetryClient::log(TelemetryLevel level, std::string message,
                                   TelemetryAttributes context) {
    Json fields = Json::object();
    fields["level"] = levelText(level);
    fields["message"] = std::move(message);
    fields["context"] = attributesJson(context);
    enqueue("log", std::move(fields));
}

void HttpBatchTelemetryClient::event(std::string name, TelemetryAttributes attributes) {
    Json fields = Json::object();
    fields["name"] = std::move(name);
    fields["attributes"] = attributesJson(attributes);
    enqueue("event", std::move(fields));
}

void HttpBatchTelemetryClient::timedEventStart(std::string key, std::string name) {
    std::lock_guard lock(mutex_);
    // The line break keeps the pairs "a", "bc" and "ab", "c" apart. A repeated start replaces the
    // earlier time.
    timedStarts_[key + "\n" + name] = options_.clock->epochMillis();
}

void HttpBatchTelemetryClient::timedEventEnd(std::string key, std::string name) {
    // Read before the lock, so waiting for it does not lengthen the event.
    const int64_t end = options_.clock->epochMillis();
    int64_t start = 0;
    {
        // Released at the end of this block, because enqueue takes the same mutex.
        std::lock_guard lock(mutex_);
        const auto found = timedStarts_.find(key + "\n" + name);
        // An end without its start has no duration to tell.
        if (found == timedStarts_.end())
            return;
        start = found->second;
        // Removed with its first end, so a second end records nothing.
        timedStarts_.erase(found);
    }
    Json fields = Json::object();
    fields["key"] = std::move(key);
    fields["name"] = std::move(name);
    fields["start"] = start;
    fields["end"] = end;
    fields["durationMs"] = end - start;
    enqueue("timedEvent", std::move(fields));
}

void HttpBatchTelemetryClient::span(std::string name, std::function<void()> body) {
    // Monotonic, so that a change of the system time cannot distort the duration.
    const int64_t start = options_.clock->monotonicMillis();
    const auto record = [&](const char* status) {
        Json fields = Json::object();
        fields["name"] = name;
        fields["durationMs"] = options_.clock->monotonicMillis() - start;
        fields["status"] = status;
        enqueue("span", std::move(fields));
    };
    try {
        // An empty function still records a span, with status "ok".
        if (body)
            body();
    } catch (...) {
        // Recorded first, then the caller gets the body's own exception unchanged.
        record("error");
        throw;
    }
    // Outside the try block, so a failure while recording is not taken for one of the body.
    record("ok");
}

void HttpBatchTelemetryClient::navigation(std::string from, std::string to) {
    Json fields = Json::object();
    fields["from"] = std::move(from);
    fields["to"] = std::move(to);
    enqueue("navigation", std::move(fields));
}

void HttpBatchTelemetryClient::httpRequest(TrackedHttpRequest request) {
    Json fields = Json::object();
    fields["method"] = std::move(request.method);
    fields["scheme"] = std::move(request.scheme);
    fields["host"] = std::move(request.host);
    fields["path"] = std::move(request.path);
    fields["status"] = request.status;
    fields["durationMs"] = static_cast<int64_t>(request.duration.count());
    enqueue("http", std::move(fields));
}

void HttpBatchTelemetryClient::interaction(std::string target) {
    Json fields = Json::object();
    fields["target"] = std::move(target);
    enqueue("interaction", std::move(fields));
}

void HttpBatchTelemetryClient::crash(std::string error, std::string stackTrace) {
    Json fields = Json::object();
    fields["error"] = std::move(error);
    fields["stackTrace"] = std::move(stackTrace);
    // Queued like any other item: it leaves with a later tick or with lastBatch, not at once.
    enqueue("crash", std::move(fields));
}

}  // namespace tavri
