// The shared HTTP client: request stages, a replaceable transport (libcurl by
// default, on one I/O thread for the whole process), per-request headers,
// time-outs, redirect control, cancel tokens, typed errors and download to a
// file. A request is awaited from a Qt event loop (fetch) or waited for on a
// worker thread (fetchBlocking); results come back on the caller's thread.
//
// TLS certificates and host names are always verified. The client logs no
// header values and no bodies, so an authorization header or a token in a body
// never reaches a log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "tavri_common/clock.h"
#include "tavri_common/json.h"

namespace tavri {

// Header names compare without regard to case; order and repeats are kept.
class HttpHeaders {
  public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> entries);

    void add(std::string name, std::string value);
    // Replaces every value of the name with this one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);
    bool has(std::string_view name) const;
    // The first value of the name.
    std::optional<std::string> get(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Cancels one or more requests; safe to use from any thread.
class CancelToken : public std::enable_shared_from_this<CancelToken> {
  public:
    using CallbackId = uint64_t;

    static std::shared_ptr<CancelToken> create();

    // The first call wins; later calls change nothing.
    void cancel(std::string reason = "request cancelled");
    bool isCancelled() const;
    std::string reason() const;

    // Called once, on the cancelling thread; at once when already cancelled.
    CallbackId onCancel(std::function<void()> callback);
    void removeCallback(CallbackId id);

    // Cancels the token after the delay, from a timer thread of this module.
    // The timer is never stopped; a token nobody holds any more is skipped.
    void cancelAfter(std::chrono::milliseconds delay, std::string reason);

    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

  private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::string reason_;
    CallbackId nextId_ = 1;
    std::vector<std::pair<CallbackId, std::function<void()>>> callbacks_;
};

enum class HttpErrorKind {
    connectTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    // A status that the request does not accept (by default anything but 200-299).
    badResponse,
    cancelled,
    connectionError,
    // The response body kept in memory grew past the request's maxBodyBytes.
    bodyTooLarge,
    unknown,
};

std::string_view httpErrorKindName(HttpErrorKind kind);

// The receive time-out only bounds silence, so a server trickling bytes
// could otherwise make a body in memory grow without end.
inline constexpr std::size_t defaultMaxBodyBytes = 16 * 1024 * 1024;

// Total is -1 while unknown.
using HttpProgress = std::function<void(int64_t received, int64_t total)>;

struct HttpRequest {
    std::string method = "GET";
    // Absolute, or relative to the client's base URL.
    std::string url;
    HttpHeaders headers;
    std::string body;
    bool followRedirects = true;
    int maxRedirects = 5;
    // Refuses a URL that is not https, and any redirect off https, before a byte is sent
    // there: for what must not be read or changed on the way (an update and its feed).
    bool httpsOnly = false;
    // Unset: the client's options apply; unset there too: no limit of ours.
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    // The longest silence after the request was sent: waiting for the
    // response and between two pieces of its body.
    std::optional<std::chrono::milliseconds> receiveTimeout;
    std::shared_ptr<CancelToken> cancelToken;
    // Which statuses succeed; unset accepts 200-299. Others fail as badResponse.
    std::function<bool(int)> validateStatus;
    // Writes the body of an accepted response to this file instead of memory;
    // the file appears (replacing any old one) only when the download completed,
    // for its owner alone (0600). Until then the body goes to a part file beside it
    // that the download creates itself, never one it finds there.
    std::optional<std::filesystem::path> downloadPath;
    // The largest body kept in memory (after content decoding); past it the
    // request fails as bodyTooLarge. A body going to downloadPath is bound by
    // maxDownloadBytes instead.
    std::size_t maxBodyBytes = defaultMaxBodyBytes;
    // The largest body written to downloadPath; past it the request fails as
    // bodyTooLarge before a byte more is written, and no file appears. Unset: no bound.
    std::optional<std::uint64_t> maxDownloadBytes;
    HttpProgress onReceiveProgress;
    // Roots trusted besides the system's; tests use it for their own CA.
    std::optional<std::filesystem::path> extraCaFile;
};

bool acceptsStatus(const HttpRequest& request, int status);

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    // Empty when the body went to the download file.
    std::string body;
    // The URL of the last request made, after any redirects.
    std::string url;
    // Values the client stages attach; "requestDuration" holds the measured
    // duration in whole milliseconds.
    Json extra = Json::object();

    std::optional<int64_t> requestDuration() const;
};

class HttpError : public std::runtime_error {
  public:
    HttpError(HttpErrorKind kind, const std::string& message,
              std::shared_ptr<const HttpResponse> response = nullptr);

    HttpErrorKind kind() const { return kind_; }
    // The response that a badResponse error came with.
    const HttpResponse* response() const { return response_.get(); }

  private:
    HttpErrorKind kind_;
    std::shared_ptr<const HttpResponse> response_;
};

// A response, or the failure that ended the request.
struct HttpOutcome {
    std::optional<HttpResponse> response;
    std::exception_ptr error;
};

struct HttpTransportHandler {
    // The status and headers of a response are in (may be called once per
    // redirect; the last call belongs to the final response). Optional.
    std::function<void()> onHeaders;
    // Called exactly once.
    std::function<void(HttpOutcome)> onDone;
};

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    // Starts the request and returns at once; the handler may be called on any
    // thread, even before start returns.
    virtual void start(HttpRequest request, HttpTransportHandler handler) = 0;
};

// The transport of the process: the libcurl one, as the HTTP overrides wrap it.
std::shared_ptr<HttpTransport> defaultHttpTransport();
// The libcurl transport itself, past every override: for requests that must not be tracked
// (the telemetry client's own).
std::shared_ptr<HttpTransport> curlHttpTransport();

// What wraps the process's transport. Start-up installs the telemetry client's request
// tracking here, before the first client is made (a client keeps the transport it was made
// with).
class HttpOverrides {
  public:
    using Wrap = std::function<std::shared_ptr<HttpTransport>(std::shared_ptr<HttpTransport>)>;
    // defaultHttpTransport() becomes `wrap` applied to the transport in force, so overrides
    // stack. Any thread.
    static void install(const Wrap& wrap);
    // Test-only: back to the libcurl transport alone.
    static void reset();
};

// A request stage: may change the request before it is sent.
class HttpInterceptor {
  public:
    virtual ~HttpInterceptor() = default;
    virtual void onRequest(HttpRequest& request) = 0;
};

// Appends the program's user agent to whatever user agent the request has.
class UserAgentInterceptor final : public HttpInterceptor {
  public:
    void onRequest(HttpRequest& request) override;
};

// The transport stage of the shared client: gives every request without a
// cancel token of its own one that fires 2 s after the start, and measures
// each request's duration on the monotonic clock.
class ClientAdapter final : public HttpTransport {
  public:
    static constexpr std::chrono::milliseconds cancelDelay{2000};

    explicit ClientAdapter(std::shared_ptr<HttpTransport> inner,
                           const Clock& clock = Clock::system());
    void start(HttpRequest request, HttpTransportHandler handler) override;

  private:
    std::shared_ptr<HttpTransport> inner_;
    const Clock* clock_;
};

// How a worker thread waits for fetchBlocking. Without one it sleeps until
// the outcome is in; a worker with a command port of its own waits on that
// too, serves it, and may cancel the request's token from there.
class HttpBlockingWait {
  public:
    virtual ~HttpBlockingWait() = default;
    // Any thread, once the outcome is in: the current or next wait() returns.
    virtual void wake() = 0;
    // The fetching thread: returns after wake(), or earlier (it is called
    // again until the outcome is in). What it throws leaves fetchBlocking at
    // once, cancelling a request that has a cancel token.
    virtual void wait() = 0;
};

struct HttpClientOptions {
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // Prefixed to request URLs that have no scheme.
    std::string baseUrl;
    // Sent with every request unless the request sets the same header.
    HttpHeaders headers;
    // Unset: the process-wide test setting (see setTestExtraCaFile).
    std::optional<std::filesystem::path> extraCaFile;
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {},
                        std::shared_ptr<HttpTransport> transport = nullptr);

    HttpClientOptions& options() { return options_; }
    const HttpClientOptions& options() const { return options_; }
    void addInterceptor(std::shared_ptr<HttpInterceptor> interceptor);
    void setTransport(std::shared_ptr<HttpTransport> transport);
    const std::shared_ptr<HttpTransport>& transport() const { return transport_; }

    // Awaited on a thread with a running Qt event loop, which it does not
    // block; it resumes there. The client may go away before the task ends.
    QCoro::Task<HttpResponse> fetch(HttpRequest request) const;
    // For worker threads: waits for the response, or until the request's
    // cancel token (cancelled from any thread, or from inside `wait`) ends it
    // at once. Progress is reported on the I/O thread.
    HttpResponse fetchBlocking(HttpRequest request, HttpBlockingWait* wait = nullptr) const;

    QCoro::Task<HttpResponse> get(std::string url, HttpHeaders headers = {}) const;
    QCoro::Task<HttpResponse> head(std::string url, HttpHeaders headers = {}) const;
    QCoro::Task<HttpResponse> post(std::string url, std::string body, std::string contentType,
                                   HttpHeaders headers = {}) const;
    QCoro::Task<HttpResponse> download(std::string url, std::filesystem::path path,
                                       HttpProgress progress = {},
                                       std::shared_ptr<CancelToken> cancelToken = nullptr) const;

    // The request as the transport will see it: options applied, stages run.
    HttpRequest prepare(HttpRequest request) const;

  private:
    HttpClientOptions options_;
    std::vector<std::shared_ptr<HttpInterceptor>> interceptors_;
    std::shared_ptr<HttpTransport> transport_;
};

// The shared client: connect time-out 5 s, receive time-out 3 s, no send
// time-out, the user agent stage, and a ClientAdapter around the given
// transport (the libcurl one when none is given).
HttpClient configureHttpClient(std::shared_ptr<HttpTransport> transport = nullptr);

// Test-only: a CA file that every client made afterwards trusts besides the
// system's roots. Programs never call it.
void setTestExtraCaFile(std::optional<std::filesystem::path> caFile);
std::optional<std::filesystem::path> testExtraCaFile();

// The URL without user info, query and fragment, for messages and logs.
std::string redactedUrl(std::string_view url);

}  // namespace tavri
