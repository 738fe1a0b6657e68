/*
 * Checks the records that describe measurement servers, their services, probed localities and the
 * agent: reading and writing JSON, derived names, equality with hashing, and copying. Most peer
 * tests start from one sample server built by the helpers below and vary a single property of it.
 * Expected JSON is compared as text, so key order and explicit nulls are part of what is fixed.
 * Equality and hash are tested side by side, because equal records must hash alike whatever the
 * service order or number type.
 */
#include "tavri_common/peer_records.h"

#include "tavri_common/environment_conf.h"

#include "support/conversion_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavri {
namespace {

// Every service built here has port 443 and base path "/api/", so two results with the same kind
// differ in host alone.
PeerService service(ServicesEnum kind, std::string host) {
    return PeerService{kind, "https", std::move(host), std::vector<int64_t>{443}, "/api/"};
}

// A server with its own services and two central ones, in list order.
MeasurementPeer peer(std::string hostname = "ipv4.poa-p2.probe.example",
                     PeersGroups group = PeersGroups::ixPeers) {
    // twamp, tcpbw and serverMonitor carry the peer's own hostname, while the registry and the
    // collector have hosts of their own. The copyWith test depends on this split and on this order
    // of insertion.
    PeerServices services{
        {ServicesEnum::twamp,
         PeerService{ServicesEnum::twamp, "twamp", hostname, std::vector<int64_t>{862}, ""}},
        {ServicesEnum::agentRegistry, service(ServicesEnum::agentRegistry, "registry.example")},
        {ServicesEnum::tcpbw, service(ServicesEnum::tcpbw, hostname)},
        {ServicesEnum::collector, service(ServicesEnum::collector, "collector.example")},
        {ServicesEnum::serverMonitor, service(ServicesEnum::serverMonitor, hostname)},
    };
    return MeasurementPeer(hostname, "São Paulo - SP", group, IpFamily::ipv4, 2, 13.5, nullptr,
                           std::move(services));
}

TEST(PeerServiceReader, ReadsAndRoundTrips) {
    struct Case {
        const char* json;
        PeerService expected;
    };
    // Fractional ports are cut toward zero: 862.5 becomes 862 and -1.9 becomes -1, with no range
    // check on the negative one. A missing or null "ports" reads as no value, but an empty array
    // stays an empty list. A missing hostname and a null one read alike.
    const Case cases[] = {
        {R"({"service_name":"twamp","protocol":"udp","base_path":"","ports":[862.5,-1.9]})",
         PeerService{ServicesEnum::twamp, "udp", std::nullopt, std::vector<int64_t>{862, -1}, ""}},
        {R"({"service_name":"tcpbw","protocol":"https","base_path":"/bw/"})",
         PeerService{ServicesEnum::tcpbw, "https", std::nullopt, std::nullopt, "/bw/"}},
        {R"({"service_name":"collector","protocol":"https","base_path":"/c/","ports":null,)"
         R"("hostname":"c.example"})",
         PeerService{ServicesEnum::collector, "https", "c.example", std::nullopt, "/c/"}},
        {R"({"service_name":"agentRegistry","protocol":"https","base_path":"/","ports":[],)"
         R"("hostname":null})",
         PeerService{ServicesEnum::agentRegistry, "https", std::nullopt, std::vector<int64_t>{},
                     "/"}},
    };
    for (const Case& c : cases) {
        PeerService read = PeerService::fromJson(parseJson(c.json));
        EXPECT_EQ(read, c.expected) << c.json;
        // The trip goes through text, not just the Json object, so it also covers what the writer
        // does with nulls and empty lists.
        EXPECT_EQ(PeerService::fromJson(parseJson(writeJson(read.toJson()))), read) << c.json;
    }
    // An absent hostname is written as null rather than left out, and the ports appear in their
    // truncated form.
    EXPECT_EQ(writeJson(cases[0].expected.toJson()),
              R"({"service_name":"twamp","protocol":"udp","hostname":null,"ports":[862,-1],)"
              R"("base_path":""})");
}

TEST(PeerServiceReader, FailuresNameRecordKeyAndCause) {
    const std::string prefix = "Error converting JSON of PeerService at key ";
    // The message lists the accepted names in a fixed order, so adding, renaming or moving a
    // service kind changes this text.
    const std::string kinds =
        "accepted values: agentRegistry, collector, measureToken, stunServer, serverMonitor, "
        "spoofer, rtcMetrics, webSocketsMetrics, tcpDownloadMeasure, tcpUploadMeasure, tcpbw, "
        "twamp";
    struct Case {
        const char* json;
        std::string message;
    };
    // Service names are case-sensitive, so "Twamp" is refused. A missing and a null service_name
    // give the same message with the accepted values, whereas a number is reported as a type error
    // without them. A bad element inside "ports" is reported under the key 'ports', with no index.
    const Case cases[] = {
        {R"({"service_name":"Twamp","protocol":"udp","base_path":""})",
         prefix + "'service_name': \"Twamp\" is not a valid ServicesEnum; " + kinds},
        {R"({"protocol":"udp","base_path":""})",
         prefix + "'service_name': A value must be provided for ServicesEnum; " + kinds},
        {R"({"service_name":null,"protocol":"udp","base_path":""})",
         prefix + "'service_name': A value must be provided for ServicesEnum; " + kinds},
        {R"({"service_name":11,"protocol":"udp","base_path":""})",
         prefix + "'service_name': expected a string, got integer"},
        {R"({"service_name":"twamp","base_path":""})",
         prefix + "'protocol': required key is missing"},
        {R"({"service_name":"twamp","protocol":"udp"})",
         prefix + "'base_path': required key is missing"},
        {R"({"service_name":"twamp","protocol":"udp","base_path":"","ports":862})",
         prefix + "'ports': expected an array, got integer"},
        {R"({"service_name":"twamp","protocol":"udp","base_path":"","ports":["862"]})",
         prefix + "'ports': expected a number, got string"},
        {R"({"service_name":"twamp","protocol":"udp","base_path":"","hostname":7})",
         prefix + "'hostname': expected a string, got integer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::conversionErrorOf([&] { PeerService::fromJson(parseJson(c.json)); }),
                  c.message)
            << c.json;
}

TEST(MeasurementPeer, ProbeLabelsAndDisplayNames) {
    struct Case {
        const char* hostname;
        PeersGroups group;
        const char* probe;
        const char* displayName;
    };
    // The probe label follows a hyphen, starts with "p" in these cases, and ends at a dot or at
    // the end of the name. The first match wins, so "ipv6.x-p1.a-p9" gives "p1". "ipv4.p1.example"
    // has no hyphen, and in "ipv4.a-p1-" another hyphen follows the label, so both give an empty
    // one. IX names turn "São Paulo - SP" into "São Paulo/SP"; IX and ISP names append " - " even
    // when the label is empty; the others leave the label out.
    const Case cases[] = {
        {"ipv4.poa-p2.probe", PeersGroups::ixPeers, "p2", "IX São Paulo/SP - p2"},
        {"ipv4.sp-pop.example", PeersGroups::ispPeers, "pop", "Provedor São Paulo - SP - pop"},
        {"ipv6.x-p1.a-p9", PeersGroups::publicPeers, "p1", "Público São Paulo/SP"},
        {"ipv4.p1.example", PeersGroups::ixPeers, "", "IX São Paulo/SP - "},
        {"ipv4.example", PeersGroups::ispPeers, "", "Provedor São Paulo - SP - "},
        {"ipv4.a-p1-", PeersGroups::topPriorityIspPeers, "", "São Paulo - SP"},
        {"ipv4.poa-p1", PeersGroups::topPriorityIspPeers, "p1", "São Paulo - SP"},
        {"ipv4.poa-p1", PeersGroups::unknown, "p1", "São Paulo - SP"},
    };
    for (const Case& c : cases) {
        MeasurementPeer p = peer(c.hostname, c.group);
        EXPECT_EQ(p.probeNumber(), c.probe) << c.hostname;
        EXPECT_EQ(p.displayName(), c.displayName) << c.hostname;
    }
    MeasurementPeer p = peer("ipv4.poa-p2.x", PeersGroups::ixPeers);
    EXPECT_EQ(p.displayLmapName(), "IX peers / São Paulo - SP");
    EXPECT_EQ(p.meshKey(), (PeerMeshKey{"São Paulo - SP", PeersGroups::ixPeers, "p2"}));
    // The mesh key takes only the probe label from the hostname, so the "ipv4." and "ipv6." names
    // of one probe share a key, while p2 and p3 in the same locality do not.
    EXPECT_EQ(p.meshKey(), peer("ipv6.poa-p2.x", PeersGroups::ixPeers).meshKey());
    EXPECT_NE(p.meshKey(), peer("ipv4.poa-p3.x", PeersGroups::ixPeers).meshKey());
    EXPECT_EQ(p.toString(),
              "IX São Paulo/SP - p2 (ipv4.poa-p2.x) - Latency: 13.5 ms - LocalityIndex: 2");
    // Without a latency the text shows "N/A" but keeps the unit, and the unknown group adds no
    // prefix to the locality.
    MeasurementPeer silent("ipv4.a", "Rio", PeersGroups::unknown, IpFamily::ipv4, 0, std::nullopt,
                           nullptr, PeerServices{});
    EXPECT_EQ(silent.toString(), "Rio (ipv4.a) - Latency: N/A ms - LocalityIndex: 0");
}

TEST(MeasurementPeer, EqualityAndHashIncludeTheMonitorAnswerButNotTheIndex) {
    const MeasurementPeer base = peer();
    // Rebuilds the base peer with nothing changed but the locality index, which is 2 in the
    // sample.
    auto withIndex = [&](int64_t index) {
        return MeasurementPeer(base.hostname(), base.locality(), base.group(), base.ipFamily(),
                               index, base.latencyMs(), base.serverMonitorResponse(),
                               base.services());
    };
    EXPECT_EQ(withIndex(9), base);
    EXPECT_EQ(withIndex(9).hash(), base.hash());

    // Services in another order are the same map.
    PeerServices reordered;
    // Walks the map backwards, stepping down before each read because end() refers to no element.
    // begin() and end() come from separate calls, so services() must return a reference to one and
    // the same map.
    for (auto it = base.services().end(); it != base.services().begin();) {
        --it;
        reordered.set(it->first, it->second);
    }
    // The index is 0 here against 2 in the base, so this peer differs in both index and service
    // order and must still be equal.
    MeasurementPeer sameServices(base.hostname(), base.locality(), base.group(), base.ipFamily(), 0,
                                 base.latencyMs(), nullptr, reordered);
    EXPECT_EQ(sameServices, base);
    EXPECT_EQ(sameServices.hash(), base.hash());

    struct Case {
        const char* name;
        std::function<MeasurementPeer()> make;
    };
    // Each entry departs from the base in one respect. Equality has to notice it, and for these
    // fixed values the hash must differ too, which is stricter than the general rule that unequal
    // objects may collide.
    const Case different[] = {
        {"latency",
         [&] {
             return MeasurementPeer(base.hostname(), base.locality(), base.group(), base.ipFamily(),
                                    2, 13.6, nullptr, base.services());
         }},
        {"no latency",
         [&] {
             return MeasurementPeer(base.hostname(), base.locality(), base.group(), base.ipFamily(),
                                    2, std::nullopt, nullptr, base.services());
         }},
        {"family",
         [&] {
             return MeasurementPeer(base.hostname(), base.locality(), base.group(), IpFamily::ipv6,
                                    2, 13.5, nullptr, base.services());
         }},
        {"group",
         [&] {
             return MeasurementPeer(base.hostname(), base.locality(), PeersGroups::ispPeers,
                                    base.ipFamily(), 2, 13.5, nullptr, base.services());
         }},
        {"one service",
         [&] {
             PeerServices changed = base.services();
             changed.set(ServicesEnum::twamp, service(ServicesEnum::twamp, "other"));
             return MeasurementPeer(base.hostname(), base.locality(), base.group(), base.ipFamily(),
                                    2, 13.5, nullptr, changed);
         }},
        {"monitor answer",
         [&] {
             // The answer is set on a copy, since the base is const and is the reference for every
             // comparison in this test.
             MeasurementPeer answered = base;
             answered.setServerMonitorResponse(true);
             return answered;
         }},
    };
    for (const Case& c : different) {
        MeasurementPeer other = c.make();
        EXPECT_NE(other, base) << c.name;
        EXPECT_NE(other.hash(), base.hash()) << c.name;
    }

    // Answers that JSON holds equal (an integer and the same real, inside any structure)
    // make equal peers with equal hashes.
    const std::pair<Json, Json> sameAnswers[] = {
        {Json(1), Json(1.0)},
        {parseJson(R"({"measureAllowed":true,"slots":[2,0]})"),
         parseJson(R"({"measureAllowed":true,"slots":[2.0,-0.0]})")},
    };
    for (const auto& [first, second] : sameAnswers) {
        MeasurementPeer a = base;
        MeasurementPeer b = base;
        a.setServerMonitorResponse(first);
        b.setServerMonitorResponse(second);
        // Stops the test if the two are unequal, because the hash comparison below only means
        // something for equal peers. In the second pair 0 equals -0.0 although their bits differ,
        // so a hash over raw bits or over the written text would tell them apart.
        ASSERT_EQ(a, b) << first;
        EXPECT_EQ(a.hash(), b.hash()) << first;
        ProbedLocality la{PeersGroups::ixPeers, "Rio", std::nullopt, 1.0, std::nullopt, first};
        ProbedLocality lb{PeersGroups::ixPeers, "Rio", std::nullopt, 1.0, std::nullopt, second};
        ASSERT_EQ(la, lb) << first;
        EXPECT_EQ(std::hash<ProbedLocality>{}(la), std::hash<ProbedLocality>{}(lb)) << first;
    }
}

// Holders share one peer object through the pointer, so setting the answer needs no notification
// or copying between lists. The hash changes with the answer, which means that a peer used by
// value as a key in a hashed container must not be given an answer while it is stored there.
TEST(MeasurementPeer, AnswerWrittenThroughOneHolderIsSeenByAll) {
    MeasurementPeerPtr shared = std::make_shared<MeasurementPeer>(peer());
    std::vector<MeasurementPeerPtr> selection{shared};
    std::vector<MeasurementPeerPtr> screen{shared};
    // Taken before the write, as the shared object has no earlier state to compare with
    // afterwards.
    const std::size_t before = shared->hash();
    selection.front()->setServerMonitorResponse(false);
    EXPECT_EQ(screen.front()->serverMonitorResponse(), Json(false));
    EXPECT_NE(screen.front()->hash(), before);
}

TEST(MeasurementPeer, CopyWithRetargetsOnlyTheServersOwnServices) {
    MeasurementPeer original = peer("ipv4.poa-p2.x");
    original.setServerMonitorResponse(true);

    MeasurementPeer same = original.copyWith("ipv4.poa-p2.x");
    // When the hostname stays the same, passed again or left out, the copy keeps the original's
    // shared services; a new set is made only when the name changes.
    EXPECT_EQ(same.sharedServices(), original.sharedServices());
    EXPECT_EQ(original.copyWith().sharedServices(), original.sharedServices());
    EXPECT_EQ(original.copyWith().hostname(), "ipv4.poa-p2.x");

    MeasurementPeer moved = original.copyWith("ipv4.rio-p1.x");
    EXPECT_EQ(moved.hostname(), "ipv4.rio-p1.x");
    EXPECT_NE(moved.sharedServices(), original.sharedServices());
    // Index, monitor answer and latency carry over to the new hostname unchanged; copyWith does
    // not reset what was measured under the old name.
    EXPECT_EQ(moved.localityIndex(), 2);
    EXPECT_EQ(moved.serverMonitorResponse(), Json(true));
    EXPECT_EQ(moved.latencyMs(), 13.5);
    std::vector<ServicesEnum> order;
    for (const auto& [kind, s] : moved.services()) {
        order.push_back(kind);
        // Dereferencing without a null check relies on retargeting adding no service kind that the
        // original lacks.
        const PeerService& before = *original.service(kind);
        // Kinds for which isGlobal holds keep their host: the collector stays at
        // "collector.example", while twamp moves from "ipv4.poa-p2.x" to "ipv4.rio-p1.x".
        EXPECT_EQ(s.hostname, isGlobal(kind) ? before.hostname : "ipv4.rio-p1.x") << kind;
        EXPECT_EQ(s.ports, before.ports);
        EXPECT_EQ(s.basePath, before.basePath);
    }
    EXPECT_EQ(order, (std::vector<ServicesEnum>{ServicesEnum::twamp, ServicesEnum::agentRegistry,
                                                ServicesEnum::tcpbw, ServicesEnum::collector,
                                                ServicesEnum::serverMonitor}));
    // The original is untouched.
    EXPECT_EQ(original.service(ServicesEnum::twamp)->hostname, "ipv4.poa-p2.x");

    // At the level of a single service, no new hostname means keep the present one, not clear it.
    EXPECT_EQ(service(ServicesEnum::twamp, "a").copyWith(std::nullopt).hostname, "a");
}

TEST(MeasurementPeer, ServiceLookupAndServicesMapKeepPlaceOnReplace) {
    MeasurementPeer p = peer();
    // A kind the peer does not offer gives a null pointer, so callers must test the result before
    // using it.
    EXPECT_EQ(p.service(ServicesEnum::spoofer), nullptr);
    ASSERT_NE(p.service(ServicesEnum::collector), nullptr);
    EXPECT_EQ(p.service(ServicesEnum::collector)->hostname, "collector.example");

    PeerServices services{{ServicesEnum::tcpbw, service(ServicesEnum::tcpbw, "a")},
                          {ServicesEnum::twamp, service(ServicesEnum::twamp, "b")}};
    // Setting a kind that is already there replaces its value in place: the size stays 2 and tcpbw
    // stays first, now with host "c".
    services.set(ServicesEnum::tcpbw, service(ServicesEnum::tcpbw, "c"));
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services.begin()->first, ServicesEnum::tcpbw);
    EXPECT_EQ(services.begin()->second.hostname, "c");
}

TEST(MeasurementPeer, WrittenForm) {
    PeerServices services{
        {ServicesEnum::twamp,
         PeerService{ServicesEnum::twamp, "twamp", "ipv6.a-p1", std::vector<int64_t>{862}, ""}}};
    // The group is written as its label under "description", and a missing latency or answer as
    // null. Services form an object keyed by service name, each entry repeating that name inside,
    // so it can be read on its own.
    MeasurementPeer p("ipv6.a-p1", "Rio - RJ", PeersGroups::publicPeers, IpFamily::ipv6, 0,
                      std::nullopt, nullptr, services);
    EXPECT_EQ(
        writeJson(p.toJson()),
        R"({"hostname":"ipv6.a-p1","locality":"Rio - RJ","description":"Public peers",)"
        R"("ipFamily":"ipv6","localityIndex":0,"latencyMs":null,"serverMonitorResponse":null,)"
        R"("services":{"twamp":{"service_name":"twamp","protocol":"twamp","hostname":"ipv6.a-p1",)"
        R"("ports":[862],"base_path":""}}})");
    p.setServerMonitorResponse(true);
    EXPECT_EQ(p.toJson()["serverMonitorResponse"], Json(true));
}

TEST(ProbedLocality, WrittenFormEqualityAndHash) {
    ProbedLocality probed{PeersGroups::ispPeers, "Rio - RJ", "poa-p1.x", 10.5, std::nullopt, true};
    EXPECT_EQ(probed.localityDescription(), "ISP peers / Rio - RJ");
    EXPECT_EQ(writeJson(probed.toJson()),
              R"({"hostname":"poa-p1.x","latency_v4":10.5,"latency_v6":null,)"
              R"("server_monitor_response":true,"locality_description":"ISP peers / Rio - RJ"})");
    ProbedLocality copy = probed;
    EXPECT_EQ(copy, probed);
    EXPECT_EQ(std::hash<ProbedLocality>{}(copy), std::hash<ProbedLocality>{}(probed));
    // Filling in a latency that was absent is enough to make the records unequal and, for these
    // values, to change the hash.
    copy.latencyV6 = 11.0;
    EXPECT_NE(copy, probed);
    EXPECT_NE(std::hash<ProbedLocality>{}(copy), std::hash<ProbedLocality>{}(probed));
}

TEST(Identity, InsertingATokenKeepsTheAgent) {
    Identity stored{"agent-1", "secret", ""};
    // The token goes into a returned copy that keeps the agent's id and secret; the stored
    // identity still has its empty token, so the caller must keep the result.
    Identity admitted = stored.insertMeasurementToken("m-token");
    EXPECT_EQ(admitted, (Identity{"agent-1", "secret", "m-token"}));
    EXPECT_EQ(stored.measurementToken, "");
}

TEST(AgentInfo, DefaultsAndKeyLookup) {
    AgentInfo info;
    EXPECT_EQ(info.engineName, "quorel_tavri2_tavri-app");
    // Compared with EnvironmentConf rather than with literals, so the test holds whatever values
    // the environment supplies.
    EXPECT_EQ(info.engineVersion, EnvironmentConf::engineVersion());
    EXPECT_EQ(info.agentFamily, "desktop_app");
    EXPECT_EQ(info.agentEnvironmentName, EnvironmentConf::agentEnvironmentName());
    EXPECT_EQ(info.agentEnvironmentVersion, EnvironmentConf::agentEnvironmentVersion());

    // Clearing the optional version shows that its key is still written, as null and in its usual
    // place, instead of disappearing.
    info.agentEnvironmentVersion.reset();
    Json written = info.toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"engineName", "engineVersion", "agentFamily",
                                              "agentEnvironmentName", "agentEnvironmentVersion"}));
    EXPECT_TRUE(written["agentEnvironmentVersion"].is_null());

    EXPECT_EQ(info["engineName"], Json("quorel_tavri2_tavri-app"));
    // Lookup separates two kinds of absence: a known key without a value gives a JSON null,
    // whereas an unknown key gives nullopt. Keys must match the written spelling, so "engine_name"
    // is unknown.
    EXPECT_EQ(info["agentEnvironmentVersion"], Json(nullptr));
    EXPECT_EQ(info["engine_name"], std::nullopt);
}

}  // namespace
}  // namespace tavri
