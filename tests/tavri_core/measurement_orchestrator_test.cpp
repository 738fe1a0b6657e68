/*
 * Runs MeasurementOrchestratorService against fakes for peer selection, the measurement platform,
 * connectivity and telemetry, and checks what each phase leaves behind. A fixture seeds a stored
 * agent identity, builds the service and a context, and drives the phases in order: preparation,
 * then latency and DNS side by side, then bandwidth with a train under load. The context carries
 * identity, chosen servers and results from one phase to the next, so a phase can't run before the
 * one that fills it. Assertions read that context, the calls recorded by the fakes, the live
 * streams and the captured log.
 */
#include "tavri_core/measurement_orchestrator_service.h"

#include "core_test_support.h"
#include "orchestrator_fakes.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tavri_common/async/join.h"
#include "tavri_common/telemetry.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Written to storage by seedIdentity and expected back unchanged in the context, the telemetry
// client and the log and error messages.
const std::string kAgent = "agent-7";

// Stands in for the pause between attempts. The co_return is what makes this a coroutine; without
// it the function would have to return a Task itself.
QCoro::Task<void> noWait(std::chrono::milliseconds) {
    co_return;
}

// Takes both time and chance out of retrying, so a test that exhausts its attempts ends at once.
// The other options keep their defaults.
RetryOptions immediateRetries() {
    RetryOptions options;
    options.sleep = noWait;
    options.jitter = [] { return 0; };
    return options;
}

// What the run's results are, by kind and family, in order.
std::vector<std::string> kindsOf(const LmapResultList& results) {
    std::vector<std::string> out;
    for (const auto& result : results) {
        const LmapResult& r = *result;
        // The raw type name stays only when no cast below matches, so an unexpected result shows
        // up in a failed comparison instead of being dropped.
        std::string kind = typeid(r).name();
        // The first matching cast wins. A class derived from another one listed here would have to
        // be tested before its base. The per-family kinds read ipFamily, so those results must
        // have it set; an IPv6 train gives "twamp-ipv6".
        if (dynamic_cast<const AgentInfoResult*>(&r))
            kind = "agent-info";
        else if (dynamic_cast<const ServiceListResult*>(&r))
            kind = "service-list";
        else if (dynamic_cast<const TwampResult*>(&r))
            kind = "twamp-" + std::string(hostPrefix(*r.ipFamily));
        else if (dynamic_cast<const TwampBufferBloatResult*>(&r))
            kind = "bufferbloat-" + std::string(hostPrefix(*r.ipFamily));
        else if (dynamic_cast<const DesktopTcpBandwidthMeasureResult*>(&r))
            kind = "tcpbw-" + std::string(hostPrefix(*r.ipFamily));
        else if (dynamic_cast<const DnsResult*>(&r))
            kind = "dns";
        out.push_back(kind);
    }
    return out;
}

// Keeps the ids it is given and can be told to fail, which lets a test tell "not called" from
// "called and failed".
struct RecordingTelemetry : NullTelemetryClient {
    std::vector<std::string> ids;
    bool fail = false;
    QCoro::Task<void> setUserId(std::string agentId) override {
        // Recorded before the possible throw, so a failed call still leaves its id behind.
        ids.push_back(agentId);
        if (fail)
            throw std::runtime_error("telemetry collector unreachable");
        // Keeps the method a coroutine, so the exception above reaches the caller at its co_await
        // and not from the call itself.
        co_return;
    }
};

// Holds the fakes, four servers and the lists filled by callbacks. Tests change the fakes' public
// fields to script a case, before the phase that reads them.
class OrchestratorTest : public test::PreferencesFixture {
  protected:
    // The base is set up first because the last step writes the identity to storage. By default
    // both families have two servers, of which the first is admitted.
    void SetUp() override {
        PreferencesFixture::SetUp();
        platform = test::FakePlatform::install();
        // The identity step needs this entry: without an agent registry among the global services
        // it ends in a ServiceException.
        selection->result.globalServices =
            PeerServices{{ServicesEnum::agentRegistry,
                          PeerService{ServicesEnum::agentRegistry, "https", "127.0.0.1",
                                      std::vector<int64_t>{1}, "registry/"}}};
        selection->result.peersV4 = {v4a, v4b};
        selection->result.peersV6 = {v6a, v6b};
        // The map decides admission by host name: a host that is absent is refused, while one with
        // an empty token is admitted but has no right to a bandwidth test.
        selection->tokens = {{"ipv4.rj.test", "token-v4"}, {"ipv6.rj.test", "token-v6"}};
        installTelemetryClient(telemetry);
        seedIdentity(AgentRegistryState::registrado);
    }
    void TearDown() override {
        // The client is installed globally, so it is taken out before the fixture goes away;
        // otherwise the next code to report an id would still reach this test's recorder.
        installTelemetryClient(nullptr);
        PreferencesFixture::TearDown();
    }

    // A registered agent seen by the registry just now: the identity step makes no request.
    void seedIdentity(AgentRegistryState state) {
        const TavriStorageRepository repository;
        // The lambda captures by reference, which holds because runTask finishes the coroutine
        // before this statement ends. Calling seedIdentity again overwrites the same keys, as the
        // blocked-agent case does.
        runTask([&]() -> QCoro::Task<void> {
            co_await repository.addStringValueByKey("agentId", kAgent);
            co_await repository.addStringValueByKey("agentToken", "agent-secret");
            co_await repository.addIntValueByKey("actualState", static_cast<int64_t>(state));
            co_await repository.addIntValueByKey("lastSeenAgentRegistry", nowEpochMillis());
        });
    }

    // The default delays are long enough to keep the notices out of ordinary tests; the notice
    // test passes 30ms for each.
    std::unique_ptr<MeasurementOrchestratorService> makeOrchestrator(
        std::chrono::milliseconds firstNotice = 2s, std::chrono::milliseconds secondNotice = 2s) {
        MeasurementOrchestratorOptions options;
        // The service shares this fake with the fixture, so a test may swap tokens between two
        // runs of the same orchestrator.
        options.peerSelection = selection;
        options.firstNoticeDelay = firstNotice;
        options.secondNoticeDelay = secondNotice;
        options.retry = immediateRetries();
        return std::make_unique<MeasurementOrchestratorService>(
            AgentRegistryService(AgentRegistryService::defaultWindowMs, TavriStorageRepository()),
            options);
    }

    // The selection result is taken over at this call, so changes to selection->result have to
    // come first. The context also keeps a pointer to the fixture's connectionTypes and must not
    // outlive it.
    MeasurementContextPtr makeContext(bool manual = false) {
        auto context = std::make_shared<MeasurementContext>(manual, &connectionTypes);
        context->peerSelectionResult = selection->result;
        return context;
    }

    // The phases as the controller runs them.
    QCoro::Task<void> runWhole(MeasurementOrchestratorService* orchestrator,
                               MeasurementContextPtr context, MeasurementPeerPtr preferredV4,
                               MeasurementPeerPtr preferredV6) {
        // Must finish before the other phases start: it obtains the identity and picks the server
        // of each family that the trains then use.
        co_await orchestrator->prepareMeasurementEnvironment(
            context, preferredV4, preferredV6, [this](auto v4, auto v6, auto peerV4, auto peerV6) {
                // Stores the sizes of the lists and the chosen servers, enough to see that the
                // callback got the full lists.
                chosen.push_back({v4.size(), v6.size(), peerV4, peerV6});
            });
        // Shared by the two tasks below: the latency phase fires it when it ends, on failure too,
        // and the DNS measurement receives it to learn of that end.
        LatencyPhaseSignal signal;
        co_await awaitBoth<void, void>(orchestrator->runLatencyTests(context, signal),
                                       orchestrator->runDnsMeasurement(context, signal));
        // Runs last because the family it measures is the one the latency trains decided. The
        // duration given here reaches the train under load unchanged.
        co_await orchestrator->startBandwidthAndLatencyMeasurements(
            context, 22'500ms, [this](Direction direction, MeasurementContextPtr) {
                directions.push_back(direction);
            });
    }

    // Gives the hosts of the recorded calls of one kind, in call order. The record grows over all
    // runs of a test, so a second run needs platform->calls cleared first if its calls are to be
    // seen alone.
    std::vector<std::string> callsOf(const std::string& what) const {
        std::vector<std::string> out;
        for (const auto& call : platform->calls) {
            if (call.what == what)
                out.push_back(call.host);
        }
        return out;
    }

    std::shared_ptr<test::FakePlatform> platform;
    std::shared_ptr<test::FakePeerSelection> selection =
        std::make_shared<test::FakePeerSelection>();
    // Has to stay declared above connectionTypes, whose initializer reads it; members are
    // initialized in declaration order.
    std::shared_ptr<test::FakeConnectivityProvider> provider =
        std::make_shared<test::FakeConnectivityProvider>();
    NetworkConnectionTypeService connectionTypes{provider};
    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    // Servers at the same site differ only in the family prefix of their host name: ipv4.sp.test
    // and ipv6.sp.test. The manual-choice test relies on one name being derived from the other.
    MeasurementPeerPtr v4a = test::makePeer("ipv4.rj.test", IpFamily::ipv4);
    MeasurementPeerPtr v4b = test::makePeer("ipv4.sp.test", IpFamily::ipv4, "São Paulo");
    MeasurementPeerPtr v6a = test::makePeer("ipv6.rj.test", IpFamily::ipv6);
    MeasurementPeerPtr v6b = test::makePeer("ipv6.sp.test", IpFamily::ipv6, "São Paulo");
    // One entry for each time the orchestrator announces its choice of servers.
    struct Chosen {
        std::size_t v4Count;
        std::size_t v6Count;
        MeasurementPeerPtr v4;
        MeasurementPeerPtr v6;
    };
    std::vector<Chosen> chosen;
    std::vector<Direction> directions;
};

// The complete path with both families admitted. IPv6 has the lower median, 20 against 30, so
// everything after the latency phase must happen on ipv6.rj.test.
TEST_F(OrchestratorTest, AWholeRunChoosesTheFasterFamilyAndFilesEveryResultInOrder) {
    test::LogCapture logs;
    platform->trains[{IpFamily::ipv4, false}].rttMedianMs = 30.0;
    platform->trains[{IpFamily::ipv6, false}].rttMedianMs = 20.0;
    auto orchestrator = makeOrchestrator();
    // Comes before the listeners are attached, since a listener from before a reset hears nothing
    // of the run that follows.
    orchestrator->resetStreams();
    std::vector<TestPacket> packets;
    bool packetsClosed = false;
    auto packetListener = orchestrator->packetTrainStream().listen(
        [&](const TestPacket& packet) { packets.push_back(packet); },
        [&] { packetsClosed = true; });
    std::vector<Direction> published;
    auto bandwidthListener = orchestrator->bandwidthStream().listen(
        [&](const InstantBandwidthMeasure& sample) { published.push_back(sample.direction); });
    auto context = makeContext();

    runTask(runWhole(orchestrator.get(), context, v4a, v6a));

    EXPECT_EQ(context->ipFamily, IpFamily::ipv6);
    // DNS runs alongside the trains yet is filed ahead of them, and IPv4 ahead of IPv6. The
    // comparison is exact, so an extra, missing or moved result fails it.
    EXPECT_EQ(kindsOf(*context->results),
              (std::vector<std::string>{"agent-info", "service-list", "dns", "twamp-ipv4",
                                        "twamp-ipv6", "tcpbw-ipv6", "bufferbloat-ipv6"}));
    // Bandwidth and the train under load on the chosen family's server, with its token.
    ASSERT_EQ(callsOf("tcpbw"), std::vector<std::string>{"ipv6.rj.test"});
    // The train under load is the last engine call, recorded after the bandwidth test has been
    // called.
    EXPECT_EQ(platform->calls.back().what, "twamp-load");
    EXPECT_EQ(callsOf("twamp-load"), std::vector<std::string>{"ipv6.rj.test"});
    // The loop alone would pass if no such call existed; the callsOf checks above have already
    // shown that there is exactly one of each.
    for (const auto& call : platform->calls) {
        if (call.what == "tcpbw") {
            EXPECT_EQ(call.measurementToken, "token-v6");
        }
        if (call.what == "twamp-load") {
            EXPECT_EQ(call.duration, 22'500ms);
        }
    }
    EXPECT_EQ(context->identity->agentId, kAgent);
    // Measurement tokens belong to a family's server, not to the run: the run's own identity stays
    // without one, and the chosen peer's copy carries it.
    EXPECT_EQ(context->identity->measurementToken, "");
    EXPECT_EQ(context->ipv6Peer->identity->measurementToken, "token-v6");
    // One admission request per family, each made with the agent's stored token.
    EXPECT_EQ(selection->monitorAgentTokens,
              (std::vector<std::string>{"agent-secret", "agent-secret"}));
    // The load windows reach the bufferbloat analysis.
    auto* bufferbloat = dynamic_cast<TwampBufferBloatResult*>(context->results->back().get());
    ASSERT_NE(bufferbloat, nullptr);
    // The two values agree with the order of the test: the download ends at 90 and the upload
    // starts at 100.
    EXPECT_EQ(bufferbloat->startOfUploadTimestamp, 100);
    EXPECT_EQ(bufferbloat->endOfDownloadTimestamp, 90);

    // Live: both trains' packets (not those under load), then the end; the bandwidth samples
    // and one call per change of direction.
    EXPECT_EQ(packets.size(), 6u);
    EXPECT_TRUE(packetsClosed);
    // Three samples but only two direction calls below: two neighbouring samples share a
    // direction, and a repeat does not trigger the callback.
    EXPECT_EQ(published.size(), 3u);
    EXPECT_EQ(directions, (std::vector<Direction>{Direction::download, Direction::upload}));
    EXPECT_TRUE(platform->dnsSignal && platform->dnsSignal->hasFired());

    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].v4Count, 2u);
    EXPECT_EQ(chosen[0].v6, v6a);
    EXPECT_EQ(telemetry->ids, std::vector<std::string>{kAgent});
    // Each line is the level followed by the message, so these comparisons pin the level as well
    // as the text.
    const auto lines = logs.linesOf("MeasurementOrchestratorService");
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "INFO [agent-identity] Received agent-id: " + kAgent),
        lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "INFO Peer selecionado V6: " + v6a->displayName()),
        lines.end());
    // Goes through the records of every logger, not just the orchestrator's. Searching for
    // "token-v" covers both token-v4 and token-v6.
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("agent-secret"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("token-v"), std::string::npos) << record.message;
    }
}

// Checks the choice on hand-built results, without a run. IPv6 is taken when its train is ok, has
// a median, and that median is not above the one of an ok IPv4 train; otherwise the choice is
// IPv4.
TEST_F(OrchestratorTest, TheFamilyFollowsTheLatencyTrains) {
    struct Train {
        IpFamily family;
        Status status;
        std::optional<double> median;
    };
    struct Row {
        const char* name;
        std::vector<Train> trains;
        IpFamily expected;
    };
    // With medians 12.0 and 12.0 IPv6 wins the tie; with 12.0 against 13.0 it loses. The error
    // rows carry a median of 1.0, the lowest in the table, to show that a failed train's figure
    // does not count.
    const Row rows[] = {
        {"a tie",
         {{IpFamily::ipv4, Status::ok, 12.0}, {IpFamily::ipv6, Status::ok, 12.0}},
         IpFamily::ipv6},
        {"IPv6 slower",
         {{IpFamily::ipv4, Status::ok, 12.0}, {IpFamily::ipv6, Status::ok, 13.0}},
         IpFamily::ipv4},
        {"no ok IPv6",
         {{IpFamily::ipv4, Status::ok, 30.0}, {IpFamily::ipv6, Status::error, 1.0}},
         IpFamily::ipv4},
        {"only IPv6 ok",
         {{IpFamily::ipv4, Status::error, 1.0}, {IpFamily::ipv6, Status::ok, 40.0}},
         IpFamily::ipv6},
        {"IPv6 without a median", {{IpFamily::ipv6, Status::ok, std::nullopt}}, IpFamily::ipv4},
        {"no train", {}, IpFamily::ipv4},
    };
    for (const Row& row : rows) {
        test::LogCapture logs;
        MeasurementContext context(false, &connectionTypes);
        // Starting from IPv6 means that a row expecting IPv4 passes only if the call really
        // changes the value.
        context.ipFamily = IpFamily::ipv6;
        // A result of another kind must be skipped. It also makes the "no train" row a list that
        // is not empty, and that row must still give the warning.
        context.results->push_back(std::make_shared<DnsResult>());
        for (const Train& train : row.trains) {
            auto result = std::make_shared<TwampResult>("twamp-uri");
            result->ipFamily = train.family;
            result->status = train.status;
            result->rttMedianMs = train.median;
            context.results->push_back(result);
        }
        MeasurementOrchestratorService::determineAvailableFamilies(context);
        EXPECT_EQ(context.ipFamily, row.expected) << row.name;
        const auto lines = logs.linesOf("MeasurementOrchestratorService");
        if (row.trains.empty()) {
            EXPECT_EQ(lines, std::vector<std::string>{"WARNING _determineAvailableFamilies: "
                                                      "rttMetrics is empty, defaulting to IPv4."});
        } else {
            // A train without a usable median still counts as a train: the choice falls to IPv4
            // silently, and the warning is kept for having no trains at all.
            EXPECT_TRUE(lines.empty()) << row.name;
        }
    }
}

// The same IPv4 server is passed as preferred for both families, but only the IPv4 list contains
// it. For IPv4 it moves to the front; for IPv6 it is the sole candidate, and its name is changed
// to the IPv6 one after admission.
TEST_F(OrchestratorTest, AManualChoiceMissingFromOneListIsTriedAloneUnderThatFamilysName) {
    // The server-list screen hands the one IPv4 server chosen for both families.
    const MeasurementPeerPtr manual = v4b;
    // São Paulo has no IPv6 server; its monitor, asked under the IPv4 name, admits both.
    selection->result.peersV6 = {v6a};
    // ipv6.rj.test could be admitted as well, so ending up on ipv6.sp.test proves that the manual
    // choice is not replaced by a server from the list.
    selection->tokens = {{"ipv4.sp.test", "token-sp"}, {"ipv6.rj.test", "token-v6"}};
    auto orchestrator = makeOrchestrator();
    auto context = makeContext(true);
    runTask(orchestrator->prepareMeasurementEnvironment(
        context, manual, manual, [this](auto v4, auto v6, auto peerV4, auto peerV6) {
            chosen.push_back({v4.size(), v6.size(), peerV4, peerV6});
        }));

    ASSERT_EQ(selection->candidates.size(), 2u);
    // IPv6 is asked first: the preferred server alone; IPv4: the preferred one first.
    EXPECT_EQ(selection->candidates[0], std::vector<MeasurementPeerPtr>{manual});
    // The list was {v4a, v4b}; the preferred server moves ahead and the other stays behind it as a
    // fallback.
    EXPECT_EQ(selection->candidates[1], (std::vector<MeasurementPeerPtr>{v4b, v4a}));
    ASSERT_TRUE(context->ipv6Peer->measurementPeer);
    // The server's own name and the name in its TWAMP service entry are separate, so both are
    // checked for the IPv6 prefix.
    EXPECT_EQ(context->ipv6Peer->measurementPeer->hostname(), "ipv6.sp.test");
    EXPECT_EQ(context->ipv6Peer->measurementPeer->service(ServicesEnum::twamp)->hostname,
              "ipv6.sp.test");
    EXPECT_EQ(context->ipv4Peer->measurementPeer->hostname(), "ipv4.sp.test");
    // The screens get the lists as they were, not reordered.
    ASSERT_EQ(chosen.size(), 1u);
    // The manual server is not added to the IPv6 list that the callback receives: it still holds
    // only v6a.
    EXPECT_EQ(chosen[0].v6Count, 1u);
    ASSERT_EQ(selection->generated.size(), 1u);
    EXPECT_TRUE(selection->generated[0].manual);
}

// Three runs on one orchestrator, with ever less to work with: IPv4 alone, IPv6 alone with a
// failed train, and no admitted server.
TEST_F(OrchestratorTest, OneAdmittedFamilyIsMeasuredAlone) {
    // Only IPv4 admitted: the IPv6 train is never started and the run goes on.
    test::LogCapture logs;
    // Neither IPv6 host is in the map, so each candidate of that family is refused.
    selection->tokens = {{"ipv4.rj.test", "token-v4"}};
    auto orchestrator = makeOrchestrator();
    auto context = makeContext();
    // Capturing starts before the run and ends where the captured text is fetched, so nothing else
    // should print in between.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    runTask(runWhole(orchestrator.get(), context, nullptr, nullptr));
    // The refused admission is printed as well as logged, away from what scripts read.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PeerSelectionException: No peer allowed measuring\n");
    EXPECT_EQ(callsOf("twamp"), std::vector<std::string>{"ipv4.rj.test"});
    EXPECT_EQ(callsOf("tcpbw"), std::vector<std::string>{"ipv4.rj.test"});
    // The per-family entry exists even for a refused family; what it lacks is the server and the
    // identity. Code that reads it has to test those.
    EXPECT_FALSE(context->ipv6Peer->measurementPeer);
    EXPECT_FALSE(context->ipv6Peer->identity);
    ASSERT_EQ(selection->generated.size(), 1u);
    EXPECT_EQ(selection->generated[0].v4, v4a);
    EXPECT_EQ(selection->generated[0].v6, nullptr);
    const auto warnings = logs.linesOf("MeasurementOrchestratorService");
    EXPECT_NE(
        std::find(warnings.begin(), warnings.end(), "WARNING [peer-selection] Error fetching peer"),
        warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "INFO Peer selecionado V6: null"),
              warnings.end());

    // Only IPv6 admitted and its train failed: the choice falls back to IPv4, which has no
    // server, so no bandwidth test and no train under load; a normal end.
    platform->calls.clear();
    // Swapped on the fake while the orchestrator stays the same, so the new admissions show up in
    // the next preparation.
    selection->tokens = {{"ipv6.rj.test", "token-v6"}};
    platform->trains[{IpFamily::ipv6, false}].status = Status::error;
    auto second = makeContext();
    runTask(runWhole(orchestrator.get(), second, nullptr, nullptr));
    EXPECT_EQ(second->ipFamily, IpFamily::ipv4);
    EXPECT_EQ(callsOf("twamp"), std::vector<std::string>{"ipv6.rj.test"});
    EXPECT_TRUE(callsOf("tcpbw").empty());
    EXPECT_TRUE(callsOf("twamp-load").empty());
    EXPECT_EQ(kindsOf(*second->results),
              (std::vector<std::string>{"agent-info", "service-list", "dns", "twamp-ipv6"}));

    // No family admitted: the run ends.
    selection->tokens.clear();
    // Caught by hand rather than with EXPECT_THROW because both the internal message and the text
    // for the user are compared.
    try {
        runTask(orchestrator->prepareMeasurementEnvironment(makeContext(), nullptr, nullptr, {}));
        FAIL() << "no failure";
    } catch (const PeerSelectionException& error) {
        EXPECT_EQ(error.message(), "getFirstAvailablePeer returned a null peer.");
        EXPECT_EQ(error.userMessage(),
                  "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.");
    }
}

// One train throws while the other succeeds. The phase reports the failure only after the good
// result is filed and everyone waiting on the stream or the signal has been released.
TEST_F(OrchestratorTest, AFailingTrainKeepsTheOtherFamilyAndEndsTheStreamAndTheSignal) {
    platform->trains[{IpFamily::ipv4, false}].failure =
        std::make_exception_ptr(std::out_of_range("no control port"));
    auto orchestrator = makeOrchestrator();
    orchestrator->resetStreams();
    auto context = makeContext();
    runTask(orchestrator->prepareMeasurementEnvironment(context, nullptr, nullptr, {}));
    // Taken after resetStreams and before the phase, so this handle refers to the stream that the
    // phase has to close.
    const auto stream = orchestrator->packetTrainStream();
    LatencyPhaseSignal signal;
    try {
        runTask(orchestrator->runLatencyTests(context, signal));
        FAIL() << "no failure";
    } catch (const ParallelPhaseError& error) {
        // The error keeps one slot per family, IPv4 first: only the first holds an exception here.
        EXPECT_TRUE(error.first());
        EXPECT_FALSE(error.second());
    }
    // There is no "dns" entry because this test starts the latency phase alone, without the DNS
    // measurement beside it.
    EXPECT_EQ(kindsOf(*context->results),
              (std::vector<std::string>{"agent-info", "service-list", "twamp-ipv6"}));
    EXPECT_TRUE(stream.isClosed());
    EXPECT_TRUE(signal.hasFired());

    // A train whose server lists no TWAMP service gives nothing, with a warning.
    test::LogCapture logs;
    // A fresh script wipes the failure set above; otherwise the exception would still be in place
    // next to the missing service.
    platform->trains[{IpFamily::ipv4, false}] = test::TrainScript{};
    platform->trains[{IpFamily::ipv4, false}].missingService = true;
    auto second = makeContext();
    runTask(orchestrator->prepareMeasurementEnvironment(second, nullptr, nullptr, {}));
    runTask(orchestrator->runLatencyTests(second, LatencyPhaseSignal()));
    EXPECT_EQ(kindsOf(*second->results),
              (std::vector<std::string>{"agent-info", "service-list", "twamp-ipv6"}));
    const auto records = logs.recordsOf("MeasurementOrchestratorService");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, LogLevel::warning);
    // rfind with position 0 succeeds only at the start of the text, so this checks the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(records.back().message.rfind("Error performing packet train measurement: ", 0), 0u);
}

// Both trains are held open by the fake, so the cancel arrives at a known point, while each is
// running.
TEST_F(OrchestratorTest, ACancelDuringTheTrainsStopsTheEnginesAndEndsAsACancellation) {
    platform->trains[{IpFamily::ipv4, false}].gated = true;
    platform->trains[{IpFamily::ipv6, false}].gated = true;
    auto orchestrator = makeOrchestrator();
    auto context = makeContext();
    runTask(orchestrator->prepareMeasurementEnvironment(context, nullptr, nullptr, {}));
    LatencyPhaseSignal signal;
    auto latency = [&]() -> QCoro::Task<void> {
        co_await awaitBoth<void, void>(orchestrator->runLatencyTests(context, signal),
                                       orchestrator->runDnsMeasurement(context, signal));
    };
    auto canceller = [&]() -> QCoro::Task<void> {
        // Polls until both trains have reached their gate. The sleep hands control back to the
        // event loop, without which the trains could not get there.
        while (platform->gatedCount() < 2)
            co_await QCoro::sleepFor(1ms);
        orchestrator->cancelMeasurements();
    };
    // Started before runTask, which blocks until the phase ends. A QCoro task runs at once up to
    // its first suspension, so the poll is already under way.
    auto cancelling = canceller();
    // A cancellation keeps its own type through both joins, unlike the failing train above, which
    // comes out as a ParallelPhaseError.
    EXPECT_THROW(runTask(latency()), CancelMeasurementException);
    // One stop serves both trains; the engines are not stopped once per family.
    EXPECT_EQ(platform->stops, 1);
    EXPECT_TRUE(signal.hasFired());
    EXPECT_TRUE(orchestrator->shouldCancel());
    // The next check fails at once; stopMeasurement clears the flag.
    EXPECT_THROW(runTask(orchestrator->runLatencyTests(context, LatencyPhaseSignal())),
                 CancelMeasurementException);
    // The bandwidth phase makes the same check as the latency phase, so a cancelled run cannot
    // slip into its next phase.
    EXPECT_THROW(runTask(orchestrator->startBandwidthAndLatencyMeasurements(context, 1ms, {})),
                 CancelMeasurementException);
    orchestrator->stopMeasurement();
    EXPECT_FALSE(orchestrator->shouldCancel());
}

// Both servers are admitted with empty tokens. The bandwidth test is asked for and refused, so it
// files no result, yet the train under load still runs and files its own.
TEST_F(OrchestratorTest, AMissingMeasurementTokenSkipsTheBandwidthTestAndItsLoadWindows) {
    test::LogCapture logs;
    selection->tokens = {{"ipv4.rj.test", ""}, {"ipv6.rj.test", ""}};
    auto orchestrator = makeOrchestrator();
    auto context = makeContext();
    runTask(runWhole(orchestrator.get(), context, nullptr, nullptr));
    // Equal medians: IPv6.
    EXPECT_EQ(callsOf("tcpbw"), std::vector<std::string>{"ipv6.rj.test"});
    EXPECT_EQ(kindsOf(*context->results),
              (std::vector<std::string>{"agent-info", "service-list", "dns", "twamp-ipv4",
                                        "twamp-ipv6", "bufferbloat-ipv6"}));
    auto* bufferbloat = dynamic_cast<TwampBufferBloatResult*>(context->results->back().get());
    ASSERT_NE(bufferbloat, nullptr);
    // With no bandwidth result there are no load windows to hand over: the start stays 0 and no
    // round-trip time under upload is computed.
    EXPECT_EQ(bufferbloat->startOfUploadTimestamp, 0);
    EXPECT_FALSE(bufferbloat->rttUnderUploadMs);
    const auto records = logs.recordsOf("MeasurementOrchestratorService");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, LogLevel::severe);
    EXPECT_EQ(records.back().message, "TCPBW measurement not allowed.");

    EXPECT_TRUE(MeasurementOrchestratorService::extractBandwidthTimestamps({}).empty());
}

// Calls the identity step alone and takes its failures in turn. Only the telemetry failure is
// survivable; the others must throw, and where the stored identity is unusable the context is left
// without one.
TEST_F(OrchestratorTest, TheIdentityStepAndItsFailures) {
    auto orchestrator = makeOrchestrator();
    // A failing telemetry client is logged and the run goes on.
    telemetry->fail = true;
    {
        test::LogCapture logs;
        auto context = makeContext();
        runTask(orchestrator->obtainAgentIdentity(context));
        EXPECT_EQ(context->identity->agentId, kAgent);
        EXPECT_EQ(kindsOf(*context->results), std::vector<std::string>{"agent-info"});
        const auto records = logs.recordsOf("MeasurementOrchestratorService");
        // The run logs one record before the warning, and the warning keeps the exception's text
        // in its error field rather than in the message.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].level, LogLevel::warning);
        EXPECT_EQ(records[1].error, "telemetry collector unreachable");
    }
    // A single entry shows that the failed telemetry call is not tried again.
    EXPECT_EQ(telemetry->ids, (std::vector<std::string>{kAgent}));

    // No registry among the global services, or no selection result at all.
    for (bool withResult : {true, false}) {
        auto context = makeContext();
        // An empty service map and an absent selection result must end in the same error, so the
        // step checks for both before looking up the registry.
        if (withResult)
            context->peerSelectionResult->globalServices = PeerServices{};
        else
            context->peerSelectionResult.reset();
        try {
            runTask(orchestrator->obtainAgentIdentity(context));
            FAIL() << "no failure";
        } catch (const ServiceException& error) {
            EXPECT_EQ(error.message(),
                      "Serviço da Agent Registry não disponível na lista de Serviços Globais");
            EXPECT_EQ(error.userMessage(), "Serviço da Service List não disponível");
        }
    }

    // A preference file that cannot be read ends the step with that error, naming the file.
    {
        reopen();
        // The failure lasts as long as this object. Its block has to close before seedIdentity
        // below uses the storage again.
        const test::FailingPreferenceReads failing(test::FailingPreferenceReads::At::open, EIO);
        auto context = makeContext();
        try {
            runTask(orchestrator->obtainAgentIdentity(context));
            FAIL() << "no failure";
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(preferenceFile().string()), std::string::npos);
        }
        EXPECT_FALSE(context->identity);
    }

    // A blocked agent inside the window: its stored identity is not registered.
    seedIdentity(AgentRegistryState::bloqueado);
    auto context = makeContext();
    try {
        runTask(orchestrator->obtainAgentIdentity(context));
        FAIL() << "no failure";
    } catch (const IdentityException& error) {
        EXPECT_EQ(error.message(), "Fetched a non-registered identity: " + kAgent);
        EXPECT_EQ(error.userMessage(),
                  "Você não pode realizar uma medição agora. Tente mais tarde.");
    }
    EXPECT_FALSE(context->identity);
    // The agent-info result is not filed either: a blocked agent leaves nothing behind in the run.
    EXPECT_TRUE(context->results->empty());
}

// Follows the connection types from the start of listening to the end of the run. The first entry,
// ethernet, is there without any report from the test.
TEST_F(OrchestratorTest, TheConnectionTypesOfTheRunAreRecordedUntilItsEnd) {
    auto orchestrator = makeOrchestrator();
    auto context = makeContext();
    runTask(orchestrator->determineConnectionType(context));
    EXPECT_TRUE(provider->listening());
    provider->report({ConnectivityTransport::wifi});
    provider->report({ConnectivityTransport::none});
    // Two entries are ethernet and wifi. The report of no transport adds none, so waiting for
    // three would never succeed.
    ASSERT_TRUE(test::waitUntil([&] { return context->connectionTypes.size() == 2; }));
    // Leaves time for a wrong third entry to arrive before the run is ended, which the final
    // comparison would then catch.
    test::settle(20ms);
    orchestrator->onMeasurementEnd();
    test::settle(20ms);
    EXPECT_FALSE(provider->listening());
    EXPECT_EQ(context->connectionTypes.values(),
              (std::vector<ConnectionType>{ConnectionType::ethernet, ConnectionType::wifi}));
}

// resetStreams puts new streams in place of the old ones. Old listeners are cut off silently: they
// get no packets or samples, and no closing call either.
TEST_F(OrchestratorTest, AListenerFromBeforeResetStreamsGetsNothingOfTheNewRun) {
    auto orchestrator = makeOrchestrator();
    int before = 0;
    bool beforeClosed = false;
    // Both early listeners add to the same counter, so a single zero at the end covers packets and
    // bandwidth samples.
    auto early = orchestrator->packetTrainStream().listen([&](const TestPacket&) { ++before; },
                                                          [&] { beforeClosed = true; });
    auto earlyBandwidth =
        orchestrator->bandwidthStream().listen([&](const InstantBandwidthMeasure&) { ++before; });
    orchestrator->resetStreams();
    int after = 0;
    auto late = orchestrator->packetTrainStream().listen([&](const TestPacket&) { ++after; });
    runTask(runWhole(orchestrator.get(), makeContext(), nullptr, nullptr));
    EXPECT_EQ(before, 0);
    EXPECT_FALSE(beforeClosed);
    // The same six packets that a whole run delivers, now only to the listener attached after the
    // reset.
    EXPECT_EQ(after, 6);
}

// Uses 30ms delays to watch both notices. The completed counter runs on through all three parts,
// so it is expected to be 1, 2 and then 3: one closing call per fetch, whatever its outcome.
TEST_F(OrchestratorTest, TheServerListNoticesComeWhileTheListIsLate) {
    struct Notice {
        std::string message;
        std::chrono::milliseconds duration;
    };
    std::vector<Notice> notices;
    int completed = 0;
    auto completedCallback = [&] { ++completed; };
    auto noticeCallback = [&](std::string message, std::chrono::milliseconds duration) {
        notices.push_back({message, duration});
    };

    // A list that comes at once: only the closing call.
    auto orchestrator = makeOrchestrator(30ms, 30ms);
    const auto fast =
        runTask(orchestrator->fetchAvailablePeerList(completedCallback, noticeCallback));
    EXPECT_EQ(fast.peersV4.size(), 2u);
    // Longer than both delays together, 30 + 30 = 60ms, so a notice timer left running after the
    // fast answer would have fired by now.
    test::settle(100ms);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(completed, 1);

    // A late list: both notices, the second after the first, then the closing call.
    AsyncResult<int> gate;
    // The fake's copy and the local one share their state: setting the local gate is what lets the
    // pending list request go on.
    selection->bestPeersGate = gate;
    auto opener = [&]() -> QCoro::Task<void> {
        while (notices.size() < 2)
            co_await QCoro::sleepFor(5ms);
        gate.set(1);
    };
    // Has to be started before the blocking runTask. It opens the gate only after the second
    // notice, so the fetch cannot finish early and the test does not depend on exact timing.
    auto opening = opener();
    runTask(orchestrator->fetchAvailablePeerList(completedCallback, noticeCallback));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].message, "Conectando-se ao servidor");
    // The durations handed to the callback are separate from the configured delays: they stay 2s
    // and 30s although the notices come after 30ms each.
    EXPECT_EQ(notices[0].duration, 2s);
    EXPECT_EQ(notices[1].message, "Tentando conectar-se ao servidor (pode levar até 30s)");
    EXPECT_EQ(notices[1].duration, 30s);
    EXPECT_EQ(completed, 2);

    // Three failures: the last one reaches the caller, after the closing call; no notice
    // comes once the request has ended.
    selection->bestPeersGate.reset();
    // As many failures as the retry allows attempts, so none is left to succeed. The call counter
    // is reset below because the earlier fetches also went through this fake.
    selection->bestPeersFailures = 3;
    selection->bestPeersCalls = 0;
    notices.clear();
    EXPECT_THROW(runTask(orchestrator->fetchAvailablePeerList(completedCallback, noticeCallback)),
                 PeerListException);
    EXPECT_EQ(selection->bestPeersCalls, 3);
    // The closing call comes once per fetch, not once per attempt: three attempts raise the
    // counter only from 2 to 3.
    EXPECT_EQ(completed, 3);
    test::settle(100ms);
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tavri
