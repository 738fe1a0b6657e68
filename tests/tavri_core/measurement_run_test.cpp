// Whole measurements through the production controller inside a network namespace of this
// process, against every lab server: the service lists, monitors, pretest endpoints, agent
// registry, collector and probe page over HTTPS, a TWAMP reflector per family (IPv4 slower,
// so IPv6 is chosen), the bandwidth server on IPv6 and the DNS lab. The preferences, the
// database, the report dump and the position fixture live in a temporary home.
#include "tavri_core/measurement_controller_builder.h"

#include "bandwidth_lab_server.h"
#include "core_test_support.h"
#include "dns_lab/dns_lab.h"
#include "http_services/http_lab_server.h"
#include "support/fake_connectivity.h"
#include "support/log_capture.h"
#include "support/netns_lab.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/disk_worker.h"
#include "tavri_core/preference_store.h"
#include "tavri_database/sql.h"
#include "tavri_database/tavri_database.h"
#include "tavri_measurement_common/tavri_measurement_common.h"
#include "tavri_platform_linux/linux_platform.h"
#include "twamp_lab_server.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The hosts overlay and the certificates are both built from this list, so the names that resolve
// and the names that are certified stay in step.
const std::vector<std::string> kNames{"api", "rj"};
constexpr uint16_t kApiPort = 9443;
constexpr uint16_t kMonitorPort = 8443;
// Each family's service list announces its own reflector port, so the port tells which of the two
// reflectors a train is sent to.
constexpr uint16_t kTwampPortV4 = 8620;
constexpr uint16_t kTwampPortV6 = 8621;

// The host is the IPv4 name whichever list the entry appears in. That is why only the IPv4 server
// gets a registry and a collector path below, although the bandwidth test runs over IPv6.
Json globalService(const std::string& name, const std::string& basePath) {
    return {{"service_name", name},
            {"protocol", "https"},
            {"hostname", "ipv4.api.test"},
            {"ports", {kApiPort}},
            {"base_path", basePath}};
}

// Builds the list one family's server hands out. The family is the key of the section holding the
// caller's address and the peers, so it has to be "ipv4" or "ipv6" to match the servers below.
// Both lists name the same peer and differ in the address and the TWAMP port.
std::string serviceList(const std::string& family, const std::string& requestIp,
                        uint16_t twampPort) {
    Json peerServices = test::labPeerServices(kMonitorPort, twampPort);
    Json groups = Json::array({
        {{"description", "IX peers"},
         {"localities", Json::array({{{"locality", "Rio de Janeiro"}, {"peers", {"rj.test"}}}})}},
    });
    Json document{
        {"global_services", Json::array({globalService("agentRegistry", "registry/"),
                                         globalService("collector", "collector/")})},
        {"peer_services", peerServices},
        {family,
         {{"request_info", {{"request_ip", requestIp}, {"asn", "64500"}, {"name", "Lab Net"}}},
          {"measurement_peers", groups}}}};
    return writeJson(document);
}

// The final 1 replaces a value inherited from the shell; otherwise a developer's own HOME or
// service host would leak into the run.
void setVariable(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

// Records every state's kind, in order.
struct StateLog {
    // Both lists grow together, one entry per state change. The kinds are compared as a sequence,
    // while the states give access to the context of the run that has just ended.
    std::vector<std::string> kinds;
    std::vector<MeasurementControllerState> states;
};

class MeasurementRunTest : public test::NamespaceLabTest {};

// The three runs share one controller, database and set of preferences, and their order matters.
// Run 1 leaves a registered agent and an unsent report, run 2 reuses the agent and sends that
// report along with its own, and run 3 must leave the counts of run 2 unchanged.
TEST_F(MeasurementRunTest, ThreeRunsFromTheStartControlToTheUploadedReports) {
    // Declared first and so destroyed last, after the servers and the hosts overlay that use files
    // in it.
    test::TempDir home;
    // Everything the run reads from the environment is set before any lab thread runs.
    const lab::DnsLabNames dnsNames;
    const auto dumpFile = home / "dump" / "report.json";
    const std::pair<const char*, std::string> variables[] = {
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
        {"TAVRI_SERVICE_LIST_HOST_V4", "ipv4.api.test:" + std::to_string(kApiPort)},
        {"TAVRI_SERVICE_LIST_HOST_V6", "ipv6.api.test:" + std::to_string(kApiPort)},
        {"TAVRI_DNS_REFLECTION_ZONE", dnsNames.reflectionZone},
        {"TAVRI_DNS_SIGNED_NAME", dnsNames.signedName},
        {"TAVRI_DNS_BROKEN_NAME", dnsNames.brokenName},
        {"TAVRI_DNS_THIRD_NAME", dnsNames.thirdName},
        {"TAVRI_DIAGNOSTIC_PAGE_URL",
         "https://ipv4.api.test:" + std::to_string(kApiPort) + "/probe"},
        {"TAVRI_DUMP_REPORT", dumpFile.string()},
        {"TAVRI_POSITION_NMEA_FILE", std::string(TAVRI_FIXTURES_DIR) + "/position.nmea"},
    };
    for (const auto& [name, value] : variables)
        setVariable(name, value);

    lab::DnsLab dnsLab;
    test::HostsOverlay hosts(home / "hosts", kNames);
    test::NamespaceCertificates certificates(home.path(), kNames);

    // IPv4's reflector holds every packet longer, so IPv6 is the faster family.
    auto twampOptions = [](const char* address, uint16_t port, std::chrono::microseconds delay) {
        lab::TwampLabOptions options;
        options.bindAddress = address;
        options.controlPort = port;
        options.addedDelay = delay;
        return options;
    };
    // The added delays, 8 ms against 1 ms, are what decides the choice of family; run 1 later
    // expects IPv6 in its context.
    lab::TwampLabServer twamp4(twampOptions("127.0.0.1", kTwampPortV4, 8ms));
    lab::TwampLabServer twamp6(twampOptions("::1", kTwampPortV6, 1ms));
    twamp4.start();
    twamp6.start();

    test::LabHttpServers servers(certificates);
    // The reference in the return type is needed: a deduced type would be a plain value, and the
    // settings below would not reach the server that is started.
    auto serve = [&servers](const std::string& address, uint16_t port,
                            bool tls) -> lab::HttpLabServer& {
        return servers.serve(address, port, tls);
    };
    auto& api4 = serve("127.0.0.1", kApiPort, true);
    auto& api6 = serve("::1", kApiPort, true);
    api4.setServiceList(serviceList("ipv4", "203.0.113.4", kTwampPortV4));
    api6.setServiceList(serviceList("ipv6", "2001:db8::6", kTwampPortV6));
    // These paths have to match the base paths in the global services of the service list.
    api4.registry().setBasePath("/registry/");
    api4.collector().setBasePath("/collector/");
    // The refusal makes run 1 end with a report that is stored but not marked as sent, which run 2
    // then has to pick up.
    api4.collector().setReply({400, "{}"});
    for (const char* address : {"127.0.0.1", "::1"}) {
        // The family becomes part of the token and of the host names, so the two monitors can be
        // told apart.
        const std::string family = std::string(address) == "::1" ? "ipv6" : "ipv4";
        auto& monitor = serve(address, kMonitorPort, true);
        monitor.setMonitor("monitor/", lab::MonitorBehaviour::allow, "lab-token-" + family,
                           family + ".rj.test");
        auto& heads = serve(address, 80, false);
        // Both families get the same 2 ms here, so this endpoint does not favour one of them and
        // the reflectors' delays make the difference.
        heads.setHead(family + ".rj.test", 2ms);
    }
    // Started only after the servers have their lists, paths and replies, so no request can meet a
    // half-configured one.
    servers.start();

    lab::BandwidthLabOptions bandwidthOptions;
    bandwidthOptions.bindAddress = "::1";
    bandwidthOptions.certificate = certificates.files().serverCertificate;
    bandwidthOptions.privateKey = certificates.files().serverKey;
    // Has to equal the token that the IPv6 monitor hands out, "lab-token-" followed by the family.
    // The server listens on ::1 only, so a run that chose IPv4 would find no bandwidth server.
    bandwidthOptions.expectedToken = "lab-token-ipv6";
    bandwidthOptions.grantedSeconds = 2;
    lab::BandwidthLabServer bandwidth(bandwidthOptions);
    bandwidth.start(443, 0);

    // The end of the test casts the measurement platform's instance to this class to count the
    // tasks still running.
    TavriMeasurementCommon::registerWith();
    // The composition root's platform, but for the links: the namespace's are not the machine's.
    PlatformParts platform = linuxPlatformParts();
    platform.connectivity = std::make_shared<test::FakeConnectivityProvider>();
    installPlatform(platform);
    // Capturing starts before the controller is built, so the search for tokens in the log also
    // covers its set-up and the loading of the localities.
    test::LogCapture logs;

    TavriDatabase& database = TavriDatabase::instance();
    auto controller =
        buildProductionController(TavriDatabaseRepository(database), {.platform = platform});
    StateLog log;
    // The slot holds a reference to the log, so assigning an empty one between runs clears it
    // without connecting again.
    QObject::connect(controller.get(), &InterfaceMeasurementController::stateChanged,
                     [&log](const MeasurementControllerState& state) {
                         log.kinds.emplace_back(state.kindName());
                         log.states.push_back(state);
                     });

    runTask(controller->populateAvailableLocalities(), 30s);
    // The service list names a single locality, Rio de Janeiro. Without it the runs would have no
    // peer to measure against, so the test stops here.
    ASSERT_EQ(controller->state().availableLocalitiesV6.size(), 1u);

    // Run 1: a new agent, the collector refuses the report.
    log = {};
    runTask(controller->startMeasure(), 90s);
    // The sequence is compared as a whole, so an extra, missing or reordered state fails. The
    // bandwidth state is expected twice, and run 2 must repeat the same sequence.
    const std::vector<std::string> expectedKinds{
        "MeasurementControllerPerformingSetup",
        "MeasurementControllerPacketTrainInProgress",
        "MeasurementControllerPacketTrainCompleted",
        "MeasurementControllerBandwidthInProgress",
        "MeasurementControllerBandwidthInProgress",
        "MeasurementControllerFinishingMeasurement",
        "MeasurementControllerCompleted",
    };
    EXPECT_EQ(log.kinds, expectedKinds);
    const MeasurementContextPtr first = log.states.back().measurementContext;
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ipFamily, IpFamily::ipv6);

    // A separate connection to the database file, so the assertions see what was really stored and
    // not what the controller holds in memory.
    sql::Connection db(defaultDatabasePath());
    auto rows = db.query("SELECT * FROM tavri_measurement");
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_TRUE(std::holds_alternative<double>(row.get("latencia_ms")));
    EXPECT_TRUE(std::holds_alternative<double>(row.get("latencia_v6_ms")));
    EXPECT_TRUE(std::holds_alternative<double>(row.get("download_v6_bps")));
    // Trains ran over both families but the bandwidth test only over the chosen one, so the IPv4
    // column must be null and not zero.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(row.get("download_bps")));
    ASSERT_TRUE(std::holds_alternative<double>(row.get("latitude")));
    // NMEA gives degrees and minutes, so the decimal degrees are the result of a division and are
    // compared with a tolerance.
    EXPECT_NEAR(std::get<double>(row.get("latitude")), -30.0346, 1e-6);
    EXPECT_NEAR(std::get<double>(row.get("longitude")), -51.2177, 1e-6);
    EXPECT_EQ(row.get("connection_types"), sql::Value(std::string(R"(["ethernet"])")));
    // The place of the fixture's position got its label.
    const auto labels = db.query("SELECT * FROM tavri_measurement_group_label");
    ASSERT_EQ(labels.size(), 1u);
    // Labels are kept per area and not per measurement: the key is the first six characters of the
    // row's geohash.
    EXPECT_EQ(std::get<std::string>(labels[0].get("group_geohash")),
              std::get<std::string>(row.get("geohash")).substr(0, 6));
    EXPECT_FALSE(std::get<std::string>(labels[0].get("label")).empty());

    auto reports = db.query("SELECT * FROM tavri_lmap_report");
    ASSERT_EQ(reports.size(), 1u);
    // The collector answered 400, so the report is kept and still marked as unsent.
    EXPECT_EQ(reports[0].get("sended"), sql::Value(int64_t{0}));
    const std::string storedText = std::get<std::string>(reports[0].get("lmap_report"));
    // The dump is written by the disk worker in the background; reading the file before the worker
    // is idle could find it missing or incomplete.
    ASSERT_TRUE(DiskWorker::process().waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(storedText, test::fileText(dumpFile));

    // The order of the results: the DNS checks anywhere among the two trains, whose branch
    // usually ends first.
    const Json report = parseJson(storedText);
    std::vector<std::string> kinds;
    std::optional<std::size_t> dnsAt;
    for (const auto& result : report.at("result")) {
        std::string task = result.at("task").get<std::string>();
        // Cuts only up to the first underscore, so names with further ones, such as
        // twamp_bufferbloat, stay whole.
        task = task.substr(task.find('_') + 1);  // without the namespace
        if (task == "twamp")
            task += result.at("parameters").at("ipFamily").get<std::string>();
        if (task == "dns")
            dnsAt = kinds.size();
        else
            kinds.push_back(task);
        if (task == "network-diagnostic") {
            std::vector<std::string> keys;
            for (const auto& [key, value] : result.at("parameters").items())
                keys.push_back(key);
            EXPECT_EQ(keys, std::vector<std::string>{"internetHttpUrl"});
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"agent-info", "service-list-v2", "twamp4", "twamp6",
                                               "tcpbw", "twamp_bufferbloat", "network-diagnostic",
                                               "tavri2_tavri-geolocation",
                                               "tavri2_tavri-static-environment-attributes",
                                               "tavri2_tavri-environment-attributes"}));
    ASSERT_TRUE(dnsAt);
    // 2 means directly after the agent info and the service list, 4 directly after both trains; a
    // higher value would put the DNS checks behind the bandwidth test.
    EXPECT_GE(*dnsAt, 2u);
    EXPECT_LE(*dnsAt, 4u);

    const auto registry = api4.registry().requests();
    // A new agent is created with POST and then updated with PUT under the identifier it was
    // given.
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry[0].method, "POST");
    EXPECT_EQ(registry[1].method, "PUT");
    const std::string agentId = first->identity->agentId;
    EXPECT_EQ(registry[1].path, "/registry/v2/agents/" + agentId);
    // The file holds the agent's identity, so only its owner may read or write it. The mask drops
    // the file type bits and leaves the permissions.
    EXPECT_EQ(test::modeOf(PreferenceStore::defaultFile()) & 0777, 0600u);
    EXPECT_NE(test::fileText(PreferenceStore::defaultFile()).find("agentId"), std::string::npos);
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find(first->identity->agentToken), std::string::npos)
            << record.message;
        // The common prefix catches the tokens of both monitors.
        EXPECT_EQ(record.message.find("lab-token-"), std::string::npos) << record.message;
    }

    // Run 2: the registry is not asked again; both reports go with the current token.
    api4.collector().setReply({});
    controller->notifyUiCompleted();
    log = {};
    runTask(controller->startMeasure(), 90s);
    EXPECT_EQ(log.kinds, expectedKinds);
    // Still the two requests of run 1: the identity came from the preferences or from memory,
    // without a new registration.
    EXPECT_EQ(api4.registry().requests().size(), 2u);
    const auto uploads = api4.collector().uploads();
    reports = db.query("SELECT * FROM tavri_lmap_report ORDER BY tavri_id");
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& stored : reports) {
        EXPECT_EQ(stored.get("sended"), sql::Value(int64_t{1}));
        texts.push_back(std::get<std::string>(stored.get("lmap_report")));
    }
    // At least three and not exactly three, so a repeated attempt at the refused report does no
    // harm; only the last two uploads are looked at.
    ASSERT_GE(uploads.size(), 3u);  // the refused one, then both
    std::vector<std::string> accepted{uploads[uploads.size() - 2].body, uploads.back().body};
    // Both sides are sorted because the order in which the two reports are sent is not part of
    // what is checked.
    std::sort(accepted.begin(), accepted.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(accepted, texts);
    const std::string bearer =
        "Bearer " + log.states.back().measurementContext->identity->agentToken;
    EXPECT_EQ(uploads[uploads.size() - 2].header("Authorization"), bearer);
    EXPECT_EQ(uploads.back().header("Authorization"), bearer);

    // Run 3: cancelled on the loop's next turn after the trains started.
    controller->notifyUiCompleted();
    log = {};
    QObject::connect(
        controller.get(), &InterfaceMeasurementController::stateChanged, controller.get(),
        [&controller](const MeasurementControllerState& state) {
            if (state.kind() == MeasurementStateKind::measurementControllerPacketTrainInProgress) {
                // The stop is queued instead of called directly, so the controller is not entered
                // again while it is still emitting the state change.
                QTimer::singleShot(0, controller.get(),
                                   [&controller] { controller->stopMeasurementIfAnyIsRunning(); });
            }
        });
    const auto uploadsBefore = api4.collector().uploads().size();
    runTask(controller->startMeasure(), 60s);
    // Cancelled follows directly on the trains: no completed train and no bandwidth state may slip
    // in between.
    EXPECT_EQ(log.kinds, (std::vector<std::string>{"MeasurementControllerPerformingSetup",
                                                   "MeasurementControllerPacketTrainInProgress",
                                                   "MeasurementControllerCancelled"}));
    // Still the two rows of the earlier runs, as a cancelled run stores no measurement and uploads
    // nothing.
    EXPECT_EQ(db.query("SELECT * FROM tavri_measurement").size(), 2u);
    EXPECT_EQ(api4.collector().uploads().size(), uploadsBefore);
    auto* common =
        dynamic_cast<TavriMeasurementCommon*>(TavriMeasurementPlatform::instance().get());
    ASSERT_NE(common, nullptr);
    // Cancelling has to end the tasks already under way, not merely stop reporting their progress.
    EXPECT_EQ(common->runningTaskCount(), 0u);
    // The database is reached through a process-wide instance that outlives this function, so it
    // is closed before the temporary home with its file is removed.
    runTask(database.close());
}

}  // namespace
}  // namespace tavri
