#include "peer_selection/server_monitor.h"

#include <mutex>
#include <set>

#include "tavri_common/json.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("ServerMonitorService");
}

// The URL comes from the service list; a token on a plain connection is its choice, but
// worth one line per URL.
void warnOnceIfPlain(const std::string& url) {
    if (url.starts_with("https://"))
        return;
    static std::mutex mutex;
    static std::set<std::string> warned;
    {
        std::lock_guard lock(mutex);
        if (!warned.insert(url).second)
            return;
    }
    logger().warning("The agent token goes to " + url + " without TLS");
}

// An empty body, or the JSON document null; told from the text, without building the tree
// of whatever else the body holds.
bool carriesNoReply(std::string_view body) {
    if (body.empty())
        return true;
    const auto first = body.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos)
        return false;
    const auto last = body.find_last_not_of(" \t\n\r");
    return body.substr(first, last - first + 1) == "null";
}

}  // namespace

ServerMonitorService::ServerMonitorService(std::shared_ptr<HttpTransport> transport)
    : transport_(std::move(transport)) {}

std::string ServerMonitorService::monitorUrl(const PeerService& service) {
    std::string url = service.protocol + "://" + service.hostname.value_or("");
    if (service.ports && !service.ports->empty())
        url += ":" + number::integerText(service.ports->front());
    return url + "/" + service.basePath + "measure-allowed";
}

QCoro::Task<ServerMonitor> ServerMonitorService::fetchServerMonitor(std::string agentToken,
                                                                    PeerService service) const {
    const std::string url = monitorUrl(service);
    std::optional<HttpResponse> response;
    std::exception_ptr failure;
    try {
        if (!service.hostname || service.hostname->empty())
            throw std::invalid_argument("the service has no host name");
        warnOnceIfPlain(url);
        const HttpClient client = configureHttpClient(transport_);
        HttpHeaders headers;
        headers.set("authorization", "Bearer " + agentToken);
        response = co_await client.get(url, std::move(headers));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // A body of JSON null carries no reply either.
        if (carriesNoReply(response->body)) {
            logger().warning(url + " returned null data.");
            co_return ServerMonitor::notAllowed();
        }
        try {
            co_return ServerMonitor::fromReplyBody(response->body);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    logger().warning("Error caught on Server Monitor query: " + url, failure);
    co_return ServerMonitor::notAllowed();
}

}  // namespace tavri
