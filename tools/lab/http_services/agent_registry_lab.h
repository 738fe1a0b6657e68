// The lab's agent registry: POST <base>v2/agents registers an agent, GET and PUT
// <base>v2/agents/<id> verify and update one it knows. By default it behaves like the real
// service; each method can be told to answer any status, any body, or only after a delay, and
// every request is recorded as it came.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavri::lab {

// How a method answers. Without a status the registry does what it would do (register,
// verify, update); with one it only answers that status with `body` (empty by default).
struct AgentRegistryReply {
    std::optional<int> status;
    std::optional<std::string> body;  // alone: answered with status 200
    std::chrono::milliseconds delay{0};
};

struct AgentRegistryRequest {
    std::string method;
    std::string path;  // as sent: percent-encoding kept, query left out
    std::string authorization;
    std::string contentType;
    std::string body;

    bool operator==(const AgentRegistryRequest&) const = default;
};

class AgentRegistryLab {
  public:
    // Waits the given time, or less when the server stops.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit AgentRegistryLab(Pause pause);

    // The path in front of "v2/agents"; it starts and ends with "/" (by default "/").
    void setBasePath(std::string basePath);
    // The next registrations issue these, in order, before made-up ones.
    void issue(std::string agentId, std::string agentToken);
    // Made-up registrations get a random UUID as agent id, the form a report's agent id
    // takes, and a random token; without this they are numbered ("lab-agent-1").
    void issueUuids();
    // An agent it knows as if it had issued it.
    void addAgent(std::string agentId, std::string agentToken);
    // Every later request of `method` ("POST", "GET" or "PUT") is answered so.
    void setReply(const std::string& method, AgentRegistryReply reply);
    void clearReplies();

    std::vector<AgentRegistryRequest> requests() const;
    // Id -> token of the agents it knows.
    std::map<std::string, std::string> agents() const;

    // Adds its routes; they must come before any catch-all route of the server.
    void installRoutes(httplib::Server& server);

    // The options of the lab's program: "--registry-base PATH", "--registry-agent ID=TOKEN",
    // "--registry-status METHOD=STATUS", "--registry-body METHOD=TEXT" and
    // "--registry-delay METHOD=MS". False when `name` is none of them; throws
    // std::invalid_argument for a value it cannot use.
    bool applyOption(const std::string& name, const std::string& value);

    // The registry's answer for an agent, as JSON text; the values may hold anything.
    static std::string recordBody(const std::string& agentId, const std::string& agentToken);

  private:
    struct Answer {
        int status = 200;
        std::string body;
    };
    // The agent id of a raw path "<base>v2/agents/<segment>", decoded; none for another path.
    std::optional<std::string> agentIdOf(const std::string& rawPath) const;
    Answer defaultAnswer(const std::string& method, const std::optional<std::string>& agentId,
                         const std::string& authorization);

    Pause pause_;
    mutable std::mutex mutex_;
    std::string basePath_ = "/";
    std::deque<std::pair<std::string, std::string>> toIssue_;
    uint64_t issued_ = 0;
    bool uuids_ = false;
    std::map<std::string, std::string> agents_;
    std::map<std::string, AgentRegistryReply> replies_;
    std::vector<AgentRegistryRequest> requests_;
};

}  // namespace tavri::lab
