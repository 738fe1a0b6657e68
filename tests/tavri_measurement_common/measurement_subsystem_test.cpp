// The whole measuring subsystem inside a network namespace of this process: the service
// lists of both families, the pretest against the lab's HEAD endpoints, admission by the
// lab's server monitors, then through the seam the two TWAMP trains with the DNS checks,
// and the bandwidth test with a train under load. Host names carry their family label and
// resolve through the namespace's own hosts file to the loopback lab servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bandwidth_lab_server.h"
#include "dns_lab/dns_lab.h"
#include "http_services/http_lab_server.h"
#include "support/netns_lab.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/worker_test.h"
#include "tavri_common/number.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement_common/tavri_measurement_common.h"
#include "tavri_measurement_common/tavri_peer_selection_service.h"
#include "twamp_lab_server.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// serviceList() writes this port into the lists and the test starts the monitors on it, so both
// must use the same constant. It has to be fixed in advance because the lists are filled before
// servers.start().
constexpr uint16_t kMonitorPort = 8443;
// The hosts file and the certificates are both made from these labels, for names such as
// ipv4.sp.test. A peer added to serviceList() needs its label here too.
const std::vector<std::string> kNames{"api", "sp", "rj", "mute"};

// Builds the list that one family's API serves. `family` is the key over the request data and the
// peers, while the services block with the monitor and TWAMP ports stands beside it. `requestIp`
// comes back as the public address in the selection and the report.
std::string serviceList(const std::string& family, const std::string& requestIp,
                        uint16_t twampPort) {
    Json services = test::labPeerServices(kMonitorPort, twampPort);
    // The ipv4 list names ipv6.rj.test as well, and the other two names have no family label. The
    // test still expects ipv4.rj.test and ipv4.sp.test from it, so the selection has to replace a
    // label that is there and add one that is missing.
    Json groups = Json::array({
        {{"description", "IX peers"},
         {"localities", Json::array({{{"locality", "Rio de Janeiro"}, {"peers", {"ipv6.rj.test"}}},
                                     {{"locality", "Mudo"}, {"peers", {"mute.test"}}}})}},
        {{"description", "ISP peers"},
         {"localities", Json::array({{{"locality", "São Paulo"}, {"peers", {"sp.test"}}}})}},
    });
    Json document{
        {"peer_services", services},
        {family, {{"request_info", {{"request_ip", requestIp}}}, {"measurement_peers", groups}}}};
    return writeJson(document);
}

using Train = test::StreamOutcome<TestPacket, LmapResultList>;

// Not a coroutine itself: it returns readToEnd()'s task, and `record` may be gone before the
// caller awaits that. The reading starts with the call, as QCoro tasks run eagerly, so calling
// this twice before the first co_await reads two trains at the same time.
QCoro::Task<Train> readTrain(PacketTrainMeasurementResult record) {
    return test::readToEnd(record.stream, record.lmapResult);
}

class MeasurementSubsystemTest : public test::NamespaceLabTest {};

TEST_F(MeasurementSubsystemTest, SelectionAdmissionAndEveryEngineThroughTheSeam) {
    lab::DnsLab dnsLab;
    test::TempDir folder;
    test::HostsOverlay hosts(folder / "hosts", kNames);
    test::NamespaceCertificates labCertificates(folder.path(), kNames);
    const auto& certificates = labCertificates.files();

    lab::TwampLabOptions twampOptions;
    // One server answers both trains, so it binds to the IPv6 wildcard, which also takes IPv4 on a
    // dual-stack socket. It is started before the lists are built because they carry its control
    // port.
    twampOptions.bindAddress = "::";
    lab::TwampLabServer twamp(twampOptions);
    twamp.start();

    // The list API and the monitors of each family, and the pretest's HEAD endpoints.
    test::LabHttpServers servers(labCertificates);
    // The reference in the return type matters: a deduced one would drop it, and the settings
    // below would not reach the server that `servers` starts.
    auto serve = [&servers](const std::string& address, uint16_t port,
                            bool tls) -> lab::HttpLabServer& {
        return servers.serve(address, port, tls);
    };
    auto& api4 = serve("127.0.0.1", 0, true);
    auto& api6 = serve("::1", 0, true);
    api4.setServiceList(serviceList("ipv4", "203.0.113.4", twamp.controlPort()));
    api6.setServiceList(serviceList("ipv6", "2001:db8::6", twamp.controlPort()));
    for (const char* address : {"127.0.0.1", "::1"}) {
        const std::string family = std::string(address) == "::1" ? "ipv6" : "ipv4";
        auto& monitor = serve(address, kMonitorPort, true);
        monitor.setMonitor("monitor/", lab::MonitorBehaviour::refuse, "", family + ".sp.test");
        monitor.setMonitor("monitor/", lab::MonitorBehaviour::allow, "lab-token-" + family,
                           family + ".rj.test");
        auto& heads = serve(address, 80, false);
        heads.setHead(family + ".sp.test", 5ms);
        heads.setHead(family + ".rj.test", 40ms);
        heads.setHead(family + ".mute.test", 0ms, 503);
    }
    servers.start();

    lab::BandwidthLabOptions bandwidthOptions;
    bandwidthOptions.certificate = certificates.serverCertificate;
    bandwidthOptions.privateKey = certificates.serverKey;
    bandwidthOptions.expectedToken = "lab-token-ipv4";
    bandwidthOptions.grantedSeconds = 2;
    lab::BandwidthLabServer bandwidth(bandwidthOptions);
    bandwidth.start(443, 0);

    // Selection over both families, then admission per family.
    const TavriPeerSelectionService selection(
        ServiceListService(ServiceListHosts{"ipv4.api.test:" + number::integerText(api4.port()),
                                            "ipv6.api.test:" + number::integerText(api6.port())}));
    PeerSelectionResult best = test::runTask(selection.getBestPeers(), 20s);
    auto hostsOf = [](const std::vector<MeasurementPeerPtr>& peers) {
        std::vector<std::string> out;
        for (const auto& peer : peers)
            out.push_back(peer->hostname());
        return out;
    };
    // rj leads although its HEAD answer takes 40 ms against 5 ms for sp: it stands in the IX group
    // and sp in the ISP group, so latency alone does not decide. mute answers without delay but
    // with 503, and is left out.
    EXPECT_EQ(hostsOf(best.peersV4), (std::vector<std::string>{"ipv4.rj.test", "ipv4.sp.test"}));
    EXPECT_EQ(hostsOf(best.peersV6), (std::vector<std::string>{"ipv6.rj.test", "ipv6.sp.test"}));
    ASSERT_EQ(best.peersV4.size(), 2u);
    ASSERT_EQ(best.peersV6.size(), 2u);
    EXPECT_GE(*best.peersV4[0]->latencyMs(), 40.0);
    EXPECT_EQ(best.autonomousSystemV6->ip, "2001:db8::6");

    Identity identity{"lab-agent", "agent-secret", ""};
    // Both tasks are created before either is awaited, so the two families are asked side by side.
    // The lambda must outlive its coroutine, since captures live in the lambda object and not in
    // the coroutine frame.
    auto admit = [&]() -> QCoro::Task<std::pair<std::pair<std::string, MeasurementPeerPtr>,
                                                std::pair<std::string, MeasurementPeerPtr>>> {
        // Reversed, so that the refusing monitor is asked first.
        auto v4 = selection.fetchServerMonitor({best.peersV4[1], best.peersV4[0]}, identity);
        auto v6 = selection.fetchServerMonitor({best.peersV6[1], best.peersV6[0]}, identity);
        auto a = co_await v4;
        auto b = co_await v6;
        co_return std::pair{a, b};
    };
    const auto [admitted4, admitted6] = test::runTask(admit(), 20s);
    EXPECT_EQ(admitted4.first, "lab-token-ipv4");
    // Compares pointers: admission hands back the peer object from `best`, not a copy. That is why
    // the monitors' answers can be read from `best` next, and why the report built from it shows
    // them.
    EXPECT_EQ(admitted4.second, best.peersV4[0]);
    EXPECT_EQ(admitted6.second, best.peersV6[0]);
    EXPECT_EQ(best.peersV4[1]->serverMonitorResponse(), Json(false));
    EXPECT_EQ(best.peersV4[0]->serverMonitorResponse(), Json(true));

    const auto report =
        selection.generateLmapResult(best, false, admitted4.second, admitted6.second);
    const ServiceListValue& row = *report->values.at(0);
    EXPECT_EQ(row.selectedPeerV4, "rj.test");
    EXPECT_EQ(row.selectedLocalityV6, "IX peers / Rio de Janeiro");
    EXPECT_EQ(row.ipPublicSeenV4, "203.0.113.4");
    // Three localities are listed, but the one whose peer failed the pretest gets no entry.
    ASSERT_EQ(row.probedLocalitiesData.size(), 2u);
    EXPECT_EQ(row.probedLocalitiesData[0].serverMonitorResponse, Json(true));

    // The engines through the seam, installed as the program's start-up does: the DNS
    // checks take the lab's names from the settings.
    const auto& names = dnsLab.names();
    const std::pair<const char*, std::string> settings[] = {
        {dns::DnsSettings::reflectionZoneVariable, names.reflectionZone},
        {dns::DnsSettings::signedTestNameVariable, names.signedName},
        {dns::DnsSettings::brokenTestNameVariable, names.brokenName},
        {dns::DnsSettings::thirdTestNameVariable, names.thirdName},
    };
    // The variables are needed only while registerWith() builds the implementation, whose default
    // options read them. Unsetting them right after keeps the lab's names out of later tests in
    // this process.
    for (const auto& [variable, value] : settings)
        ::setenv(variable, value.c_str(), 1);
    TavriMeasurementCommon::registerWith();
    for (const auto& [variable, value] : settings)
        ::unsetenv(variable);
    const TavriMeasurementImpl platform;

    // Both trains are started before either is read, so they overlap. The signal is fired once
    // both have ended, and the DNS result is awaited after that; the other way round, the wait
    // would begin ahead of the signal the DNS run was given.
    auto latencyPhase = [&]() -> QCoro::Task<std::tuple<Train, Train, LmapResultList>> {
        LatencyPhaseSignal signal;
        auto dnsRun = co_await platform.runDnsMeasurement(signal);
        auto v4 = co_await platform.runPacketTrainMeasurement(*admitted4.second, IpFamily::ipv4,
                                                              false, std::nullopt);
        auto v6 = co_await platform.runPacketTrainMeasurement(*admitted6.second, IpFamily::ipv6,
                                                              false, std::nullopt);
        auto a = readTrain(v4);
        auto b = readTrain(v6);
        Train ta = co_await a;
        Train tb = co_await b;
        signal.fire();
        LmapResultList dnsResults = co_await dnsRun.lmapResult;
        co_return std::tuple{ta, tb, dnsResults};
    };
    const auto [train4, train6, dnsResults] = test::runTask(latencyPhase(), 60s);
    for (const Train* train : {&train4, &train6}) {
        auto* result = dynamic_cast<TwampResult*>(train->result.at(0).get());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->status, Status::ok);
        EXPECT_EQ(train->samples.size(), 200u);
        EXPECT_TRUE(result->rttMedianMs);
    }
    EXPECT_EQ(train6.result.at(0)->ipFamily, IpFamily::ipv6);
    ASSERT_EQ(dnsResults.size(), 1u);
    EXPECT_NE(dynamic_cast<DnsResult*>(dnsResults[0].get()), nullptr);
    EXPECT_EQ(dnsResults[0]->status, Status::ok);
    // Only a lookup under the lab's reflection zone reports the resolver's own address.
    auto* dnsResult = dynamic_cast<DnsResult*>(dnsResults[0].get());
    ASSERT_NE(dnsResult, nullptr);
    bool reflected = false;
    for (const auto& value : dnsResult->values)
        reflected |= value && value->resolverIpAddress == lab::DnsLabAddresses::resolverOut4;
    EXPECT_TRUE(reflected) << "the DNS checks did not use the lab's reflection zone";

    auto bandwidthPhase = [&]() -> QCoro::Task<std::pair<LmapResultPtr, Train>> {
        auto bw = co_await platform.runBandwidthMeasurement(
            *admitted4.second, IpFamily::ipv4, identity.insertMeasurementToken(admitted4.first));
        // Starts while the bandwidth test is under way. 22,500 ms give the 750 samples checked
        // below, one for every 30 ms, and `true` marks the train as one under load, which changes
        // the type of its result.
        auto loaded = co_await platform.runPacketTrainMeasurement(*admitted4.second, IpFamily::ipv4,
                                                                  true, 22'500ms);
        auto train = readTrain(loaded);
        auto reader = bw.stream.reader();
        // The samples are of no interest here; the loop only drains the stream until next()
        // reports its end.
        while (co_await reader.next()) {
        }
        LmapResultList bwResults = co_await bw.lmapResult;
        Train underLoad = co_await train;
        co_return std::pair{bwResults.at(0), underLoad};
    };
    const auto [bandwidthResult, loadedTrain] = test::runTask(bandwidthPhase(), 60s);
    auto* tcpbw = dynamic_cast<DesktopTcpBandwidthMeasureResult*>(bandwidthResult.get());
    ASSERT_NE(tcpbw, nullptr);
    EXPECT_EQ(tcpbw->status, Status::ok);
    EXPECT_TRUE(tcpbw->uploadTimestamps);
    EXPECT_FALSE(tcpbw->values.empty());
    auto* bufferbloat = dynamic_cast<TwampBufferBloatResult*>(loadedTrain.result.at(0).get());
    ASSERT_NE(bufferbloat, nullptr);
    EXPECT_EQ(bufferbloat->status, Status::ok);
    EXPECT_EQ(loadedTrain.samples.size(), 750u);
    EXPECT_FALSE(bufferbloat->rttUnderUploadMs) << "the seam leaves a train under load unprocessed";

    // The instance is the one registerWith() installed, so a count of zero means that no test
    // started above is still on its list.
    auto* common =
        dynamic_cast<TavriMeasurementCommon*>(TavriMeasurementPlatform::instance().get());
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->runningTaskCount(), 0u);
}

}  // namespace
}  // namespace tavri
