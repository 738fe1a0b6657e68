/*
 * Uploads a report to the collector and reduces the answer to one timestamp. sendReport drives the
 * exchange: postTo checks the token, sends the request and decodes the body, then sendReport
 * translates selected HTTP failures into the collector's own exceptions and timestampOf checks the
 * number. The only state is the cancel delay, so calls do not affect each other.
 */
#include "tavri_core/collector_service.h"

#include "tavri_common/exceptions.h"
#include "tavri_core/agent_registry_service.h"
#include "tavri_core/service_uri.h"

#include <iostream>
#include <limits>
#include <memory>
#include <utility>

namespace tavri {
namespace {

constexpr const char* kInvalidResponse =
    "Collector response body is invalid (null or without unixTimeStamp)";

InvalidCollectorResponseException invalidResponse() {
    return InvalidCollectorResponseException(kInvalidResponse, "", StackTrace::current());
}

int64_t timestampOf(const Json& value) {
    // An unsigned value above the signed maximum is refused before the conversion, which would
    // otherwise wrap it: 9223372036854775808 would come out negative. A number with a fraction
    // part, such as 1.0, is refused too.
    const bool fits =
        value.is_number_integer() &&
        (!value.is_number_unsigned() ||
         value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    if (!fits) {
        throw JsonConversionError("CollectorResponse", "unixTimeStamp",
                                  "expected an integer, got " + jsonKindName(value));
    }
    return value.get<int64_t>();
}

}  // namespace

std::string CollectorService::measureUri(const PeerService& collectorService) {
    return serviceUri(collectorService, "measure");
}

// The parameters are taken by value so that they live in the coroutine's own frame while the
// request is pending; references could dangle once the caller moves on.
QCoro::Task<CollectorResponse> CollectorService::postTo(PeerService collectorService,
                                                        std::string agentToken, std::string body,
                                                        HttpClient client) const {
    // A token that would break the header line is no credential: nothing is sent with it.
    if (!AgentRegistryService::isUsableCredential(agentToken))
        throw IdentityException("The agent token cannot be sent in an authorization header.", "");
    HttpRequest request;
    request.method = "POST";
    request.url = measureUri(collectorService);
    request.headers.set("Authorization", "Bearer " + agentToken);
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(body);
    // The timer is never stopped; a token nobody holds any more is skipped when it fires.
    request.cancelToken = CancelToken::create();
    request.cancelToken->cancelAfter(
        cancelDelay_,
        "collector request cancelled after " + std::to_string(cancelDelay_.count()) + " ms");

    HttpResponse response = co_await client.fetch(std::move(request));
    // An empty body is no error here: the null stays, and sendReport later rejects it as an
    // invalid response.
    Json decoded = nullptr;
    if (!response.body.empty()) {
        try {
            decoded = parseJson(response.body, "CollectorResponse");
        } catch (const JsonConversionError& error) {
            // The kind matters: sendReport turns unknown into InvalidCollectorResponseException,
            // so another kind here would reach its caller as a plain HttpError.
            throw HttpError(HttpErrorKind::unknown,
                            std::string("the collector's answer is not JSON: ") + error.what());
        }
    }
    co_return CollectorResponse{std::move(response), std::move(decoded)};
}

QCoro::Task<int64_t> CollectorService::sendReport(std::string report, std::string agentToken,
                                                  PeerService collectorService,
                                                  HttpClient client) const {
    Json body;
    try {
        CollectorResponse answer =
            co_await postTo(std::move(collectorService), std::move(agentToken), std::move(report),
                            std::move(client));
        body = std::move(answer.body);
    } catch (const HttpError& error) {
        if (error.kind() == HttpErrorKind::unknown)
            throw invalidResponse();
        // The response is optional, so its presence is tested before the status is read. Only 400
        // means a refused report; a 500, for instance, falls through to the rethrow below.
        if (error.kind() == HttpErrorKind::badResponse && error.response() &&
            error.response()->status == 400) {
            throw InvalidReportException("Collector returned error 400 for report.", "",
                                         StackTrace::current());
        }
        throw;
    }
    std::cout << "resposta do collector: " << writeJson(body) << std::endl;

    if (body.is_object()) {
        // A member that is present but null still goes to timestampOf and fails as a conversion
        // error; only an absent member, or a body that is no object, reaches the invalid response
        // below.
        if (const auto member = body.find("unixTimeStamp"); member != body.end())
            co_return timestampOf(*member);
    }
    throw invalidResponse();
}

}  // namespace tavri
