/*
 * Fetches one web page and reduces whatever happens to two facts: whether anything answered, and
 * after how many milliseconds. The two time limits given at construction go into a client that the
 * probe owns, and a stopwatch on the injected clock times the fetch. Errors thrown during the
 * fetch are sorted by kind into answered and not answered, so the caller gets an outcome instead
 * of an exception.
 */
#include "tavri_network_diagnostic/http_diagnostics.h"

#include "tavri_common/logging.h"

namespace tavri::diagnostic {
namespace {

Logger& logger() {
    return Logger::get("HttpDiagnostic");
}

HttpClientOptions clientOptions(std::chrono::milliseconds connectTimeout,
                                std::chrono::milliseconds receiveTimeout) {
    HttpClientOptions options;
    options.connectTimeout = connectTimeout;
    options.receiveTimeout = receiveTimeout;
    return options;
}

}  // namespace

// The clock is kept as a pointer, so it must outlive the probe.
HttpDiagnostics::HttpDiagnostics(std::string pageUrl, std::chrono::milliseconds connectTimeout,
                                 std::chrono::milliseconds receiveTimeout,
                                 std::shared_ptr<HttpTransport> transport, const Clock& clock)
    : pageUrl_(std::move(pageUrl)),
      client_(clientOptions(connectTimeout, receiveTimeout), std::move(transport)),
      clock_(&clock) {}

QCoro::Task<HttpProbeOutcome> HttpDiagnostics::performHttpGet() const {
    HttpRequest request;
    request.url = pageUrl_;
    // With every status accepted, a 404 or a 500 ends the fetch normally and is timed like a 200.
    request.validateStatus = [](int) { return true; };
    const Stopwatch stopwatch(*clock_);
    try {
        co_await client_.fetch(std::move(request));
        co_return HttpProbeOutcome{stopwatch.elapsedMillis(), true};
    } catch (const HttpError& error) {
        switch (error.kind()) {
            case HttpErrorKind::badCertificate:
                logger().warning(
                    "The HTTP diagnostic's server certificate was rejected; ignoring the failure "
                    "and assuming the user has Internet access",
                    error);
                co_return HttpProbeOutcome{stopwatch.elapsedMillis(), true};
            case HttpErrorKind::badResponse:
            case HttpErrorKind::bodyTooLarge:
                // An answer came, whatever its body: the page is reachable.
                co_return HttpProbeOutcome{stopwatch.elapsedMillis(), true};
            case HttpErrorKind::unknown:
                logger().warning("Unclassified HTTP client error in the sanity HTTP diagnostic",
                                 error);
                co_return HttpProbeOutcome{};
            // No answer gives the default outcome, with time 0: the seconds spent waiting for a
            // timeout are not reported as a response time.
            case HttpErrorKind::connectTimeout:
            case HttpErrorKind::sendTimeout:
            case HttpErrorKind::receiveTimeout:
            case HttpErrorKind::cancelled:
            case HttpErrorKind::connectionError:
                co_return HttpProbeOutcome{};
        }
        // Reached only by a kind that matches none of the cases above.
        co_return HttpProbeOutcome{};
    } catch (...) {
        co_return HttpProbeOutcome{};
    }
}

}  // namespace tavri::diagnostic
