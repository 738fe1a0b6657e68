/*
 * Drives AgentRegistryService against a local HTTPS lab server, with a preference file on disk and
 * a fake clock, and compares what was asked, returned, stored and logged. An exchange test writes
 * its starting state with storeKeys() or starts without any, brings up the server with startLab(),
 * runs the service and reads both sides back through requestLines() and storedKeys(). What one
 * call leaves for the next is in the preference file, which is why its exact keys matter. The last
 * tests need no server: they cover reading the stored identity, building addresses and describing
 * the agent.
 */
#include "tavri_core/agent_registry_service.h"

#include "core_test_support.h"
#include "http_services/http_lab_server.h"
#include "support/log_capture.h"
#include "tavri_common/number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tavri {
namespace {

using test::runTask;

// The limit itself still counts as recent: a last answer kWindow ms ago sends no request, one
// kWindow + 1 ms ago does.
constexpr int64_t kWindow = AgentRegistryService::defaultWindowMs;
// Logged whenever a new agent is about to be requested, so these lines also come before a POST
// that is then refused or times out.
const std::string kFirstStartLog[] = {"INFO nao possui identidade armazenada no storage",
                                      "INFO requisitando um novo agente"};
const std::string kKept = "INFO ja possui identidade armazenada no storage - stored-1";
// Expected once per failed request, so a GET and a PUT that both fail leave it twice.
const std::string kFailed = "SEVERE Mantendo o mesmo agent-id após erro";
const std::string kDeleting = "INFO Deleting identity from storage";

// Order does not matter when stored keys are compared.
nlohmann::json unordered(const Json& object) {
    // nlohmann::json keeps object keys sorted, so writing and parsing again drops the order in
    // which the keys were inserted.
    return nlohmann::json::parse(writeJson(object));
}

class AgentRegistryExchange : public test::PreferencesFixture {
  protected:
    // The certificates are made once and shared by all tests of the suite; startLab() reads their
    // paths, so they have to exist before any server starts.
    static void SetUpTestSuite() { tls = std::make_unique<test::LabCertificates>(); }
    static void TearDownTestSuite() { tls.reset(); }

    // A registry that knows the stored agent "stored-1".
    void startLab() {
        // Port 0 lets the system pick a free port. Each call replaces the previous server, so its
        // list of requests starts empty.
        lab = std::make_unique<lab::HttpLabServer>(lab::HttpLabOptions{
            "127.0.0.1", 0, tls->files.serverCertificate.string(), tls->files.serverKey.string()});
        lab->registry().setBasePath("/registry/");
        lab->registry().addAgent("stored-1", "stored-token");
        lab->start();
    }
    // Reads the port from the running lab, so startLab() has to come first.
    PeerService registryService() const {
        return PeerService{ServicesEnum::agentRegistry, "https", "127.0.0.1",
                           std::vector<int64_t>{lab->port()}, "registry/"};
    }
    // Stores these keys (without the prefix) as the file the next access reads.
    void storeKeys(const Json& keys) {
        std::filesystem::create_directories(preferenceFile().parent_path());
        // Starts from an empty object and overwrites the file, so no key of an earlier row
        // survives.
        Json file = Json::object();
        for (const auto& [key, value] : keys.items())
            file["tavri_desktop." + key] = value;
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // reopen() lets the file be read again.
        std::ofstream(preferenceFile()) << writeJson(file);
        reopen();
    }
    Json storedKeys() const {
        // A file that was never written counts as one without keys, so a test that expects nothing
        // stored can compare with an empty object either way.
        if (!std::filesystem::exists(preferenceFile()))
            return Json::object();
        Json keys = Json::object();
        // Kept in a named variable because items() only refers to its object; looping over the
        // items() of a temporary would read a destroyed value.
        const Json file = storedFile();
        for (const auto& [key, value] : file.items())
            keys[key.substr(std::string("tavri_desktop.").size())] = value;
        return keys;
    }
    // "METHOD path authorization", and the checks every request must pass.
    std::vector<std::string> requestLines() const {
        std::vector<std::string> lines;
        for (const auto& request : lab->registry().requests()) {
            // A request without an authorization header ends after the path, with no trailing
            // space. The POST for a new agent is expected in that form, as there is no token yet.
            lines.push_back(request.method + " " + request.path +
                            (request.authorization.empty() ? "" : " " + request.authorization));
            if (request.method == "GET") {
                EXPECT_EQ(request.body, "");
                continue;
            }
            // The line just added names the request if one of the checks below fails.
            EXPECT_EQ(request.contentType, "application/json") << lines.back();
            const AgentRegistry record = AgentRegistry::fromJson(parseJson(request.body));
            // The cast compares only the AgentInfo part of the record; id and token are checked
            // separately because they depend on the method.
            EXPECT_EQ(static_cast<const AgentInfo&>(record), AgentInfo()) << lines.back();
            if (request.method == "POST") {
                // A POST asks for a new identity, so it must not carry an id or token of its own.
                EXPECT_EQ(record.agentId, std::nullopt);
                EXPECT_EQ(record.agentToken, std::nullopt);
            } else {
                // The token in the body has to be the one in the header. A missing token turns
                // into "Bearer " and so cannot match a real one.
                EXPECT_EQ("Bearer " + record.agentToken.value_or(""), request.authorization);
            }
        }
        return lines;
    }

    static inline std::unique_ptr<test::LabCertificates> tls;
    std::unique_ptr<lab::HttpLabServer> lab;
    FakeClock clock;
};

Identity identity(std::string id, std::string token) {
    return Identity{std::move(id), std::move(token), ""};
}

// One run of getAgentIdentity(): what is stored and how the lab answers beforehand, then what must
// have been sent, returned, stored and logged.
struct Row {
    const char* name;
    Json stored;                         // without "lastSeenAgentRegistry"
    std::optional<int64_t> lastSeenAgo;  // now minus the stored last answer
    // Replies by HTTP method that replace the lab's own; a method without an entry is answered as
    // usual.
    std::map<std::string, lab::AgentRegistryReply> replies;
    // Id and token the lab is to hand out next, in place of lab-agent-1 and its token.
    std::optional<std::pair<std::string, std::string>> issued;
    std::vector<std::string> requests;
    std::optional<AgentIdentity> returned;  // none: the call fails
    Json storedAfter;                       // "lastSeenAgentRegistry" included
    std::vector<std::string> log;           // INFO and above
};

// With a due identity the service sends GET and then PUT; with none it sends POST and then PUT
// with the new token. The rows vary the stored state, its age and the answers around these two
// paths.
TEST_F(AgentRegistryExchange, RegistersVerifiesAndKeepsTheIdentityAsTheRegistryAnswers) {
    // Read once and used in every row: the fake clock is not advanced here, so the times the
    // service stores can be compared exactly.
    const int64_t now = clock.epochMillis();
    // In these rows actualState 0 goes with registrado, 1 with naoRegistrado and 2 with bloqueado.
    const Json storedPair = {
        {"agentId", "stored-1"}, {"agentToken", "stored-token"}, {"actualState", 0}};
    // Takes keys by value, so storedPair stays unchanged for the other rows; a key present in both
    // gets the value from more.
    auto with = [](Json keys, const Json& more) {
        for (const auto& [key, value] : more.items())
            keys[key] = value;
        return keys;
    };
    const AgentIdentity kept{AgentRegistryState::registrado, identity("stored-1", "stored-token")};
    const AgentIdentity unregistered{AgentRegistryState::naoRegistrado, std::nullopt};
    const std::string get = "GET /registry/v2/agents/stored-1 Bearer stored-token";
    const std::string put = "PUT /registry/v2/agents/stored-1 Bearer stored-token";
    const std::string post = "POST /registry/v2/agents";
    const std::string putNew = "PUT /registry/v2/agents/lab-agent-1 Bearer lab-token-1-c0ffee";
    const Json registeredNew = {{"lastSeenAgentRegistry", now},
                                {"agentId", "lab-agent-1"},
                                {"agentToken", "lab-token-1-c0ffee"},
                                {"actualState", 0}};
    const AgentIdentity newAgent{AgentRegistryState::registrado,
                                 identity("lab-agent-1", "lab-token-1-c0ffee")};
    // Sets the status only: no body is given and the reply is not delayed.
    auto status = [](int code) { return lab::AgentRegistryReply{code, std::nullopt, {}}; };
    // For statuses that say nothing about the identity. The PUT is still sent after the failed
    // GET, the pair stays, and the stored time remains now - kWindow - 1, so the next call is due
    // again.
    auto failingBoth = [&](const char* name, int code) {
        return Row{name,
                   storedPair,
                   kWindow + 1,
                   {{"GET", status(code)}, {"PUT", status(code)}},
                   std::nullopt,
                   {get, put},
                   kept,
                   with(storedPair, {{"lastSeenAgentRegistry", now - kWindow - 1}}),
                   {kFailed, kFailed}};
    };
    // For answers to the GET that end the identity: no PUT follows, agentId and agentToken are
    // gone, and only the time of the answer and actualState 1 remain. The log is a parameter
    // because 410 clears the pair without the deleting line.
    auto clearedBy = [&](const char* name, int code, std::vector<std::string> log) {
        return Row{name,          storedPair,
                   kWindow + 1,   {{"GET", status(code)}},
                   std::nullopt,  {get},
                   unregistered,  {{"lastSeenAgentRegistry", now}, {"actualState", 1}},
                   std::move(log)};
    };
    std::vector<std::string> firstStart(std::begin(kFirstStartLog), std::end(kFirstStartLog));
    auto plus = [](std::vector<std::string> lines, const std::string& line) {
        lines.push_back(line);
        return lines;
    };

    // Three outcomes need telling apart. An answer such as 400 moves lastSeenAgentRegistry to now,
    // a failure such as 503 leaves it, and an unusable 200 or 201 makes the call throw with the
    // file unchanged. A last answer in the future is tolerated when 1 minute ahead but triggers a
    // check when 10 minutes ahead, so a clock that was set back cannot postpone the check for
    // long.
    const Row rows[] = {
        {"first start",
         Json::object(),
         std::nullopt,
         {},
         std::nullopt,
         {post, putNew},
         newAgent,
         registeredNew,
         firstStart},
        {"inside the window",
         storedPair,
         kWindow,
         {},
         std::nullopt,
         {},
         kept,
         with(storedPair, {{"lastSeenAgentRegistry", now - kWindow}}),
         {kKept}},
        {"the window and 1 ms",
         storedPair,
         kWindow + 1,
         {},
         std::nullopt,
         {get, put},
         kept,
         with(storedPair, {{"lastSeenAgentRegistry", now}}),
         {}},
        failingBoth("503 keeps the pair and the time of the last answer", 503),
        failingBoth("504", 504),
        failingBoth("429", 429),
        {"400 is an answer: its time is kept",
         storedPair,
         kWindow + 1,
         {{"GET", status(400)}, {"PUT", status(400)}},
         std::nullopt,
         {get, put},
         kept,
         with(storedPair, {{"lastSeenAgentRegistry", now}}),
         {}},
        clearedBy("204", 204, {kDeleting}),
        clearedBy("401", 401, {kDeleting}),
        clearedBy("403", 403, {kDeleting}),
        clearedBy("410 to the GET", 410, {}),
        {"410 to the POST blocks",
         Json::object(),
         std::nullopt,
         {{"POST", status(410)}},
         std::nullopt,
         {post},
         AgentIdentity{AgentRegistryState::bloqueado, std::nullopt},
         Json{{"lastSeenAgentRegistry", now}, {"actualState", 2}},
         firstStart},
        {"a blocked agent inside the window asks nothing",
         Json{{"actualState", 2}},
         1000,
         {},
         std::nullopt,
         {},
         AgentIdentity{AgentRegistryState::bloqueado, std::nullopt},
         Json{{"lastSeenAgentRegistry", now - 1000}, {"actualState", 2}},
         {}},
        {"silence until the 2 s cut",
         Json::object(),
         std::nullopt,
         {{"POST", lab::AgentRegistryReply{std::nullopt, std::nullopt, std::chrono::seconds(4)}}},
         std::nullopt,
         {post},
         unregistered,
         Json::object(),
         plus(firstStart, kFailed)},
        {"actualState 7 registers anew",
         Json{{"agentId", "stored-1"}, {"agentToken", "stored-token"}, {"actualState", 7}},
         1000,
         {},
         std::nullopt,
         {post, putNew},
         newAgent,
         registeredNew,
         firstStart},
        {"a pair without actualState reads as registered",
         Json{{"agentId", "stored-1"}, {"agentToken", "stored-token"}},
         1000,
         {},
         std::nullopt,
         {},
         kept,
         Json{{"agentId", "stored-1"},
              {"agentToken", "stored-token"},
              {"lastSeenAgentRegistry", now - 1000}},
         {kKept}},
        {"a last answer 1 minute ahead is recent",
         storedPair,
         -60'000,
         {},
         std::nullopt,
         {},
         kept,
         with(storedPair, {{"lastSeenAgentRegistry", now + 60'000}}),
         {kKept}},
        {"a last answer 10 minutes ahead is not",
         storedPair,
         -600'000,
         {},
         std::nullopt,
         {get, put},
         kept,
         with(storedPair, {{"lastSeenAgentRegistry", now}}),
         {}},
        {"an issued id holding a slash",
         Json::object(),
         std::nullopt,
         {},
         std::pair<std::string, std::string>{"team/agent 1", "slash-token"},
         {post, "PUT /registry/v2/agents/team%2Fagent%201 Bearer slash-token"},
         AgentIdentity{AgentRegistryState::registrado, identity("team/agent 1", "slash-token")},
         Json{{"lastSeenAgentRegistry", now},
              {"agentId", "team/agent 1"},
              {"agentToken", "slash-token"},
              {"actualState", 0}},
         firstStart},
        {"a 200 with an empty token stores nothing",
         Json::object(),
         std::nullopt,
         {{"POST",
           lab::AgentRegistryReply{200, lab::AgentRegistryLab::recordBody("agent-x", ""), {}}}},
         std::nullopt,
         {post},
         std::nullopt,
         Json::object(),
         firstStart},
        {"a 201 with a control character in the id stores nothing",
         storedPair,
         kWindow + 1,
         {{"GET",
           lab::AgentRegistryReply{
               201, lab::AgentRegistryLab::recordBody("stored-1\r\nX: y", "t"), {}}}},
         std::nullopt,
         {get},
         std::nullopt,
         with(storedPair, {{"lastSeenAgentRegistry", now - kWindow - 1}}),
         {}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json stored = row.stored;
        // A negative age lies in the future: -60'000 stores now + 60'000. Without a value the key
        // is left out altogether, as on a first start.
        if (row.lastSeenAgo)
            stored["lastSeenAgentRegistry"] = now - *row.lastSeenAgo;
        storeKeys(stored);
        startLab();
        // Replies and the issued identity go in before the service runs, since they belong to the
        // lab created for this row.
        for (const auto& [method, reply] : row.replies)
            lab->registry().setReply(method, reply);
        if (row.issued)
            lab->registry().issue(row.issued->first, row.issued->second);

        // Created anew for each row, so the lines compared below come from this run alone.
        test::LogCapture logs;
        const AgentRegistryService service(kWindow, TavriStorageRepository(), clock);
        // Stays empty if the call throws JsonConversionError, which is how a row without a
        // returned identity is recognised. Any other exception is not caught and fails the test.
        std::optional<AgentIdentity> returned;
        try {
            returned = runTask(service.getAgentIdentity(registryService(), AgentInfo()));
        } catch (const JsonConversionError&) {
        }

        // Also runs the checks on the body and content type of each request, not just the
        // comparison of the lines.
        EXPECT_EQ(requestLines(), row.requests);
        EXPECT_EQ(returned, row.returned);
        // Compares the whole set of keys, so a leftover key fails the row just as a missing one
        // does.
        EXPECT_EQ(unordered(storedKeys()), unordered(row.storedAfter));
        EXPECT_EQ(logs.linesOf("AgentRegistryService"), row.log);
        for (const auto& record : logs.recordsOf("AgentRegistryService")) {
            // A failure that is swallowed must still leave its cause in the log, as the returned
            // identity does not show it.
            if (record.level == LogLevel::severe) {
                EXPECT_TRUE(record.error.has_value());
                EXPECT_TRUE(record.stackTrace.has_value());
            }
        }
        lab->stop();
    }
}

// A file that cannot be read must surface as an error instead of passing for an empty one. Both
// the full exchange and the plain read of the identity have to throw, with no request sent and the
// file left byte for byte as it was.
TEST_F(AgentRegistryExchange, AnUnreadablePreferenceFileAsksTheRegistryNothing) {
    // Due for a check with the registry; read as empty, it would register a new agent.
    storeKeys({{"agentId", "stored-1"},
               {"agentToken", "stored-token"},
               {"actualState", 0},
               {"lastSeenAgentRegistry", clock.epochMillis() - kWindow - 1}});
    const std::string before = test::fileText(preferenceFile());
    startLab();
    const AgentRegistryService service(kWindow, TavriStorageRepository(), clock);
    for (const auto at :
         {test::FailingPreferenceReads::At::open, test::FailingPreferenceReads::At::read}) {
        // Makes the next access go back to the file; values already loaded would hide the failure
        // set up below.
        reopen();
        // Lives for one pass of the loop, so the comparison after the loop can read the file
        // normally.
        const test::FailingPreferenceReads failing(at, EACCES);
        EXPECT_THROW(runTask(service.getAgentIdentity(registryService(), AgentInfo())),
                     std::system_error);
        EXPECT_THROW(runTask(service.getIdentityFromStorage()), std::system_error);
    }
    EXPECT_EQ(requestLines(), std::vector<std::string>{});
    EXPECT_EQ(test::fileText(preferenceFile()), before);
    lab->stop();
}

TEST_F(AgentRegistryExchange, NoTokenReachesTheLog) {
    startLab();
    // Lets the most detailed records through, as a token could appear there first. The destructor
    // puts the level back even when an ASSERT leaves the test early; the tests that compare log
    // lines expect INFO and above.
    struct EveryLevel {
        EveryLevel() { Logger::setRootLevel(LogLevel::finest); }
        ~EveryLevel() { Logger::setRootLevel(LogLevel::info); }
    } everyLevel;
    test::LogCapture logs;
    const AgentRegistryService service(kWindow, TavriStorageRepository(), clock);
    // Registers a new agent, which brings the first token, lab-token-1-c0ffee, into play.
    const auto first = runTask(service.getAgentIdentity(registryService(), AgentInfo()));
    ASSERT_EQ(first.first, AgentRegistryState::registrado);

    // A day later the registry hands out a new token, and then fails the update.
    clock.advanceMillis(kWindow + 1);
    lab->registry().addAgent("lab-agent-1", "rotated-token");
    lab->registry().setReply(
        "GET", {200, lab::AgentRegistryLab::recordBody("lab-agent-1", "rotated-token"), {}});
    // The failing answer repeats the token in its body, so an error text that quotes the response
    // would be caught.
    lab->registry().setReply("PUT", {503, R"({"agent_token":"rotated-token"})", {}});
    const auto second = runTask(service.getAgentIdentity(registryService(), AgentInfo()));
    // The new token from the GET is kept although the PUT after it fails.
    ASSERT_EQ(second, (AgentIdentity{AgentRegistryState::registrado,
                                     identity("lab-agent-1", "rotated-token")}));

    // Without any records the loop below would pass without having checked anything.
    ASSERT_FALSE(logs.records().empty());
    for (const auto& record : logs.records()) {
        for (const std::string& text :
             {record.message, record.error.value_or(""), record.stackTrace.value_or("")}) {
            EXPECT_EQ(text.find("lab-token-1-c0ffee"), std::string::npos) << text;
            EXPECT_EQ(text.find("rotated-token"), std::string::npos) << text;
        }
    }
    // The preference file holds the token, so only its owner may read or write it.
    EXPECT_EQ(test::modeOf(preferenceFile()), 0600u);
}

// An answer nested too deeply must end in JsonNestingError, which callers can tell from other
// failures, and must leave nothing stored.
TEST_F(AgentRegistryExchange, ADeeplyNestedAnswerIsRefusedAsSuch) {
    startLab();
    // Four times the limit, so the refusal does not hinge on how the outermost levels are counted.
    lab->registry().setReply("POST", {200, lab::deeplyNestedJson(4 * jsonNestingLimit), {}});
    const AgentRegistryService service(kWindow, TavriStorageRepository(), clock);
    EXPECT_THROW(runTask(service.getAgentIdentity(registryService(), AgentInfo())),
                 JsonNestingError);
    EXPECT_EQ(storedKeys(), Json::object());
    lab->stop();
}

// Reads the identity from the file alone, without a server. A blocked state still returns the
// stored pair next to it.
TEST_F(AgentRegistryExchange, TheStoredIdentityAlone) {
    struct Case {
        Json stored;
        AgentIdentity read;
    };
    const AgentIdentity none{AgentRegistryState::naoRegistrado, std::nullopt};
    // A state outside the known values, such as -1, discards even a complete pair. The rows
    // without actualState fail because of the pair alone: a number as token, an empty token or a
    // line break in the id is enough, while a good pair would read as registered.
    const Case cases[] = {
        {Json::object(), none},
        {Json{{"agentId", "a"}, {"agentToken", "t"}, {"actualState", 2}},
         {AgentRegistryState::bloqueado, identity("a", "t")}},
        {Json{{"agentId", "a"}, {"agentToken", "t"}, {"actualState", -1}}, none},
        {Json{{"agentId", "a"}, {"agentToken", 5}}, none},
        {Json{{"agentId", "a"}, {"agentToken", ""}}, none},
        {Json{{"agentId", "a\n"}, {"agentToken", "t"}}, none},
        {Json{{"agentToken", "t"}, {"actualState", 0}}, none},
    };
    const AgentRegistryService service(kWindow, TavriStorageRepository(), clock);
    for (const Case& c : cases) {
        // The one service is used for all rows, so it has to pick up the rewritten file on each
        // read.
        storeKeys(c.stored);
        EXPECT_EQ(runTask(service.getIdentityFromStorage()), c.read) << writeJson(c.stored);
    }
}

TEST(AgentRegistryAddresses, TheBasePathAndTheIdBuildTheAddress) {
    // The first port of the list is used, here 8443. The base path may come with or without a
    // leading slash: "api/" and "/root/" both end up between single slashes.
    const PeerService v4{ServicesEnum::agentRegistry, "https", "reg.example",
                         std::vector<int64_t>{8443, 9443}, "api/"};
    EXPECT_EQ(AgentRegistryService::baseUriAgentRegistry(v4),
              "https://reg.example:8443/api/v2/agents");
    // The id has to stay one path segment, so its slash becomes %2F and its percent sign %25,
    // while the dot and tilde remain.
    EXPECT_EQ(AgentRegistryService::agentUri(v4, "a/b c%.~é"),
              "https://reg.example:8443/api/v2/agents/a%2Fb%20c%25.~%C3%A9");
    // Left as "..", the id could resolve to the parent address instead of naming an agent.
    EXPECT_EQ(AgentRegistryService::agentUri(v4, ".."),
              "https://reg.example:8443/api/v2/agents/%2E%2E");
    // An IPv6 host needs brackets, or its colons would be taken for a port separator. Without a
    // port list the address names no port.
    const PeerService v6{ServicesEnum::agentRegistry, "http", "::1", std::nullopt, "/root/"};
    EXPECT_EQ(AgentRegistryService::baseUriAgentRegistry(v6), "http://[::1]/root/v2/agents");
}

// Describes the agent as a metric with a single value. It marks a moment, not a span, so event,
// start and end all carry the time of the fake clock.
TEST(AgentInfoService, DescribesThisAgentOnce) {
    FakeClock clock;
    const auto result = AgentInfoService(clock).buildLmapContextMetric();
    EXPECT_EQ(result->task, "agent-info");
    EXPECT_TRUE(result->options.empty());
    // Has to stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0], AgentInfo());
    EXPECT_EQ(result->eventMs, clock.epochMillis());
    EXPECT_EQ(result->startMs, clock.epochMillis());
    EXPECT_EQ(result->endMs, clock.epochMillis());
}

}  // namespace
}  // namespace tavri
