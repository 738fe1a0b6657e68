/*
 * Registers the lab's routes on the runner's server and answers them from tables that the setters
 * fill. A request first meets the pre-routing handler, which logs it and may answer with a
 * redirect or an endless body; otherwise it goes on to the registry, collector, service-list,
 * monitor or catch-all route. Setters and handlers run on different threads and share the tables
 * under mutex_, so answers can change while the server runs. Handlers that may wait copy their
 * entry and release the lock first.
 */
#include "http_services/http_lab_server.h"

#include <algorithm>
#include <stdexcept>

#include <httplib.h>

namespace tavri::lab {
namespace {

constexpr const char* kJson = "application/json";
constexpr std::string_view kMonitorSuffix = "measure-allowed";

// Strips the port but keeps IPv6 brackets: "localhost:8080" gives "localhost" and "[::1]:8080"
// gives "[::1]". A bare "::1" has more than one colon, so its first and last differ and it is
// returned whole. Hosts given to setHead() and setMonitor() must be in this form to match.
std::string hostWithoutPort(const std::string& host) {
    if (!host.empty() && host.front() == '[')
        return host.substr(0, host.find(']') + 1);
    const auto colon = host.rfind(':');
    return colon == std::string::npos || host.find(':') != colon ? host : host.substr(0, colon);
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

HttpServerRunner makeRunner(const HttpLabOptions& options) {
    if (!options.certificateFile.empty() && !options.keyFile.empty())
        return HttpServerRunner(options.certificateFile, options.keyFile, options.bindAddress);
    return HttpServerRunner(options.bindAddress);
}

}  // namespace

// Half the bytes open arrays and half close them: 10 gives 5 levels, 7 gives 3 levels in 6 bytes,
// and 0 or 1 still gives "[]".
std::string deeplyNestedJson(std::size_t bytes) {
    const std::size_t levels = std::max<std::size_t>(bytes / 2, 1);
    return std::string(levels, '[') + std::string(levels, ']');
}

// makeRunner() reads options_, not the parameter, which has been moved from by then; this relies
// on options_ being declared before runner_.
HttpLabServer::HttpLabServer(HttpLabOptions options)
    : options_(std::move(options)), runner_(makeRunner(options_)) {
    installRoutes();
}

// Stopping must happen here and not be left to the runner's destructor: the tables, registry_ and
// collector_ are declared after runner_ and so are destroyed before it, while handlers could still
// be using them.
HttpLabServer::~HttpLabServer() {
    stop();
}

void HttpLabServer::setServiceList(std::string body, int status) {
    std::lock_guard lock(mutex_);
    serviceListBody_ = std::move(body);
    serviceListStatus_ = status;
}

// The key is the host followed by the request path: host "localhost" and base "m1/" give
// "localhost/m1/measure-allowed", and no host gives "/m1/measure-allowed". basePath therefore has
// no leading slash. The same key set again replaces the entry.
void HttpLabServer::setMonitor(const std::string& basePath, MonitorBehaviour behaviour,
                               std::string token, const std::string& host) {
    std::lock_guard lock(mutex_);
    monitors_[host + "/" + basePath + std::string(kMonitorSuffix)] =
        Monitor{behaviour, std::move(token)};
}

void HttpLabServer::setHead(const std::string& host, std::chrono::milliseconds delay, int status) {
    std::lock_guard lock(mutex_);
    heads_[host] = Head{delay, status};
}

void HttpLabServer::setRedirect(const std::string& path, std::string location, int status) {
    std::lock_guard lock(mutex_);
    redirects_[path] = Redirect{std::move(location), status};
}

void HttpLabServer::setEndlessBody(const std::string& path, std::size_t chunkBytes,
                                   std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    // At least one byte, so that each round of the content provider sends something instead of
    // spinning without progress.
    endless_[path] = Endless{std::max<std::size_t>(chunkBytes, 1), interval};
}

void HttpLabServer::record(HttpLabRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<HttpLabRequest> HttpLabServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpLabServer::countOf(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : requests())
        count += request.method == method && request.path == path ? 1 : 0;
    return count;
}

// cpp-httplib takes the first route that matches, so the order of registration counts: the
// catch-all at the end would swallow GET requests meant for a route added after it.
void HttpLabServer::installRoutes() {
    httplib::Server& server = runner_.server();
    // Recorded on arrival, not after the reply: a client that has its answer may
    // already be sending the next request on another connection.
    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
        record(HttpLabRequest{request.method, request.path, request.get_header_value("Host"),
                              request.get_header_value("Authorization")});
        std::optional<Redirect> redirect;
        std::optional<Endless> endless;
        {
            std::lock_guard lock(mutex_);
            if (auto it = redirects_.find(request.path); it != redirects_.end())
                redirect = it->second;
            if (auto it = endless_.find(request.path); it != endless_.end())
                endless = it->second;
        }
        // Only the path is compared, not the method, and a redirect wins over an endless body set
        // for the same path.
        if (redirect) {
            response.status = redirect->status;
            response.set_header("Location", redirect->location);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (endless) {
            // Paired with the decrement in the releaser below, which the library calls when it is
            // done with the response, whether or not the body was sent successfully.
            ++endlessOpen_;
            // The provider runs after this handler has returned, so it owns its data; the shared
            // pointer keeps copies of the lambda from copying the chunk.
            auto chunk = std::make_shared<std::string>(endless->chunkBytes, 'e');
            response.set_chunked_content_provider(
                "application/octet-stream",
                [this, chunk, interval = endless->interval](std::size_t, httplib::DataSink& sink) {
                    // A false from pause() means the server is stopping and ends the body. With no
                    // interval the stopping() check below does that job, and a failed write shows
                    // that the client has left.
                    if (interval.count() > 0 && !runner_.pause(interval))
                        return false;
                    if (runner_.stopping() || !sink.write(chunk->data(), chunk->size()))
                        return false;
                    endlessBytes_ += static_cast<int64_t>(chunk->size());
                    return true;
                },
                [this](bool) { --endlessOpen_; });
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    registry_.installRoutes(server);
    collector_.installRoutes(server);

    server.Get("/service-list-v2/services",
               [this](const httplib::Request&, httplib::Response& response) {
                   std::lock_guard lock(mutex_);
                   response.status = serviceListStatus_;
                   if (!serviceListBody_.empty())
                       response.set_content(serviceListBody_, kJson);
               });

    server.Get(R"(/.*measure-allowed)", [this](const httplib::Request& request,
                                               httplib::Response& response) {
        std::optional<Monitor> monitor;
        {
            std::lock_guard lock(mutex_);
            // An entry for the request's host is tried first, then the host-less one, whose key is
            // the bare path.
            auto it =
                monitors_.find(hostWithoutPort(request.get_header_value("Host")) + request.path);
            if (it == monitors_.end())
                it = monitors_.find(request.path);
            if (it != monitors_.end())
                monitor = it->second;
        }
        if (!monitor) {
            response.status = 404;
            return;
        }
        const std::string allowed =
            R"({"measureAllowed":true,"measurementToken":)" + jsonText(monitor->token) + "}";
        const std::string refused = R"({"measureAllowed":false,"measurementToken":""})";
        switch (monitor->behaviour) {
            case MonitorBehaviour::allow:
                response.set_content(allowed, kJson);
                break;
            case MonitorBehaviour::refuse:
                response.status = 403;
                response.set_content(refused, kJson);
                break;
            case MonitorBehaviour::refuseOk:
                response.set_content(refused, kJson);
                break;
            case MonitorBehaviour::noBody:
                response.status = 200;
                break;
            case MonitorBehaviour::nullBody:
                response.set_content("null", kJson);
                break;
            case MonitorBehaviour::malformed:
                response.set_content(R"({"measureAllowed":"yes"})", kJson);
                break;
            case MonitorBehaviour::deeplyNested:
                response.set_content(deeplyNestedJson(options_.nestedBytes), kJson);
                break;
            case MonitorBehaviour::slow:
                // Blocks only this connection's worker, and mutex_ is no longer held. If stop()
                // cuts the wait short, the answer is still set.
                runner_.pause(options_.slowDelay);
                response.set_content(allowed, kJson);
                break;
        }
    });

    // cpp-httplib answers HEAD through the GET handlers, without the body.
    server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        std::optional<Head> head;
        {
            std::lock_guard lock(mutex_);
            if (auto it = heads_.find(hostWithoutPort(request.get_header_value("Host")));
                it != heads_.end()) {
                head = it->second;
            }
        }
        if (head) {
            runner_.pause(head->delay);
            response.status = head->status;
            // A redirect needs a target; names under ".invalid" are reserved and never resolve, so
            // a client that follows it reaches no server.
            if (head->status >= 300 && head->status < 400)
                response.set_header("Location", "http://elsewhere.invalid/");
        }
        // A timing header of the server's own that claims far less than the real time:
        // a client must measure for itself.
        response.set_header("requestDuration", "1");
        response.set_content("", "text/plain");
    });
}

void HttpLabServer::start() {
    runner_.start(options_.port);
}

void HttpLabServer::stop() {
    runner_.stop();
}

}  // namespace tavri::lab
