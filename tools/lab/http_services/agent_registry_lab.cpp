/*
 * Plays an agent registry over HTTP for tests. One handler serves POST, GET and PUT: it records
 * the request, checks the path against the current base path, waits if a delay is set, and then
 * sends either the reply set for that method or the answer worked out from the known agents. Tests
 * steer it through the setters, or through applyOption when the settings come from a command line.
 * The handler and these calls share the state under mutex_, which is not held during a delay.
 */
#include "http_services/agent_registry_lab.h"
#include "http_services/lab_options.h"

#include <charconv>
#include <random>
#include <stdexcept>

#include <httplib.h>

namespace tavri::lab {
namespace {

constexpr const char* kJson = "application/json";
constexpr std::string_view kAgents = "v2/agents";

std::string jsonString(const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX in either letter case: "a%2Fb" gives "a/b". A "%" without two hex digits after it,
// as in "a%4" or "%zz", makes the whole text invalid. "+" stays a plus.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string decimal(uint64_t value) {
    // The largest 64-bit value has 20 digits, so the buffer always suffices and the error code
    // needs no check.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end);
}

// Random bytes as lowercase hexadecimal, `dashesAt` marking where a dash goes before a byte.
std::string randomHex(std::size_t bytes, std::initializer_list<std::size_t> dashesAt = {}) {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device device;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        // A dash is added before byte i when i is listed, so {4, 6, 8, 10} on 16 bytes gives the
        // 8-4-4-4-12 grouping of a UUID.
        for (const std::size_t at : dashesAt)
            out += at == i ? "-" : "";
        const auto byte = static_cast<unsigned>(device()) & 0xffu;
        out += hex[byte >> 4];
        out += hex[byte & 0x0f];
    }
    return out;
}

// A random (version 4) UUID in its text form.
std::string randomUuid() {
    std::string uuid = randomHex(16, {4, 6, 8, 10});
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth, whose
    // top two bits must be binary 10, so the digit is mapped to 8, 9, a or b: "d" is 13, 13 & 3 is
    // 1, giving "9".
    uuid[14] = '4';
    uuid[19] = "89ab"[hexDigit(uuid[19]) & 3];
    return uuid;
}

// Prefers the target as it was sent, because httplib decodes request.path and an encoded slash
// inside an id could no longer be told from a separator. Without a "?" find gives npos and the
// whole text is kept.
std::string rawPathOf(const httplib::Request& request) {
    const std::string& target = request.target.empty() ? request.path : request.target;
    return target.substr(0, target.find('?'));
}

}  // namespace

AgentRegistryLab::AgentRegistryLab(Pause pause) : pause_(std::move(pause)) {}

void AgentRegistryLab::setBasePath(std::string basePath) {
    // The slashes at both ends let the paths be formed by plain joining: "/lab/" and "v2/agents"
    // make "/lab/v2/agents". A single "/" meets both conditions. A bad value throws before
    // anything changes.
    if (!basePath.starts_with('/') || !basePath.ends_with('/'))
        throw std::invalid_argument("the registry's base path starts and ends with /: " + basePath);
    std::lock_guard lock(mutex_);
    basePath_ = std::move(basePath);
}

void AgentRegistryLab::issue(std::string agentId, std::string agentToken) {
    std::lock_guard lock(mutex_);
    toIssue_.emplace_back(std::move(agentId), std::move(agentToken));
}

void AgentRegistryLab::issueUuids() {
    std::lock_guard lock(mutex_);
    uuids_ = true;
}

void AgentRegistryLab::addAgent(std::string agentId, std::string agentToken) {
    std::lock_guard lock(mutex_);
    // An id that is already known gets the new token, and the old one stops working.
    agents_[std::move(agentId)] = std::move(agentToken);
}

void AgentRegistryLab::setReply(const std::string& method, AgentRegistryReply reply) {
    std::lock_guard lock(mutex_);
    // Replaces the method's former reply as a whole, whereas applyOption changes one field and
    // keeps the others.
    replies_[method] = std::move(reply);
}

void AgentRegistryLab::clearReplies() {
    std::lock_guard lock(mutex_);
    replies_.clear();
}

std::vector<AgentRegistryRequest> AgentRegistryLab::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::map<std::string, std::string> AgentRegistryLab::agents() const {
    std::lock_guard lock(mutex_);
    return agents_;
}

std::string AgentRegistryLab::recordBody(const std::string& agentId,
                                         const std::string& agentToken) {
    return R"({"agent_id":)" + jsonString(agentId) + R"(,"agent_token":)" + jsonString(agentToken) +
           "}";
}

// Reads basePath_, so the caller must hold mutex_. With base "/", "/v2/agents/a%2Fb" gives "a/b",
// while "/v2/agents/a/b" and "/v2/agents/" give none.
std::optional<std::string> AgentRegistryLab::agentIdOf(const std::string& rawPath) const {
    const std::string prefix = basePath_ + std::string(kAgents) + "/";
    if (!rawPath.starts_with(prefix))
        return std::nullopt;
    const std::string segment = rawPath.substr(prefix.size());
    // Slashes are looked for before decoding, so an encoded one counts as part of the id.
    if (segment.empty() || segment.find('/') != std::string::npos)
        return std::nullopt;
    return percentDecoded(segment);
}

// Reads and changes the agents, so the caller must hold mutex_. For methods other than POST
// agentId must have a value; the handler ensures this by answering 404 first.
AgentRegistryLab::Answer AgentRegistryLab::defaultAnswer(const std::string& method,
                                                         const std::optional<std::string>& agentId,
                                                         const std::string& authorization) {
    if (method == "POST") {
        std::pair<std::string, std::string> agent;
        if (!toIssue_.empty()) {
            agent = std::move(toIssue_.front());
            toIssue_.pop_front();
        } else {
            // Counts made-up registrations and not those taken from the queue, so the first
            // made-up one is "lab-agent-1" with token "lab-token-1-c0ffee" however many were
            // issued before it.
            ++issued_;
            if (uuids_)
                agent = {randomUuid(), randomHex(24)};
            else
                agent = {"lab-agent-" + decimal(issued_),
                         "lab-token-" + decimal(issued_) + "-c0ffee"};
        }
        // Remembered at once, so that the agent can be verified with its new token in the next
        // request.
        agents_[agent.first] = agent.second;
        return Answer{200, recordBody(agent.first, agent.second)};
    }
    // An unknown id gives 404 whatever the header says; 401 means the id is known but the header
    // is not exactly "Bearer " and its token. GET and PUT are treated alike: a PUT body is
    // recorded but changes no agent.
    const auto known = agents_.find(*agentId);
    if (known == agents_.end())
        return Answer{404, ""};
    if (authorization != "Bearer " + known->second)
        return Answer{401, ""};
    return Answer{200, recordBody(known->first, known->second)};
}

void AgentRegistryLab::installRoutes(httplib::Server& server) {
    // The handler keeps a pointer to this object, so the object must outlive the server's use of
    // the routes.
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        const std::string rawPath = rawPathOf(request);
        AgentRegistryReply reply;
        std::optional<std::string> agentId;
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the path is judged, so a request that ends in 404 is also found in
            // requests().
            requests_.push_back(AgentRegistryRequest{
                request.method, rawPath, request.get_header_value("Authorization"),
                request.get_header_value("Content-Type"), request.body});
            if (request.method == "POST") {
                // The base path is compared here for each request, not built into the routes, so
                // setBasePath also works after they are installed.
                known = rawPath == basePath_ + std::string(kAgents);
            } else {
                agentId = agentIdOf(rawPath);
                known = agentId.has_value();
            }
            // Copied under the lock, so the delay and the answer below use one consistent reply
            // even if a test replaces it meanwhile.
            if (auto it = replies_.find(request.method); it != replies_.end())
                reply = it->second;
        }
        if (!known) {
            response.status = 404;
            return;
        }
        // Runs without the lock; otherwise a long delay would hold up other requests and the calls
        // of the test itself.
        if (reply.delay.count() > 0)
            pause_(reply.delay);
        Answer answer;
        // A set status wins, with an empty body unless one is given; a body alone goes out with
        // 200. In both cases no agent is registered or checked, so a POST leaves the known agents
        // as they are.
        if (reply.status) {
            answer = Answer{*reply.status, reply.body.value_or("")};
        } else if (reply.body) {
            answer = Answer{200, *reply.body};
        } else {
            // Locked again because defaultAnswer uses the agents. They are looked up after the
            // delay, so an agent added during it is found.
            std::lock_guard lock(mutex_);
            answer =
                defaultAnswer(request.method, agentId, request.get_header_value("Authorization"));
        }
        response.status = answer.status;
        if (!answer.body.empty())
            response.set_content(answer.body, kJson);
    };
    // The optional prefix lets any base path reach the handler, which then does the exact check.
    // The ".+" also admits slashes, so "/v2/agents/a/b" is recorded and answered 404 by the
    // handler.
    server.Post(R"(/(.*/)?v2/agents)", handle);
    server.Get(R"(/(.*/)?v2/agents/.+)", handle);
    server.Put(R"(/(.*/)?v2/agents/.+)", handle);
}

bool AgentRegistryLab::applyOption(const std::string& name, const std::string& value) {
    if (name == "--registry-base") {
        setBasePath(value);
        return true;
    }
    if (name == "--registry-agent") {
        auto [id, token] = split(value);
        addAgent(id, token);
        return true;
    }
    // Checked before the value is split, so an option meant for something else returns false
    // without its value being judged.
    if (name != "--registry-status" && name != "--registry-body" && name != "--registry-delay")
        return false;
    auto [method, setting] = split(value);
    if (method != "POST" && method != "GET" && method != "PUT")
        throw std::invalid_argument("the registry answers POST, GET and PUT, not " + method);
    // Taken only here because setBasePath and addAgent lock mutex_ themselves, and locking a
    // std::mutex twice in one thread is undefined.
    std::lock_guard lock(mutex_);
    // Creates the entry on first use and otherwise adds to it, so a status and a delay given for
    // POST both hold. With a delay alone the usual answer still follows, just later.
    AgentRegistryReply& reply = replies_[method];
    if (name == "--registry-status")
        reply.status = number(setting);
    else if (name == "--registry-body")
        reply.body = setting;
    else
        reply.delay = std::chrono::milliseconds(number(setting));
    return true;
}

}  // namespace tavri::lab
