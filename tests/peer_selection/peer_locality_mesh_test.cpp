/*
 * Checks how measured servers are paired into rows and groups for display, and how the same
 * pairing feeds the service list report. The small builders make peers from a host, a place, a
 * rank and a latency, and shape() flattens the groups to text so a whole arrangement compares in
 * one expectation. The report test fills a selection by hand and reads back the row
 * generateLmapResult puts into its shared service list result, with no network or clock involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "peer_selection/peer_locality_mesh.h"
#include "peer_selection/peer_selection_service.h"

namespace tavri {
namespace {

// The family's prefix goes before the host, so v4("a-p1", ...) has the hostname "ipv4.a-p1" and
// its IPv6 twin "ipv6.a-p1". Rows are paired by what remains without that prefix, so twins need
// the same host text.
MeasurementPeerPtr peer(IpFamily family, std::string host, std::string locality, PeersGroups group,
                        int64_t index, std::optional<double> latency) {
    return std::make_shared<MeasurementPeer>(std::string(hostPrefix(family)) + "." + host,
                                             std::move(locality), group, family, index, latency,
                                             Json(nullptr), PeerServices{});
}
MeasurementPeerPtr v4(std::string host, std::string locality, PeersGroups group, int64_t index,
                      std::optional<double> latency) {
    return peer(IpFamily::ipv4, std::move(host), std::move(locality), group, index, latency);
}
MeasurementPeerPtr v6(std::string host, std::string locality, PeersGroups group, int64_t index,
                      std::optional<double> latency) {
    return peer(IpFamily::ipv6, std::move(host), std::move(locality), group, index, latency);
}

// Each group as "index group: locality(v4 host|-, v6 host|-) ...".
std::vector<std::string> shape(const std::vector<PeerGroup>& groups) {
    // Rows keep the order they were built in, so the comparison covers sorting as well as pairing.
    // A missing peer becomes "-", which tells a row of one family from a full one.
    std::vector<std::string> out;
    for (const auto& group : groups) {
        std::string line =
            std::to_string(group.localityIndex) + " " + std::string(enumName(group.group)) + ":";
        for (const auto& row : group.localities) {
            line += " " + row.locality + "(" + (row.peerV4 ? row.peerV4->hostname() : "-") + "," +
                    (row.peerV6 ? row.peerV6->hostname() : "-") + ")";
        }
        out.push_back(line);
    }
    return out;
}

constexpr auto ISP = PeersGroups::ispPeers;
constexpr auto IX = PeersGroups::ixPeers;
constexpr auto PUB = PeersGroups::publicPeers;
const std::nullopt_t none = std::nullopt;

TEST(LocalityMesh, GroupsAndRowOrder) {
    struct Case {
        std::string name;
        std::vector<MeasurementPeerPtr> peersV4, peersV6;
        std::vector<std::string> expected;
    };
    // In the latency case B and C tie at 2.0 and 1.0, so the name decides. E has only an IPv6
    // latency and follows them, and D and N have none and come last. "Ábaco" sorts after "Zeta"
    // because Á is U+00C1, above Z at U+005A. In the last case IX has index 1 from its IPv4 server
    // although its IPv6 server says 0, and it precedes ISP, also 1, because it appears first.
    const std::vector<Case> cases{
        {"empty", {}, {}, {}},
        {"only IPv6, ordered by the IPv6 indices",
         {},
         {v6("x", "X", IX, 1, 3.0), v6("y", "Y", ISP, 0, none)},
         {"0 ispPeers: Y(-,ipv6.y)", "1 ixPeers: X(-,ipv6.x)"}},
        {"same locality, group and probe form one row; other probes another",
         {v4("a-p1", "A", ISP, 0, 5.0), v4("a-p2", "A", ISP, 0, 4.0)},
         {v6("a-p1", "A", ISP, 0, 6.0)},
         {"0 ispPeers: A(ipv4.a-p2,-) A(ipv4.a-p1,ipv6.a-p1)"}},
        {"two peers of one key collapse into the later one",
         {v4("first", "A", IX, 0, 1.0), v4("second", "A", IX, 0, 9.0)},
         {},
         {"0 ixPeers: A(ipv4.second,-)"}},
        {"latency before none, then IPv4 latency, IPv6 latency, name",
         {v4("n", "N", ISP, 0, none), v4("b", "B", ISP, 0, 2.0), v4("c", "C", ISP, 0, 2.0),
          v4("d", "D", ISP, 0, none)},
         {v6("c", "C", ISP, 0, 1.0), v6("b", "B", ISP, 0, 1.0), v6("e", "E", ISP, 0, 1.0),
          v6("d", "D", ISP, 0, none)},
         {"0 ispPeers: B(ipv4.b,ipv6.b) C(ipv4.c,ipv6.c) E(-,ipv6.e) D(ipv4.d,ipv6.d) "
          "N(ipv4.n,-)"}},
        {"names compare by UTF-16 units, a prefix first",
         {v4("1", "Ábaco", PUB, 0, none), v4("2", "Zeta", PUB, 0, none),
          v4("3", "Ze", PUB, 0, none)},
         {},
         {"0 publicPeers: Ze(ipv4.3,-) Zeta(ipv4.2,-) Ábaco(ipv4.1,-)"}},
        {"a group takes its index from its IPv4 servers; equal indices keep first appearance",
         {v4("i", "I", IX, 1, 1.0), v4("p", "P", PUB, 0, 1.0)},
         {v6("i", "I", IX, 0, 1.0), v6("s", "S", ISP, 1, 1.0)},
         {"0 publicPeers: P(ipv4.p,-)", "1 ixPeers: I(ipv4.i,ipv6.i)", "1 ispPeers: S(-,ipv6.s)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(buildPeerGroups(c.peersV4, c.peersV6)), c.expected) << c.name;
}

// On a tie both families count as the minimum, and so they do when neither has a latency. A family
// without a latency, or without a peer, loses to one that has 2.0.
TEST(LocalityMesh, RowFigures) {
    struct Case {
        MeasurementPeerPtr peerV4, peerV6;
        std::optional<double> min;
        bool v4Min, v6Min;
    };
    const Case cases[] = {
        {v4("a", "A", ISP, 0, 3.0), v6("a", "A", ISP, 0, 5.0), 3.0, true, false},
        {v4("a", "A", ISP, 0, 4.0), v6("a", "A", ISP, 0, 4.0), 4.0, true, true},
        {v4("a", "A", ISP, 0, none), v6("a", "A", ISP, 0, none), none, true, true},
        {nullptr, v6("a", "A", ISP, 0, 2.0), 2.0, false, true},
        {v4("a", "A", ISP, 0, none), v6("a", "A", ISP, 0, 2.0), 2.0, false, true},
    };
    for (const auto& c : cases) {
        const PeerLocalityLatency row{"A", ISP, c.peerV4, c.peerV6};
        EXPECT_EQ(row.minLatency(), c.min);
        EXPECT_EQ(row.isV4MinLatency(), c.v4Min);
        EXPECT_EQ(row.isV6MinLatency(), c.v6Min);
    }
    // The place comes from the peer, "Campinas", and not from the row's own "A"; the end of the
    // host "a-p3" supplies "p3". With neither peer there is nothing to name, and the text is
    // empty.
    EXPECT_EQ((PeerLocalityLatency{"A", ISP, nullptr, v6("a-p3", "Campinas", ISP, 0, none)}
                   .displayName()),
              "Provedor Campinas - p3");
    EXPECT_EQ((PeerLocalityLatency{"A", ISP, nullptr, nullptr}.displayName()), "");
}

// The best row joins the leading server of each family even when they stand in different places,
// unlike the rows of the mesh.
TEST(LocalityMesh, BestPeerRow) {
    EXPECT_FALSE(buildBestPeerLocality({}, {}));
    const auto first6 = v6("b", "B", IX, 0, 1.0);
    const auto onlyV6 = buildBestPeerLocality({}, {first6, v6("c", "C", IX, 0, 2.0)});
    ASSERT_TRUE(onlyV6);
    EXPECT_EQ(onlyV6->locality, "B");
    EXPECT_EQ(onlyV6->peerV6, first6);
    EXPECT_EQ(onlyV6->displayName(), "Melhor Servidor");
    const auto first4 = v4("a", "A", ISP, 0, 1.0);
    // The servers are in A and B: the row takes its locality from the IPv4 one and keeps both
    // peers. The group becomes bestPeers whatever groups they came from, here ISP and IX.
    const auto both = buildBestPeerLocality({first4}, {first6});
    EXPECT_EQ(both->locality, "A");
    EXPECT_EQ(both->group, PeersGroups::bestPeers);
    EXPECT_EQ(both->peerV4, first4);
    EXPECT_EQ(both->peerV6, first6);
}

TEST(SelectionReport, ServiceListValueAndParameters) {
    PeerSelectionResult selection;
    // The two "sp-p1" servers share a row, while Rio has IPv4 alone and Brasília IPv6 alone, so
    // the report must cope with either side missing.
    selection.peersV4 = {v4("sp-p1", "São Paulo", ISP, 0, 3.5), v4("rj-p1", "Rio", ISP, 0, none)};
    selection.peersV6 = {v6("sp-p1", "São Paulo", ISP, 0, 4.5), v6("bsb", "Brasília", IX, 1, 9.0)};
    // São Paulo's IPv4 server was not asked: the IPv6 server's answer stands for the row.
    selection.peersV6[0]->setServerMonitorResponse(Json(true));
    selection.peersV6[1]->setServerMonitorResponse(Json(false));
    selection.autonomousSystemV4 =
        AutonomousSystem{1, std::nullopt, "n", "203.0.113.1", std::nullopt};
    // A system without an address: the report must write "null" for the IPv6 address seen, not
    // fail or leave the column empty.
    selection.autonomousSystemV6 = AutonomousSystem{};
    selection.serviceListResult = std::make_shared<ServiceListResult>();
    const PeerSelectionService service;

    auto result = service.generateLmapResult(selection, false, nullptr, nullptr);
    // The result is the selection's own object, filled in place, so whoever holds the selection
    // sees the new row too.
    EXPECT_EQ(result, selection.serviceListResult);
    ASSERT_EQ(result->values.size(), 1u);
    const ServiceListValue& value = *result->values[0];
    // No chosen server is written as the text "null", not as an absent value.
    EXPECT_EQ(value.selectedLocalityV4, "null");
    EXPECT_EQ(value.selectedPeerV6, "null");
    EXPECT_EQ(value.ipPublicSeenV4, "203.0.113.1");
    EXPECT_EQ(value.ipPublicSeenV6, "null");
    EXPECT_TRUE(value.anomaliesDetected.empty());
    // Rio was never asked, so its answer stays JSON null, which is distinct from Brasília's
    // refusal, false. Rio follows São Paulo within ISP for want of a latency, and IX comes last by
    // its index 1.
    const std::vector<ProbedLocality> probed{
        {ISP, "São Paulo", "sp-p1", 3.5, 4.5, Json(true)},
        {ISP, "Rio", "rj-p1", none, none, Json(nullptr)},
        {IX, "Brasília", "bsb", none, 9.0, Json(false)},
    };
    EXPECT_EQ(value.probedLocalitiesData, probed);
    EXPECT_EQ(result->parameters, (Json{{"deltaThresholdMs", 10}}));

    // A second call replaces the row.
    result =
        service.generateLmapResult(selection, true, selection.peersV4[0], selection.peersV6[1]);
    ASSERT_EQ(result->values.size(), 1u);
    EXPECT_EQ(result->values[0]->selectedLocalityV4, "ISP peers / São Paulo");
    // The peer is reported without its family prefix: "ipv4.sp-p1" becomes "sp-p1".
    EXPECT_EQ(result->values[0]->selectedPeerV4, "sp-p1");
    EXPECT_EQ(result->values[0]->selectedPeerV6, "bsb");
    // The true passed as the second argument is what adds this entry; the first call passed false
    // and had none.
    EXPECT_EQ(result->values[0]->anomaliesDetected,
              std::vector<std::string>{"manual_locality_selection"});

    // The written result: its task, identifier and one row in column order.
    const Json written = LmapReport::toLmapResultJson(*result);
    // Searching the written text checks the column order, which comparing the fields one by one
    // would not show.
    const std::string text = writeJson(written);
    EXPECT_NE(text.find("service-list-v2"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            R"(["203.0.113.1","null","ISP peers / São Paulo","IX peers / Brasília","sp-p1","bsb",)"),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace tavri
