/*
 * Talks to the measurement server over its control channel with blocking HTTP POSTs. The session
 * calls all go through post(), which builds the request, waits for the reply and the worker's
 * command port together, and returns status, text and, where it parses, JSON. A command that stops
 * the test cancels the token of the request in flight. The session request accepts any status and
 * judges the body, while the other calls leave the status to the client's own check.
 */
#include "tcpbw_client/control_channel_service.h"

#include <poll.h>

#include <cerrno>
#include <stdexcept>

#include "tavri_common/ascii_case.h"
#include "tavri_common/number.h"
#include "tavri_common/url_encoding.h"

namespace tavri {
namespace {

// Compares in lower case and without parameters: "Application/JSON; charset=utf-8" counts, and so
// does "application/problem+json" by its suffix. With the parameters left on, the suffix test
// would miss a type followed by a charset.
bool labelledJson(const HttpHeaders& headers) {
    const auto type = headers.get("content-type");
    if (!type)
        return false;
    const std::string lower = asciiLowercase(*type);
    const std::string mediaType = lower.substr(0, lower.find(';'));
    return mediaType.find("application/json") != std::string::npos ||
           (mediaType.size() >= 5 && mediaType.ends_with("+json"));
}

// Waits on the worker's command port besides the reply, so a "cancel" is
// taken at once and a stopped test abandons the request in flight.
class CommandPortWait final : public HttpBlockingWait {
  public:
    CommandPortWait(const io::WakeSource& wake, const std::function<bool()>& aborted,
                    std::shared_ptr<CancelToken> token)
        : wake_(wake), aborted_(aborted), token_(std::move(token)) {}

    // An eventfd also ends a poll() that is already blocked, which a plain flag could not do.
    void wake() override { io::signalEventFd(done_.get()); }

    void wait() override {
        pollfd fds[2] = {{done_.get(), POLLIN, 0}, {wake_.fd, POLLIN, 0}};
        // done_ stands first, so without a command port (a negative descriptor) a count of 1
        // leaves just the reply to wait for.
        const nfds_t count = wake_.fd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            // A signal that interrupts poll() counts as a wake-up, not as an error.
            if (errno == EINTR)
                return;
            throw std::runtime_error("poll: " + io::errnoText(errno));
        }
        if (count == 2 && (fds[1].revents & POLLIN) && wake_.service) {
            // Runs before aborted_() is asked, because the command taken here may be the one that
            // stops the test.
            wake_.service();
            if (aborted_ && aborted_())
                token_->cancel("test stopped");
        }
    }

  private:
    // References to the service's own members; the wait lives on post()'s stack and so ends before
    // them.
    const io::WakeSource& wake_;
    const std::function<bool()>& aborted_;
    std::shared_ptr<CancelToken> token_;
    // Stays readable once signalled: every later wait returns at once.
    io::Fd done_ = io::makeEventFd();
};

}  // namespace

std::string ControlReply::bodyText() const {
    // JSON is written out again from the parsed value, so it can differ in layout from what the
    // server sent; text keeps the original.
    return isJson ? writeJson(json) : text;
}

ControlChannelService::ControlChannelService(const TcpbwContext& context, TcpbwLimits limits,
                                             io::WakeSource wake, std::function<bool()> aborted,
                                             std::shared_ptr<HttpTransport> transport)
    : context_(context), wake_(std::move(wake)), aborted_(std::move(aborted)) {
    HttpClientOptions options;
    options.connectTimeout = limits.controlConnectTimeout;
    // A silent server must not hold the test (or a cancel) for ever.
    options.receiveTimeout = limits.controlReceiveTimeout;
    options.headers.set("Authorization", "Bearer " + context.measurementToken);
    client_ =
        HttpClient(std::move(options), transport ? std::move(transport) : defaultHttpTransport());
}

std::string ControlChannelService::joinUrl(std::string_view base, std::string_view path) {
    const std::string joined = std::string(base) + std::string(path);
    const auto scheme = joined.find("://");
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    std::string out = joined.substr(0, from);
    for (std::size_t i = from; i < joined.size(); ++i) {
        // Drops a slash that follows another: "host/api/" and "/session/request" give
        // "host/api/session/request". The size test keeps the first character after the scheme
        // from being measured against the scheme's own slashes.
        if (joined[i] == '/' && !out.empty() && out.back() == '/' && out.size() > from)
            continue;
        out += joined[i];
    }
    return out;
}

std::string ControlChannelService::sessionRequestBody(const TcpbwContext& context) {
    // Values are encoded so that an "&" or "=" inside one cannot split the form. The names go out
    // exactly as spelt here, so a change of spelling changes what the server receives.
    const auto field = [](std::string_view name, std::string_view value) {
        return std::string(name) + "=" + urlEncoded(value, UrlPart::formValue);
    };
    return field("version", "1") + "&" + field("ipvn", reportValue(context.family)) + "&" +
           field("concurrentStreams", number::integerText(context.numOfStreams)) + "&" +
           field("measureSeconds", number::integerText(context.testLength)) + "&" +
           field("samplePeriodMiliSeconds", number::integerText(context.samplingPeriod)) + "&" +
           field("streamStartDelay", "-2") + "&" + field("agentId", context.agentId);
}

ControlReply ControlChannelService::post(std::string_view path, std::string body, bool anyStatus) {
    HttpRequest request;
    request.method = "POST";
    request.url = joinUrl(context_.controlUrl, path);
    if (!body.empty())
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
    request.followRedirects = false;
    // Lets error replies through with their body, so that the caller can report what the server
    // said.
    if (anyStatus)
        request.validateStatus = [](int) { return true; };
    // A fresh token for each request, so that cancelling one leaves no mark on the next.
    auto token = CancelToken::create();
    request.cancelToken = token;
    // A stopped test sends nothing more.
    if (aborted_ && aborted_())
        token->cancel("test stopped");
    CommandPortWait wait(wake_, aborted_, token);
    HttpResponse response = client_.fetchBlocking(std::move(request), &wait);
    ControlReply reply;
    reply.status = response.status;
    reply.text = std::move(response.body);
    if (labelledJson(response.headers)) {
        try {
            reply.json = parseJson(reply.text, "ControlReply");
            // Set only after parsing has succeeded; a throw leaves it false, and reply.text is
            // whole either way.
            reply.isJson = true;
        } catch (const std::exception&) {
            // Labelled JSON but is not: it stays text, for the caller to refuse.
        }
    }
    return reply;
}

Json ControlChannelService::requestSessionStart() {
    ControlReply reply = post("/session/request", sessionRequestBody(context_), true);
    // Valid JSON that is not an object, such as a list, is refused too. The status is not looked
    // at, so an object sent with an error status is still returned for the caller to judge.
    if (!reply.isJson || !reply.json.is_object()) {
        throw SessionSetupException("Unknown data received from /session/request (" +
                                    cutServerText(reply.bodyText()) + ")");
    }
    return std::move(reply.json);
}

void ControlChannelService::startUpload() {
    post("/session/start-upload", {}, false);
}
void ControlChannelService::finishUpload() {
    post("/session/finish-upload", {}, false);
}
void ControlChannelService::startDownload() {
    post("/session/start-download", {}, false);
}
void ControlChannelService::finishDownload() {
    post("/session/finish-download", {}, false);
}
ControlReply ControlChannelService::getUploadSamples() {
    // The reply is returned unchecked: post() does not throw on malformed JSON, so callers must
    // test isJson before using json.
    return post("/session/get-upload-samples", {}, false);
}

}  // namespace tavri
