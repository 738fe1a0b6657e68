/*
 * Runs the choice of servers from the service lists to the admission request, with scripted
 * answers and a fake clock in place of the network. A test fills the fixture's lists, latencies
 * and monitor bodies, then select() builds a fresh service and runs it; answer() looks each
 * request up by its URL. Latencies are scripted per pass, which lets a test tell the discarded
 * first pass from the ones that count. Admission is tested on peers made by hand, but needs
 * select() first because that creates the service.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peer_selection/peer_selection_service.h"
#include "scripted_transport.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "tavri_common/exceptions.h"

namespace tavri {
namespace {

using test::ScriptedAnswer;

// These addresses must match what the service builds from the hosts "list4" and "list6" given in
// select(); a request for another address is not answered as a list.
constexpr const char* kListV4 = "https://list4/service-list-v2/services";
constexpr const char* kListV6 = "https://list6/service-list-v2/services";

// One family's document: groups of (description, [(locality, [hosts])]).
struct Locality {
    std::string name;
    // A host may be written with a family prefix, even the other family's: "ipv6.b" in the IPv4
    // list is probed as "ipv4.b".
    std::vector<std::string> hosts;
};
struct Group {
    std::string description;
    std::vector<Locality> localities;
};

// The order of groups and localities is kept in the arrays, since ranks and the order without
// latencies depend on it. The address given here comes back as the autonomous system's ip.
Json familyDocument(const std::vector<Group>& groups, const std::string& ip) {
    Json peers = Json::array();
    for (const auto& group : groups) {
        Json localities = Json::array();
        for (const auto& locality : group.localities)
            localities.push_back({{"locality", locality.name}, {"peers", locality.hosts}});
        peers.push_back({{"description", group.description}, {"localities", localities}});
    }
    return Json{{"request_info", {{"request_ip", ip}}}, {"measurement_peers", peers}};
}

std::string document(const std::string& family, const std::vector<Group>& groups,
                     const std::string& globalHost) {
    // serverMonitor has no "ports" on purpose, so that a test can see the missing key become an
    // empty list; twamp has one port for contrast. globalHost differs between the lists where a
    // test must tell which one supplied the global services.
    Json doc{{"global_services", Json::array({{{"service_name", "agentRegistry"},
                                               {"protocol", "https"},
                                               {"hostname", globalHost},
                                               {"base_path", "r/"}}})},
             {"peer_services",
              Json::array(
                  {{{"service_name", "serverMonitor"}, {"protocol", "https"}, {"base_path", "sm/"}},
                   {{"service_name", "twamp"},
                    {"protocol", "udp"},
                    {"ports", {862}},
                    {"base_path", ""}}})},
             {family, familyDocument(groups, family == "ipv4" ? "203.0.113.7" : "2001:db8::7")}};
    return writeJson(doc);
}

ScriptedAnswer failing() {
    ScriptedAnswer answer;
    answer.fail = true;
    return answer;
}

// latency script of a pretest URL: pass index -> latency (none: no answer).
using Passes = std::vector<std::optional<int64_t>>;

// Holds the script and the service under test. What a test leaves unscripted fails, so a test
// states just the answers it needs.
class Selection : public ::testing::Test {
  protected:
    // An unset list makes its request fail, which is how a test takes one family away.
    std::optional<std::string> list4, list6;
    std::map<std::string, Passes> heads;          // "http://<host>" -> passes
    std::map<std::string, std::string> monitors;  // "https://<host>/sm/measure-allowed" -> body

    // `previous` is how many times this address was already asked, so for a HEAD request it is the
    // index of the pass: with {5, 30} the first probe gets 5 ms and the second 30.
    ScriptedAnswer answer(const HttpRequest& request, int previous) {
        if (request.url == kListV4)
            return list4 ? ScriptedAnswer{200, *list4} : failing();
        if (request.url == kListV6)
            return list6 ? ScriptedAnswer{200, *list6} : failing();
        if (request.method == "HEAD") {
            EXPECT_FALSE(request.followRedirects);
            auto it = heads.find(request.url);
            // A server stays silent in three cases: it has no script, its script has run out, or
            // the entry for this pass is empty. The bounds check must come before the entry is
            // read.
            if (it == heads.end() || previous >= static_cast<int>(it->second.size()) ||
                !it->second[previous]) {
                return failing();
            }
            return ScriptedAnswer{200, "", *it->second[previous]};
        }
        // Whatever is neither a list nor a HEAD probe is taken for a monitor request, which must
        // carry the token of the Identity given to fetchServerMonitor.
        auto it = monitors.find(request.url);
        EXPECT_EQ(request.headers.get("authorization").value_or(""), "Bearer agent-token");
        return it == monitors.end() ? failing() : ScriptedAnswer{200, it->second};
    }

    PeerSelectionResult select() {
        // The task starts before runTask gets to make the application.
        test::ensureCoreApplication();
        // The transport is kept in the fixture so that tests can count its calls. It shares the
        // fixture's clock with the pretest and the service, which is what turns a scripted latency
        // into a measured one without real waiting.
        transport = std::make_shared<test::ScriptedTransport>(
            clock,
            [this](const HttpRequest& request, int previous) { return answer(request, previous); });
        service.emplace(ServiceListService(ServiceListHosts{"list4", "list6"}, transport),
                        LatencyPretestService(clock), ServerMonitorService(transport), transport,
                        clock);
        return test::runTask(service->getPeersByPriority());
    }

    static std::vector<std::string> hosts(const std::vector<MeasurementPeerPtr>& peers) {
        std::vector<std::string> out;
        for (const auto& peer : peers)
            out.push_back(peer->hostname());
        return out;
    }

    FakeClock clock;
    std::shared_ptr<test::ScriptedTransport> transport;
    std::optional<PeerSelectionService> service;
};

TEST_F(Selection, FirstPassIsDiscardedAndServersWithoutLatencyAreDropped) {
    list4 =
        document("ipv4", {{"ISP peers", {{"A", {"a", "ipv6.b"}}, {"C", {"c"}}}}}, "reg.example");
    list6 = document("ipv6", {{"ISP peers", {{"A", {"a"}}}}}, "reg6.example");
    // The first pass does not count: "a" gets 30 and not 5, and "b" is kept with 20 though it was
    // silent at first. "c" answered in the first pass alone and is dropped. "b" then leads "a" by
    // latency.
    heads["http://ipv4.a"] = {5, 30};
    heads["http://ipv4.b"] = {std::nullopt, 20};
    heads["http://ipv4.c"] = {1, std::nullopt};
    heads["http://ipv6.a"] = {std::nullopt, 7};
    const auto result = select();

    EXPECT_EQ(hosts(result.peersV4), (std::vector<std::string>{"ipv4.b", "ipv4.a"}));
    EXPECT_EQ(result.peersV4[1]->latencyMs(), 30.0);
    EXPECT_EQ(hosts(result.peersV6), std::vector<std::string>{"ipv6.a"});
    // Two calls each: since somebody answered in the second pass, the silent "c" gets no third
    // chance.
    for (const char* url : {"http://ipv4.a", "http://ipv4.b", "http://ipv4.c", "http://ipv6.a"}) {
        EXPECT_EQ(transport->calls(url), 2) << url;
    }
    ASSERT_TRUE(result.globalServices);
    // With both lists there, the IPv6 one supplies the global services. A server still keeps those
    // of its own list, so the IPv4 peer below has "reg.example".
    EXPECT_EQ(result.globalServices->find(ServicesEnum::agentRegistry)->hostname, "reg6.example");
    EXPECT_EQ(result.autonomousSystemV4->ip, "203.0.113.7");
    EXPECT_EQ(result.autonomousSystemV6->ip, "2001:db8::7");

    // Every server gets the list's services on its own host, with a port list.
    const auto& peer = *result.peersV4[0];
    EXPECT_EQ(peer.service(ServicesEnum::serverMonitor)->hostname, "ipv4.b");
    EXPECT_EQ(peer.service(ServicesEnum::serverMonitor)->ports, std::vector<int64_t>{});
    EXPECT_EQ(peer.service(ServicesEnum::twamp)->ports, std::vector<int64_t>{862});
    EXPECT_EQ(peer.service(ServicesEnum::agentRegistry)->hostname, "reg.example");
    // The duration checked next is 5 for the slowest of the first pass plus 30 for the slowest of
    // the second. The IPv6 server's 7 ms adds nothing, so the families are probed side by side
    // too.
    EXPECT_EQ(result.serviceListResult->startMs, result.serviceListResult->eventMs);
    // The probes of a pass overlap: each pass lasts as long as its slowest answer.
    EXPECT_EQ(result.serviceListResult->endMs - result.serviceListResult->startMs, 5 + 30);
    EXPECT_TRUE(result.serviceListResult->values.empty());
}

TEST_F(Selection, ThirdPassOnlyWhenNothingAnswered) {
    list4 = document("ipv4", {{"IX peers", {{"A", {"a", "b"}}}}}, "r");
    // Both servers answer the first pass, yet that does not prevent the third: the second pass,
    // where nobody answers, decides. Then "a" gets 40, and "b", still silent, is dropped.
    heads["http://ipv4.a"] = {5, std::nullopt, 40};
    heads["http://ipv4.b"] = {5, std::nullopt, std::nullopt};
    test::LogCapture logs;
    const auto result = select();
    EXPECT_EQ(hosts(result.peersV4), std::vector<std::string>{"ipv4.a"});
    EXPECT_EQ(result.peersV4[0]->latencyMs(), 40.0);
    EXPECT_EQ(transport->calls("http://ipv4.a"), 3);
    // Without an IPv6 list: the IPv4 list's global services, no IPv6 system, one warning.
    EXPECT_FALSE(result.autonomousSystemV6);
    EXPECT_TRUE(result.globalServices);
    EXPECT_TRUE(result.peersV6.empty());
    // Exactly one record: the missing list is reported once, and the silent probes add nothing
    // under this logger.
    ASSERT_EQ(logs.recordsOf("PeerSelectionServiceV2").size(), 1u);
    EXPECT_EQ(logs.recordsOf("PeerSelectionServiceV2")[0].message,
              "Failed to fetch service list for IpFamily.ipv6");
}

// No latencies are scripted, so all three passes fail. Keeping the servers leaves the later
// admission step something to ask. "z" stays before "a" though both have rank 0, so no sorting by
// name takes place here.
TEST_F(Selection, NobodyAnsweringKeepsEveryServerInDocumentOrder) {
    list4 = document(
        "ipv4", {{"IX peers", {{"Z", {"z"}}, {"A", {"a"}}}}, {"ISP peers", {{"M", {"m"}}}}}, "r");
    const auto result = select();
    EXPECT_EQ(hosts(result.peersV4), (std::vector<std::string>{"ipv4.z", "ipv4.a", "ipv4.m"}));
    EXPECT_EQ(transport->calls("http://ipv4.z"), 3);
}

// Losing both lists is not an error at this stage: the selection comes back empty instead of
// throwing.
TEST_F(Selection, NoListsGiveTwoEmptyFamilies) {
    const auto result = select();
    EXPECT_TRUE(result.peersV4.empty());
    EXPECT_TRUE(result.peersV6.empty());
    EXPECT_FALSE(result.globalServices);
    EXPECT_FALSE(result.autonomousSystemV4);
}

TEST_F(Selection, GroupsSharingAValueShareTheirRank) {
    // Both unknown descriptions rank 1 together; the second "ISP peers" group ranks 0.
    list4 = document("ipv4",
                     {{"ISP peers", {{"A", {"slow-isp"}}}},
                      {"Mystery", {{"B", {"mystery"}}}},
                      {"ISP peers", {{"C", {"fast-isp"}}}},
                      {"Also unknown", {{"D", {"fast-unknown"}}}}},
                     "r");
    // Rank goes before latency: "slow-isp" at 50 ms precedes "fast-unknown" at 5 ms. Within a rank
    // the faster leads, even across groups of the document, so "fast-isp" at 10 passes "slow-isp"
    // from the earlier group.
    heads["http://ipv4.slow-isp"] = {1, 50};
    heads["http://ipv4.mystery"] = {1, 20};
    heads["http://ipv4.fast-isp"] = {1, 10};
    heads["http://ipv4.fast-unknown"] = {1, 5};
    const auto result = select();
    EXPECT_EQ(hosts(result.peersV4),
              (std::vector<std::string>{"ipv4.fast-isp", "ipv4.slow-isp", "ipv4.fast-unknown",
                                        "ipv4.mystery"}));
    // "Mystery" has rank 1, the same as "Also unknown", because both descriptions map to one group
    // value.
    EXPECT_EQ(result.peersV4[3]->localityIndex(), 1);
}

MeasurementPeerPtr peer(std::string host, int64_t index, std::optional<double> latency,
                        bool withMonitor = true) {
    PeerServices services;
    if (withMonitor)
        services.set(ServicesEnum::serverMonitor, PeerService{ServicesEnum::serverMonitor, "https",
                                                              host, std::vector<int64_t>{}, "sm/"});
    return std::make_shared<MeasurementPeer>(host, "L-" + host, PeersGroups::ixPeers,
                                             IpFamily::ipv4, index, latency, Json(nullptr),
                                             std::move(services));
}

TEST(PeerOrdering, LatencyFirstThenRankLatencyAndName) {
    // "b" has 5.0 but rank 1, so it follows both peers with 9.0 and rank 0, and those two are
    // settled by name. "n1" and "n2" have the better rank 0 and still come last, as having a
    // latency is compared first.
    std::vector<MeasurementPeerPtr> peers{peer("n1", 0, std::nullopt), peer("b", 1, 5.0),
                                          peer("n2", 0, std::nullopt), peer("z", 0, 9.0),
                                          peer("a", 0, 9.0),           peer("c", 0, 1.0)};
    PeerSelectionService::sortPeers(peers);
    std::vector<std::string> order;
    for (const auto& p : peers)
        order.push_back(p->hostname());
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "z", "b", "n1", "n2"}));
}

TEST_F(Selection, AdmissionAsksInOrderAndRecordsEachAnswer) {
    select();  // makes the service
    const std::string allow = R"({"measureAllowed":true,"measurementToken":"m-token"})";
    monitors["https://refusing/sm/measure-allowed"] =
        R"({"measureAllowed":false,"measurementToken":""})";
    monitors["https://allowing/sm/measure-allowed"] = allow;
    // This server would also allow the measurement; it is here to show that asking stops at the
    // first one that does.
    monitors["https://later/sm/measure-allowed"] = allow;
    std::vector<MeasurementPeerPtr> peers{peer("no-monitor", 0, 1.0, false),
                                          peer("refusing", 0, 2.0), peer("allowing", 0, 3.0),
                                          peer("later", 0, 4.0)};
    test::LogCapture logs;
    const auto [token, chosen] =
        test::runTask(service->fetchServerMonitor(peers, Identity{"agent", "agent-token", ""}));
    EXPECT_EQ(token, "m-token");
    EXPECT_EQ(chosen, peers[2]);
    // Null means never asked, for want of a monitor or because an earlier server allowed; false
    // means asked and refused. The report relies on that difference.
    EXPECT_TRUE(peers[0]->serverMonitorResponse().is_null());
    EXPECT_EQ(peers[1]->serverMonitorResponse(), Json(false));
    EXPECT_EQ(peers[2]->serverMonitorResponse(), Json(true));
    EXPECT_TRUE(peers[3]->serverMonitorResponse().is_null());
    EXPECT_EQ(logs.linesOf("PeerSelectionServiceV2"),
              (std::vector<std::string>{"WARNING Peer no-monitor has no server monitor service",
                                        "SEVERE refusing - Obtained measureAllowed = false."}));

    // With refusals alone there is no server to return, so the call throws. The technical message
    // lists the peers that were tried, while the user message stays general.
    std::vector<MeasurementPeerPtr> refusing{peer("refusing", 0, 2.0)};
    try {
        test::runTask(service->fetchServerMonitor(refusing, Identity{"agent", "agent-token", ""}));
        FAIL() << "no server allowed";
    } catch (const PeerSelectionException& error) {
        EXPECT_EQ(error.message(),
                  "No server available, from service list: [" + refusing[0]->toString() + "]");
        EXPECT_EQ(error.userMessage(),
                  "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.");
    }
}

}  // namespace
}  // namespace tavri
