// The seam, its desktop implementation's preconditions, TWAMP trains through it against
// the lab's TWAMP server, and a stopped bandwidth test against the lab's bandwidth server,
// on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/bandwidth_lab_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/worker_test.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement_common/tavri_measurement_common.h"
#include "tavri_measurement_common/tavri_peer_selection_service.h"
#include "twamp_lab_server.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// A resolver that fails at once, so the DNS checks end quickly with their error result.
class DeadResolver final : public dns::Resolver {
  public:
    // Gives the same answer to any question and without the network: only the failure is set. DNS
    // checks on this resolver still deliver a DnsResult, which is why the test that runs them
    // looks at the result's type and not at its status.
    dns::LookupOutcome lookup(const std::string&, IpFamily) override {
        dns::LookupOutcome outcome;
        outcome.failure = dns::LookupFailure{std::nullopt, "no resolver here", false};
        return outcome;
    }
};

// A peer that offers exactly the given services. Passing {} makes one without services, as the
// precondition cases need.
MeasurementPeer peerWith(PeerServices services, const std::string& host = "127.0.0.1",
                         IpFamily family = IpFamily::ipv4) {
    return MeasurementPeer(host, "Lab", PeersGroups::ixPeers, family, 0, 1.0, Json(nullptr),
                           std::move(services));
}

// `ports` has two ways to be empty: {} gives no list at all (nullopt), while
// std::vector<int64_t>{} gives a list that is there but has no entries. The precondition case for
// missing ports depends on the second form.
MeasurementPeer twampPeer(const std::string& host, IpFamily family,
                          std::optional<std::vector<int64_t>> ports) {
    return peerWith(PeerServices{{ServicesEnum::twamp,
                                  PeerService{ServicesEnum::twamp, "udp", host, ports, ""}}},
                    host, family);
}

// Counts the platform's calls; registered under the seam's token like any implementation.
class RecordingPlatform final : public TavriMeasurementPlatform {
  public:
    void stopAllMeasurements() override { ++stops; }
    int stops = 0;
};

class ForeignPlatform final : public TavriMeasurementPlatform {
  public:
    ForeignPlatform() : TavriMeasurementPlatform(&foreignToken) {}
    // Its address is the token, not its value. Being static, it exists before the base constructor
    // takes its address; an ordinary member would belong to an object still under construction.
    static inline const char foreignToken = 0;
};

using Train = test::StreamOutcome<TestPacket, LmapResultList>;

// Takes a copy of the record, so the caller can go on using its own, for instance to listen to the
// same stream. The reading starts with the call and not with the co_await.
QCoro::Task<Train> readTrain(PacketTrainMeasurementResult record) {
    return test::readToEnd(record.stream, record.lmapResult);
}

// The result is not registered: tests call it directly, and the process-wide instance behind the
// facade stays as it is. Options not set here keep their defaults.
std::shared_ptr<TavriMeasurementCommon> makeCommon(TcpbwLimits tcpbwLimits = {}) {
    MeasurementCommonOptions options;
    options.resolver = std::make_shared<DeadResolver>();
    options.tcpbwLimits = tcpbwLimits;
    return std::make_shared<TavriMeasurementCommon>(options);
}

class SeamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureCoreApplication();
        common = makeCommon();
    }
    // The implementation is dropped before the check, because gtest destroys the fixture, and with
    // it this member, only after TearDown().
    void TearDown() override {
        common.reset();
        test::expectWorkersEnded();
    }
    std::shared_ptr<TavriMeasurementCommon> common;
};

// The order of the steps matters, since the instance is shared by the whole process and nothing
// here puts it back. The first checks need a process in which no implementation has been
// registered yet; at the end TavriMeasurementCommon stays installed.
TEST_F(SeamTest, TheSeamHoldsOnlyRegisteredImplementations) {
    // Before registration nothing can run.
    auto initial = TavriMeasurementPlatform::instance();
    // Built before anything is registered and used to the end, which shows that the facade looks
    // up the instance when it is called and does not keep one from its construction.
    const TavriMeasurementImpl facade;
    EXPECT_THROW(test::runTask(facade.runDnsMeasurement({})), std::logic_error);
    EXPECT_THROW(test::runTask(facade.runPacketTrainMeasurement(
                     twampPeer("h", IpFamily::ipv4, {}), IpFamily::ipv4, false, std::nullopt)),
                 std::logic_error);
    EXPECT_THROW(facade.stopAllMeasurements(), std::logic_error);

    EXPECT_THROW(TavriMeasurementPlatform::setInstance(std::make_shared<ForeignPlatform>()),
                 std::logic_error);
    EXPECT_EQ(TavriMeasurementPlatform::instance(), initial);

    auto recording = std::make_shared<RecordingPlatform>();
    TavriMeasurementPlatform::setInstance(recording);
    facade.stopAllMeasurements();
    EXPECT_EQ(recording->stops, 1);

    TavriMeasurementCommon::registerWith();
    EXPECT_NE(dynamic_cast<TavriMeasurementCommon*>(TavriMeasurementPlatform::instance().get()),
              nullptr);
    facade.stopAllMeasurements();  // nothing runs: nothing happens
}

// Runs a table of calls that must fail. For each, the failure must be the expected one and nothing
// may be left on the task list. The fixture's TearDown() then checks that no worker stayed behind.
TEST_F(SeamTest, PreconditionsFailBeforeAnyWorkerExists) {
    const Identity withToken{"agent", "agent-token", "m-token"};
    const Identity withoutToken{"agent", "agent-token", ""};
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string message;  // "" for a failure that is not one of ours
    };
    const std::vector<Case> cases{
        {"no twamp service",
         [&] {
             test::runTask(common->runPacketTrainMeasurement(peerWith({}), IpFamily::ipv4, false,
                                                             std::nullopt));
         },
         "Serviço TWAMP não disponível na lista de Serviços do Peer"},
        {"twamp without ports",
         [&] {
             // The service itself is found, so this gets past the check of the first case and
             // fails on the empty list with std::out_of_range.
             test::runTask(common->runPacketTrainMeasurement(
                 twampPeer("127.0.0.1", IpFamily::ipv4, std::vector<int64_t>{}), IpFamily::ipv4,
                 false, std::nullopt));
         },
         ""},
        {"empty token comes first",
         [&] {
             // This peer lacks the service too, so the message shows which check comes first:
             // swapped, the error would be about TCPBW.
             test::runTask(
                 common->runBandwidthMeasurement(peerWith({}), IpFamily::ipv4, withoutToken));
         },
         "Measurement token is empty."},
        {"no tcpbw service",
         [&] {
             test::runTask(
                 common->runBandwidthMeasurement(peerWith({}), IpFamily::ipv4, withToken));
         },
         "Serviço TCPBW não disponível na lista de Serviços do Peer"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ServiceException& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.userMessage(), "Serviço da Service List não disponível");
        } catch (const BandwidthMeasurementNotAllowed& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.userMessage(), "O agente não possui um token para a medição de banda");
        } catch (const std::out_of_range&) {
            // The type alone would let any case pass with this exception; the empty message ties
            // it to the one case that expects it.
            EXPECT_EQ(c.message, "") << c.name;
        }
        EXPECT_EQ(common->runningTaskCount(), 0u) << c.name;
    }
}

TEST_F(SeamTest, TwoTrainsAndTheDnsChecksAtOnce) {
    lab::TwampLabOptions options;
    options.bindAddress = "::";
    lab::TwampLabServer server(options);
    server.start();
    const std::vector<int64_t> ports{server.controlPort()};
    test::LogCapture logs;

    auto run = [&]() -> QCoro::Task<std::tuple<Train, Train, LmapResultList>> {
        LatencyPhaseSignal signal;
        auto dns = co_await common->runDnsMeasurement(signal);
        auto v4 = co_await common->runPacketTrainMeasurement(
            twampPeer("127.0.0.1", IpFamily::ipv4, ports), IpFamily::ipv4, false, std::nullopt);
        auto v6 = co_await common->runPacketTrainMeasurement(
            twampPeer("::1", IpFamily::ipv6, ports), IpFamily::ipv6, false, std::nullopt);
        // The DNS run is under way as well but is not on the list, so the count is two and not
        // three. Inside a coroutine only EXPECT checks can be used, as a failing ASSERT expands to
        // a plain return.
        EXPECT_EQ(common->runningTaskCount(), 2u);
        auto a = readTrain(v4);
        auto b = readTrain(v6);
        Train ta = co_await a;
        Train tb = co_await b;
        signal.fire();
        LmapResultList dnsResults = co_await dns.lmapResult;
        co_return std::tuple{std::move(ta), std::move(tb), std::move(dnsResults)};
    };
    const auto [v4, v6, dnsResults] = test::runTask(run(), 30s);
    EXPECT_EQ(common->runningTaskCount(), 0u);
    for (const Train* train : {&v4, &v6}) {
        ASSERT_EQ(train->result.size(), 1u);
        auto* result = dynamic_cast<TwampResult*>(train->result[0].get());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->status, Status::ok);
        EXPECT_EQ(train->samples.size(), 200u);
        EXPECT_TRUE(result->rttMedianMs) << "the train is analysed";
        EXPECT_EQ(result->packetLossPercentage, 0.0);
    }
    EXPECT_EQ(v4.result[0]->ipFamily, IpFamily::ipv4);
    EXPECT_EQ(v6.result[0]->ipFamily, IpFamily::ipv6);
    ASSERT_EQ(dnsResults.size(), 1u);
    EXPECT_NE(dynamic_cast<DnsResult*>(dnsResults[0].get()), nullptr);

    const auto lines = logs.linesOf("TavriMeasurementCommon");
    for (const char* line :
         {"INFO Starting DNS Measurement", "INFO Starting TWAMP test - 127.0.0.1 - ipv4",
          "INFO Starting TWAMP test - ::1 - ipv6",
          "INFO Finished TWAMP test - 127.0.0.1 - ipv4 - ok",
          "INFO Finished TWAMP test - ::1 - ipv6 - ok", "INFO Finished DNS Measurement"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST_F(SeamTest, StopAllMeasurementsEndsATrainEarlyAndKeepsItsResult) {
    lab::TwampLabServer server;
    server.start();
    const std::vector<int64_t> ports{server.controlPort()};
    common->stopAllMeasurements();  // nothing runs: nothing happens

    auto run = [&]() -> QCoro::Task<Train> {
        auto record = co_await common->runPacketTrainMeasurement(
            twampPeer("127.0.0.1", IpFamily::ipv4, ports), IpFamily::ipv4, false, std::nullopt);
        // The subscription lives in the coroutine frame and so stays alive while the train is read
        // below. The stop is called from within the delivery of a sample, while the train is still
        // running.
        auto stopping = record.stream.listen([&](const TestPacket& packet) {
            if (packet.senderSequenceNumber == 5) {
                common->stopAllMeasurements();
                common->stopAllMeasurements();  // the second has no further effect
            }
        });
        co_return co_await readTrain(record);
    };
    const auto started = std::chrono::steady_clock::now();
    const Train train = test::runTask(run(), 20s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    ASSERT_EQ(train.result.size(), 1u);
    EXPECT_NE(dynamic_cast<TwampResult*>(train.result[0].get()), nullptr);
    // Numbers start at 0, so the stop at packet 5 comes with six samples in. The upper bound
    // leaves room for packets already under way and stays well below the 200 of a full train.
    EXPECT_GE(train.samples.size(), 6u);
    EXPECT_LT(train.samples.size(), 100u);
    EXPECT_EQ(common->runningTaskCount(), 0u);
}

// A server that dies mid-train ends the session: the seam's result says so and is no success.
TEST_F(SeamTest, AServerThatEndsTheSessionMidTrainGivesAnErrorResult) {
    lab::TwampLabOptions options;
    // The server drops the control connection after 20 test packets, and a train has 200, so the
    // session breaks a tenth of the way in.
    options.closeControlAfterPackets = 20;
    lab::TwampLabServer server(options);
    server.start();
    const std::vector<int64_t> ports{server.controlPort()};
    test::LogCapture logs;
    auto run = [&]() -> QCoro::Task<Train> {
        auto record = co_await common->runPacketTrainMeasurement(
            twampPeer("127.0.0.1", IpFamily::ipv4, ports), IpFamily::ipv4, false, std::nullopt);
        co_return co_await readTrain(record);
    };
    const auto started = std::chrono::steady_clock::now();
    const Train train = test::runTask(run(), 20s);
    // The 200-packet train and its loss wait would take 8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    ASSERT_EQ(train.result.size(), 1u);
    const LmapResult& result = *train.result[0];
    EXPECT_EQ(result.status, Status::error);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message,
              "SocketException: TWAMP Server ended the session during the test.");
    EXPECT_EQ(train.samples.size(), 20u);
    const auto lines = logs.linesOf("TavriMeasurementCommon");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO Finished TWAMP test - 127.0.0.1 - ipv4 - error"),
              lines.end());
    EXPECT_EQ(common->runningTaskCount(), 0u);
}

// A test whose worker is still being started is not listed yet. A stop meanwhile reaches it
// as soon as it is listed, ahead of its parameters, so it ends at once without a result.
TEST_F(SeamTest, AStopWhileTheWorkerStartsEndsTheTestWithoutAResult) {
    lab::TwampLabServer server;
    server.start();
    const std::vector<int64_t> ports{server.controlPort()};
    auto run = [&]() -> QCoro::Task<Train> {
        // Held without co_await, which opens the gap to be tested: the task runs from the call up
        // to its wait for the worker, then control returns here. Awaited at once, it would come
        // back with the worker already listed.
        auto starting = common->runPacketTrainMeasurement(
            twampPeer("127.0.0.1", IpFamily::ipv4, ports), IpFamily::ipv4, false, std::nullopt);
        EXPECT_EQ(common->runningTaskCount(), 0u);
        common->stopAllMeasurements();
        auto record = co_await starting;
        co_return co_await readTrain(record);
    };
    EXPECT_EQ(test::failureOf(run(), 5s),
              "Exception at TWAMP measurement: the test ended without a result");
    EXPECT_EQ(common->runningTaskCount(), 0u);
    EXPECT_EQ(server.stats().connectionsAccepted, 0);
}

// SeamTest's `common` and its TearDown() are not available here, so the test creates the
// implementation, drops it and checks the workers itself.
class SeamBandwidthTest : public test::BandwidthLabTest {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
};

TEST_F(SeamBandwidthTest, StopAllDuringABandwidthTestEndsItWithNothingLeftRunning) {
    auto& server = startLab();
    auto common = makeCommon(quickLimits());
    // The control URL is "https://" and the host name, which here carries the lab's port.
    const std::string host = server.controlUrl().substr(std::string_view("https://").size());
    const MeasurementPeer peer = peerWith(PeerServices{
        {ServicesEnum::tcpbw, PeerService{ServicesEnum::tcpbw, "https", host, std::nullopt, ""}}});
    const Identity identity{"agent", "agent-token", "token-7f3a"};

    using Outcome = test::StreamOutcome<InstantBandwidthMeasure, LmapResultList>;
    auto run = [&]() -> QCoro::Task<Outcome> {
        auto record = co_await common->runBandwidthMeasurement(peer, IpFamily::ipv4, identity);
        EXPECT_EQ(common->runningTaskCount(), 1u);
        // Each sample asks for a stop. The first one does the work, and those still arriving
        // afterwards repeat a call that has no further effect.
        auto stopping = record.stream.listen(
            [&](const InstantBandwidthMeasure&) { common->stopAllMeasurements(); });
        co_return co_await test::readToEnd(record.stream, record.lmapResult);
    };
    // A whole test takes 22 s; the deadline is far shorter.
    const Outcome outcome = test::runTask(run(), 10s);
    ASSERT_EQ(outcome.result.size(), 1u);
    auto* result = dynamic_cast<DesktopTcpBandwidthMeasureResult*>(outcome.result[0].get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, Status::ok);
    EXPECT_FALSE(outcome.samples.empty());
    EXPECT_EQ(common->runningTaskCount(), 0u);

    // Drops the last reference, as `run` captured `common` by reference and holds no share of it.
    // The waits below then look at what is left without the implementation.
    common.reset();
    EXPECT_TRUE(worker::waitForWorkers(5s)) << "a worker is still running";
    EXPECT_EQ(worker::workerThreadCount(), 0u);
    // The server learns of a closed stream a little after the client has closed it, so this polls
    // for at most 100 x 20 ms = 2 s before the counts are compared.
    for (int i = 0; i < 100 && server.closedByClient() < static_cast<int>(server.hellos().size());
         ++i)
        std::this_thread::sleep_for(20ms);
    // Without a single stream the comparison below would hold as 0 == 0 and prove nothing.
    EXPECT_FALSE(server.hellos().empty());
    EXPECT_EQ(server.closedByClient(), static_cast<int>(server.hellos().size()))
        << "a test stream is still open";
}

// The program installs the implementation with default options, so these are where the
// DNS names of the settings must arrive.
TEST(MeasurementCommonOptions, TakeTheDnsNamesFromTheSettings) {
    // Pairs each variable with the member that must receive it. The value is made from the
    // variable's own name, so two fields that were swapped would show up as a mismatch.
    const std::pair<const char*, std::string dns::DnsSettings::*> settings[] = {
        {dns::DnsSettings::reflectionZoneVariable, &dns::DnsSettings::reflectionZone},
        {dns::DnsSettings::signedTestNameVariable, &dns::DnsSettings::signedTestName},
        {dns::DnsSettings::brokenTestNameVariable, &dns::DnsSettings::brokenTestName},
        {dns::DnsSettings::thirdTestNameVariable, &dns::DnsSettings::thirdTestName},
    };
    for (const auto& [variable, field] : settings)
        ::setenv(variable, (std::string("set.") + variable + ".test").c_str(), 1);
    // The options read the environment while being constructed, so this has to stand between
    // setting and unsetting the variables.
    const MeasurementCommonOptions configured;
    for (const auto& [variable, field] : settings) {
        EXPECT_EQ(configured.dnsSettings.*field, std::string("set.") + variable + ".test");
        ::unsetenv(variable);
    }
    // Built after the loop has removed the variables, so it must fall back to the defaults.
    const MeasurementCommonOptions unset;
    const dns::DnsSettings defaults;
    for (const auto& [variable, field] : settings)
        EXPECT_EQ(unset.dnsSettings.*field, defaults.*field) << variable;
}

TEST(TavriPeerSelection, IsTheSelectionItself) {
    // Without reachable lists the selection is two empty families, never a failure.
    const TavriPeerSelectionService service(
        ServiceListService(ServiceListHosts{"127.0.0.1:1", "127.0.0.1:1"}));
    test::LogCapture logs;
    // Both fetches fail at port 1 on loopback, but the task ends normally, and the service-list
    // result is still there to be reported.
    const PeerSelectionResult result = test::runTask(service.getBestPeers(), 20s);
    EXPECT_TRUE(result.peersV4.empty());
    EXPECT_TRUE(result.peersV6.empty());
    EXPECT_TRUE(result.serviceListResult);
}

}  // namespace
}  // namespace tavri
