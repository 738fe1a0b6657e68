// The lab's HTTP services on one loopback server: the service-list API of a family, the
// server monitors of the measurement servers and the HEAD endpoint the latency pretest
// probes. Each answers as told, including the ways a real service fails: refusal, no body,
// a malformed body, a deeply nested one, a late reply, a redirect elsewhere, a body that never
// ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_services/agent_registry_lab.h"
#include "http_services/collector_lab.h"

namespace httplib {
class Server;
}
#include "http_services/http_server_runner.h"

namespace tavri::lab {

enum class MonitorBehaviour {
    allow,         // 200 {"measureAllowed": true, "measurementToken": <token>}
    refuse,        // 403 {"measureAllowed": false, "measurementToken": ""}
    refuseOk,      // 200 {"measureAllowed": false, "measurementToken": ""}
    noBody,        // 200 without a body
    nullBody,      // 200 with the JSON document null
    malformed,     // 200 with a body that is not the reply object
    slow,          // allows, but only after `slowDelay`
    deeplyNested,  // 200 with deeplyNestedJson(`nestedBytes`)
};

// About `bytes` of JSON text that is arrays in arrays all the way down ("[[[...]]]"): valid
// JSON, and a tree of a level per two bytes for a parser that builds whatever it is given.
std::string deeplyNestedJson(std::size_t bytes);

struct HttpLabOptions {
    // Numeric address: "127.0.0.1", "::1", or "::" for both families.
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;  // 0: an ephemeral one
    // HTTPS with these PEM files when both are given.
    std::string certificateFile;
    std::string keyFile;
    std::chrono::milliseconds slowDelay{3000};
    std::size_t nestedBytes = 10 * 1024 * 1024;
};

// One request as the lab saw it; the authorization value is kept for the tests' checks.
struct HttpLabRequest {
    std::string method;
    std::string path;
    std::string host;
    std::string authorization;
};

class HttpLabServer {
  public:
    explicit HttpLabServer(HttpLabOptions options = {});
    ~HttpLabServer();
    HttpLabServer(const HttpLabServer&) = delete;
    HttpLabServer& operator=(const HttpLabServer&) = delete;

    // GET /service-list-v2/services answers this.
    void setServiceList(std::string body, int status = 200);
    // GET /<basePath>measure-allowed (basePath ends with "/"); with a host, only for
    // requests to that host (Host header without its port), ahead of the host-less one.
    void setMonitor(const std::string& basePath, MonitorBehaviour behaviour,
                    std::string token = "lab-token", const std::string& host = "");
    // HEAD on any path for requests whose Host header (without a port) is `host`: waits
    // `delay`, then answers `status`. Hosts not set answer 200 at once.
    void setHead(const std::string& host, std::chrono::milliseconds delay, int status = 200);
    // GET on the path answers `status` with a Location header, ahead of every other route.
    void setRedirect(const std::string& path, std::string location, int status = 302);
    // GET on the path answers 200 with a chunked body that never ends: `chunkBytes` at a
    // time, `interval` apart (0: as fast as the client reads), until the client leaves or
    // the server stops.
    void setEndlessBody(const std::string& path, std::size_t chunkBytes = 64 * 1024,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(0));

    // Binds and serves on a thread of its own; throws std::runtime_error when it cannot.
    void start();
    void stop();
    uint16_t port() const { return runner_.port(); }
    // "http(s)://<bind address>:<port>" followed by the path.
    std::string url(const std::string& path = "") const { return runner_.url(path); }

    // POST <base>v2/agents, GET and PUT <base>v2/agents/<id>.
    AgentRegistryLab& registry() { return registry_; }
    // POST <base>measure.
    CollectorLab& collector() { return collector_; }

    std::vector<HttpLabRequest> requests() const;
    std::size_t countOf(const std::string& method, const std::string& path) const;
    // Body bytes handed to the sockets by the endless bodies so far, and how many of
    // those bodies are still being sent.
    int64_t endlessBytesSent() const { return endlessBytes_.load(); }
    int endlessBodiesOpen() const { return endlessOpen_.load(); }

  private:
    struct Monitor {
        MonitorBehaviour behaviour;
        std::string token;
    };
    struct Head {
        std::chrono::milliseconds delay;
        int status;
    };
    struct Redirect {
        std::string location;
        int status;
    };
    struct Endless {
        std::size_t chunkBytes;
        std::chrono::milliseconds interval;
    };
    void installRoutes();
    void record(HttpLabRequest request);

    HttpLabOptions options_;
    HttpServerRunner runner_;
    mutable std::mutex mutex_;
    std::string serviceListBody_;
    int serviceListStatus_ = 404;
    std::map<std::string, Monitor> monitors_;
    std::map<std::string, Head> heads_;
    std::map<std::string, Redirect> redirects_;
    std::map<std::string, Endless> endless_;
    std::vector<HttpLabRequest> requests_;
    AgentRegistryLab registry_{
        [this](std::chrono::milliseconds duration) { runner_.pause(duration); }};
    CollectorLab collector_{
        [this](std::chrono::milliseconds duration) { runner_.pause(duration); }};
    std::atomic<int64_t> endlessBytes_{0};
    std::atomic<int> endlessOpen_{0};
};

}  // namespace tavri::lab
