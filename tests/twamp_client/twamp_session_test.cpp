// Whole TWAMP sessions against the lab server on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "support/wait_until.h"
#include "twamp_session_support.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using lab::TwampLabOptions;
using lab::TwampLabServer;
using lab::TwampLabStats;

class WholeSession : public ::testing::TestWithParam<IpFamily> {};

TEST_P(WholeSession, MeasuresEveryPacketAndReportsTheEndpoints) {
    const bool v6 = GetParam() == IpFamily::ipv6;
    const std::string host = v6 ? "::1" : "127.0.0.1";
    TwampLabOptions options;
    options.bindAddress = host;
    options.addedDelay = 2ms;
    TwampLabServer server(options);
    server.start();

    const Session session = runSession(smallTrain(host, server.controlPort(), GetParam()));
    const TwampResult& result = twampResult(session);
    EXPECT_EQ(result.status, Status::ok) << errorMessage(session);
    ASSERT_EQ(result.values.size(), 10u);
    ASSERT_EQ(session.samples.size(), 10u);
    for (std::size_t i = 0; i < result.values.size(); ++i) {
        const TwampMeasurement& row = *result.values[i];
        EXPECT_EQ(row.senderSeqNum, static_cast<int64_t>(i));
        EXPECT_EQ(row.receiverSeqNum, static_cast<int64_t>(i));
        EXPECT_EQ(row.rttUs, row.receiverTimeUs + row.reflectorRecvTimeUs - row.senderTimeUs -
                                 row.reflectorSendTimeUs);
        // The added delay lies on the path, so it is part of the round trip.
        EXPECT_GE(row.rttUs, 2'000);
        EXPECT_LT(row.rttUs, 500'000);
        EXPECT_EQ(session.samples[i], row.toTestPacket());
    }
    EXPECT_EQ(result.uri,
              "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-Periodic-LossThresholdUs150000-"
              "IntervalDurationUs5000"
              "-PacketCount10-PacketSizeBytes128__Multiple_Raw");
    EXPECT_EQ(result.ipFamily, GetParam());
    EXPECT_FALSE(result.rttMedianMs.has_value());
    EXPECT_NE(std::find(result.tags.begin(), result.tags.end(),
                        lmapReportConstants().prefix + "_peer-name:" + host),
              result.tags.end());

    ASSERT_EQ(result.additionalTables.size(), 1u);
    const LmapTable& endpoints = result.additionalTables[0];
    ASSERT_EQ(endpoints.row.size(), 1u);
    const TwampLabStats stats = server.stats();
    ASSERT_EQ(stats.reflectorPorts.size(), 1u);
    // The granted port, not the proposed 862, got every packet.
    EXPECT_NE(stats.reflectorPorts[0], 862);
    const std::vector<std::string> expected{"0",
                                            "null",
                                            "null",
                                            std::to_string(*session.context.senderPort),
                                            v6 ? "ip6" : "ip4",
                                            host,
                                            std::to_string(stats.reflectorPorts[0]),
                                            "ma"};
    EXPECT_EQ(endpoints.row[0].value, expected);

    // As the report writes it: every column of a row meets its record's key.
    const Json written = LmapReport::toLmapResultJson(result);
    EXPECT_EQ(written["action"], "packettrain-udp");
    EXPECT_EQ(written["task"], lmapReportConstants().prefix + "_twamp");
    EXPECT_EQ(written["status"], 0);
    ASSERT_EQ(written["table"].size(), 2u);
    const Json& mainTable = written["table"][0];
    EXPECT_EQ(mainTable["function"][0]["role"], Json::array({"Src"}));
    EXPECT_EQ(mainTable["column"].size(), 8u);
    ASSERT_EQ(mainTable["row"].size(), 10u);
    const TwampMeasurement& last = *result.values.back();
    const std::vector<std::string> lastCells{"9",
                                             std::to_string(last.reflectorSeqNum),
                                             "9",
                                             std::to_string(last.senderTimeUs),
                                             std::to_string(last.reflectorRecvTimeUs),
                                             std::to_string(last.reflectorSendTimeUs),
                                             std::to_string(last.receiverTimeUs),
                                             std::to_string(last.rttUs)};
    EXPECT_EQ(mainTable["row"][9]["value"].get<std::vector<std::string>>(), lastCells);
    EXPECT_EQ(written["table"][1]["function"][0]["uri"],
              "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-ConnectionEndpoints__Multiple_Raw");

    // What the server saw: our mode, the request's family, ports and padding, and the stop.
    EXPECT_EQ(stats.setUpModes, std::vector<uint32_t>{0x41});
    ASSERT_EQ(stats.sessionRequests.size(), 1u);
    const auto& request = stats.sessionRequests[0];
    EXPECT_EQ(request[1], v6 ? 6 : 4);
    EXPECT_EQ(twamp::getUint16(request, 12), *session.context.senderPort);
    EXPECT_EQ(twamp::getUint32(request, 64), 114u);
    EXPECT_EQ(stats.testPacketsReceived, 10);
    test::pollUntil([&] { return server.stats().connectionsClosed != 0; }, 500ms);
    EXPECT_EQ(server.stats().stopSessionsReceived, 1);
    EXPECT_EQ(server.stats().connectionsClosed, 1);
}

INSTANTIATE_TEST_SUITE_P(Families, WholeSession, ::testing::Values(IpFamily::ipv4, IpFamily::ipv6));

TEST(SessionRefusal, EndsWithTheServersReason) {
    struct Case {
        const char* name;
        TwampLabOptions options;
        const char* message;
        bool reflectorPortKnown;
    };
    const Case cases[] = {
        {"modes 0", with([](auto& o) { o.modes = 0; }),
         "Exception: TWAMP Server doesn't want to communicate. Ending test.", false},
        {"authenticated only", with([](auto& o) { o.modes = 2; }),
         "Exception: TWAMP Server doesn't support unauthenticated mode.", false},
        {"server start", with([](auto& o) { o.serverStartAccept = 3; }),
         "Exception: Server didn't accept test: 3", false},
        {"accept session", with([](auto& o) { o.acceptSessionAccept = 5; }),
         "Exception: Server refused session. 5", false},
        {"port 0", with([](auto& o) { o.announcedPort = 0; }),
         "Exception: Server refused session. 0 (no test port)", false},
        {"start ack", with([](auto& o) { o.startAckAccept = 1; }),
         "Exception: Server didn't accept session start. 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwampLabServer server(c.options);
        server.start();
        const Session session =
            runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4));
        EXPECT_EQ(session.result->status, Status::error);
        ASSERT_TRUE(session.result->error);
        EXPECT_EQ(session.result->error->name, "TwampError");
        EXPECT_EQ(session.result->error->message, c.message);
        EXPECT_TRUE(twampResult(session).values.empty());
        EXPECT_EQ(server.stats().testPacketsReceived, 0);
        // The connection is closed without a Stop-Sessions: no session was running.
        test::pollUntil([&] { return server.stats().connectionsClosed != 0; }, 500ms);
        EXPECT_EQ(server.stats().connectionsClosed, 1);
        EXPECT_EQ(server.stats().stopSessionsReceived, 0);
        // Refused before the test socket: nothing is known of the endpoints.
        const bool socketBound = session.context.senderPort.has_value();
        EXPECT_EQ(session.result->additionalTables.size(), socketBound ? 1u : 0u);
        if (socketBound) {
            const auto& cells = session.result->additionalTables[0].row[0].value;
            EXPECT_EQ(cells[3], std::to_string(*session.context.senderPort));
            EXPECT_EQ(cells[6] == "null", !c.reflectorPortKnown);
        }
    }
}

TEST(SessionFailure, SilentServerTimesOutWithinTheLimit) {
    TwampLabOptions options;
    options.silentAfterConnect = true;
    TwampLabServer server(options);
    server.start();
    TwampLimits limits;
    limits.readTimeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const Session session =
        runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4), limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(errorMessage(session), "SocketException: Timeout while waiting for packet occurred!");
    EXPECT_TRUE(session.result->additionalTables.empty());
}

TEST(SessionFailure, NoServerListening) {
    // A port that was free a moment ago: bind, read it, close.
    uint16_t port = 0;
    {
        TwampLabServer probe;
        probe.start();
        port = probe.controlPort();
    }
    const Session session = runSession(smallTrain("127.0.0.1", port, IpFamily::ipv4));
    EXPECT_EQ(session.result->status, Status::error);
    EXPECT_NE(errorMessage(session).find("Connection refused"), std::string::npos)
        << errorMessage(session);
}

TEST(SessionControl, ReadsEachMessageWholeHoweverItArrives) {
    struct Case {
        const char* name;
        TwampLabOptions options;
    };
    const Case cases[] = {
        {"split over many segments", with([](auto& o) {
             o.controlChunkSize = 7;
             o.controlChunkGap = 3ms;
         })},
        // The bytes of Start-Ack must stay for the read after Accept-Session.
        {"two joined in one segment", with([](auto& o) { o.joinStartAck = true; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwampLabServer server(c.options);
        server.start();
        const Session session =
            runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 3));
        EXPECT_EQ(session.result->status, Status::ok) << errorMessage(session);
        EXPECT_EQ(twampResult(session).values.size(), 3u);
    }
}

TEST(SessionControl, AnswersWithTheModesBothSidesSpeak) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0x41, 0x41}, {0x1F, 1}, {1, 1}};
    for (auto [offered, chosen] : cases) {
        TwampLabOptions options;
        options.modes = offered;
        TwampLabServer server(options);
        server.start();
        const Session session =
            runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 2));
        EXPECT_EQ(server.stats().setUpModes, std::vector<uint32_t>{chosen}) << offered;
        EXPECT_EQ(session.result->status, Status::ok);
    }
}

TEST(SessionReflections, HostileOrBrokenReflectionsAreIgnored) {
    struct Case {
        const char* name;
        TwampLabOptions options;
    };
    const Case cases[] = {
        {"155 octets", with([](auto& o) { o.reflectionSizeDelta = 27; })},
        {"shorter", with([](auto& o) { o.reflectionSizeDelta = -60; })},
        {"wrong port", with([](auto& o) { o.reflectFromWrongPort = true; })},
        {"far beyond the train", with([](auto& o) { o.senderSequenceOffset = 1'000'000; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwampLabServer server(c.options);
        server.start();
        const Session session =
            runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 5));
        EXPECT_EQ(session.result->status, Status::ok) << errorMessage(session);
        EXPECT_TRUE(twampResult(session).values.empty());
        EXPECT_TRUE(session.samples.empty());
        EXPECT_EQ(server.stats().reflectionsSent, 5);
    }
}

TEST(SessionReflections, DuplicatesBecomeRowsOfTheirOwn) {
    TwampLabOptions options;
    options.duplicateRate = 1.0;
    TwampLabServer server(options);
    server.start();
    const Session session =
        runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 4));
    const auto& values = twampResult(session).values;
    ASSERT_EQ(values.size(), 8u);
    // Every copy is a row in the order it arrived; a slow reflector may send a copy after
    // the next packet, so only the count of each sent packet is fixed.
    std::map<int64_t, int> copies;
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i]->receiverSeqNum, static_cast<int64_t>(i));
        ++copies[values[i]->senderSeqNum];
    }
    EXPECT_EQ(copies, (std::map<int64_t, int>{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST(SessionCancel, StopsTheTrainAndKeepsWhatArrived) {
    TwampLabServer server;
    server.start();
    TwampContext context = smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 400);
    context.intervalDurationUs = 10'000;
    // A loss wait no loaded machine comes near: a cancel that waited for it would show.
    context.lossThresholdUs = 600'000'000;
    TwampControllerImpl impl(context);
    std::atomic<int> samples{0};
    io::Fd wake = io::makeEventFd();
    bool cancelled = false;
    impl.dataStream([&](const TestPacket&) {
        if (++samples == 20)
            io::signalEventFd(wake.get());
    });
    const auto started = std::chrono::steady_clock::now();
    const LmapResultPtr result =
        impl.startMeasurement(io::WakeSource{wake.get(), [&] {
                                                 io::drainEventFd(wake.get());
                                                 cancelled = true;
                                                 impl.cancel();
                                             }});
    impl.close();
    EXPECT_TRUE(cancelled);
    // Far less than the loss wait; how much of the 4 s train went is counted below.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);
    EXPECT_EQ(result->status, Status::ok);
    const auto& values = dynamic_cast<const TwampResult&>(*result).values;
    EXPECT_GE(values.size(), 20u);
    EXPECT_LE(values.size(), impl.testService().packetsSent());
    // Nothing was sent after the cancel (the last packets may still be on their way).
    test::pollUntil(
        [&] { return server.stats().testPacketsReceived >= impl.testService().packetsSent(); },
        1000ms);
    EXPECT_EQ(server.stats().testPacketsReceived, impl.testService().packetsSent());
    // The train was cut: a busy machine may send a few more before the cancel lands, never
    // the whole train.
    EXPECT_LT(impl.testService().packetsSent(), 400);
}

TEST(SessionCancel, TheLossThresholdWaitIsNeitherShortenedNorExceeded) {
    struct Case {
        const char* name;
        std::chrono::milliseconds thresholdAfterTrain;
        std::chrono::milliseconds held;  // by the lab, before each reflection goes back
        bool cancelOnFirstReflection;
        std::size_t rows;
    };
    // The train of 3 packets is over long before the reflections come back; the wait and the
    // holding lie far apart, so that a loaded machine's scheduling cannot swap them.
    const Case cases[] = {
        {"cancel once the train is over", 1000ms, 200ms, true, 3},
        {"reflections after the listener stopped", 50ms, 1000ms, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwampLabOptions options;
        options.addedDelay = c.held;
        TwampLabServer server(options);
        server.start();
        TwampContext context = smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 3);
        context.lossThresholdUs =
            std::chrono::duration_cast<std::chrono::microseconds>(c.thresholdAfterTrain).count();
        TwampControllerImpl impl(context);
        io::Fd wake = io::makeEventFd();
        impl.dataStream([&](const TestPacket&) {
            if (c.cancelOnFirstReflection)
                io::signalEventFd(wake.get());
        });
        const LmapResultPtr result =
            impl.startMeasurement(io::WakeSource{wake.get(), [&] {
                                                     io::drainEventFd(wake.get());
                                                     impl.cancel();
                                                 }});
        impl.close();
        EXPECT_EQ(result->status, Status::ok);
        EXPECT_EQ(dynamic_cast<const TwampResult&>(*result).values.size(), c.rows);
        EXPECT_EQ(server.stats().testPacketsReceived, 3);
    }
}

// A server that dies mid-train closes its control connection and its reflector with it: the
// packets sent after that are refused, and counting them as lost would blame the network.
TEST(SessionServerGone, AClosedControlConnectionEndsTheSessionWithinOneInterval) {
    TwampLabOptions options;
    options.closeControlAfterPackets = 20;
    TwampLabServer server(options);
    server.start();
    TwampContext context = smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 200);
    context.intervalDurationUs = 30'000;
    context.lossThresholdUs = 2'000'000;
    TwampControllerImpl impl(context);
    const LmapResultPtr result = impl.startMeasurement();
    const int64_t endedAt = io::monotonicMicros();
    impl.close();

    const TwampLabStats stats = server.stats();
    ASSERT_TRUE(stats.controlClosedAtMicros);
    // The packets sent (below) show that the train stopped within one interval of the close;
    // the clock only has to tell that apart from running the train out (5.4 s more) and
    // waiting for the loss threshold, with room for a loaded machine or the checkers.
    EXPECT_LT(endedAt - *stats.controlClosedAtMicros, 10 * context.intervalDurationUs);
    EXPECT_EQ(result->status, Status::error);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->name, "TwampError");
    EXPECT_EQ(result->error->message,
              "SocketException: TWAMP Server ended the session during the test.");
    // What came back before the server went is kept.
    EXPECT_EQ(dynamic_cast<const TwampResult&>(*result).values.size(), 20u);
    EXPECT_LE(impl.testService().packetsSent(), 22);
}

// With the control connection still open the server has not ended anything: a reflector
// that stops answering is loss, like any other.
TEST(SessionServerGone, AReflectorGoneWhileTheControlConnectionStaysIsLoss) {
    TwampLabOptions options;
    options.closeReflectorAfterPackets = 10;
    TwampLabServer server(options);
    server.start();
    TwampControllerImpl impl(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 40));
    const LmapResultPtr result = impl.startMeasurement();
    impl.close();
    EXPECT_EQ(result->status, Status::ok) << (result->error ? result->error->message : "");
    EXPECT_EQ(dynamic_cast<const TwampResult&>(*result).values.size(), 10u);
    EXPECT_EQ(impl.testService().packetsSent(), 40);
    EXPECT_FALSE(server.stats().controlClosedAtMicros);
}

TEST(SessionUnderLoad, YieldsABufferbloatResultWithTheLoadIdentifier) {
    TwampLabServer server;
    server.start();
    PeerService service;
    service.hostname = "127.0.0.1";
    TwampContext context(service, true, std::chrono::milliseconds(22'500), server.controlPort(),
                         IpFamily::ipv4);
    EXPECT_EQ(context.packetCount, 750);
    EXPECT_EQ(context.lossThresholdUs, 1'500'000);
    EXPECT_EQ(twampMetricIdentifier(context),
              "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-Periodic-LossThresholdUs1500000-"
              "IntervalDurationUs30000"
              "-PacketCount750-PacketSizeBytes128__Multiple_Raw");
    context.packetCount = 3;
    context.intervalDurationUs = 5'000;
    context.lossThresholdUs = 100'000;
    const Session session = runSession(context);
    auto* result = dynamic_cast<const TwampBufferBloatResult*>(session.result.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->values.size(), 3u);
    EXPECT_FALSE(result->rttUnderUploadMs.has_value());
}

}  // namespace
}  // namespace tavri

namespace tavri {
namespace {

const io::SocketAddress kLoopback = io::SocketAddress::fromNumeric("127.0.0.1", 0);

TEST(TrainSending, PersistentSendFailureEndsTheTrainAtOnce) {
    TwampContext context = smallTrain("127.0.0.1", 9, IpFamily::ipv4, 50);
    TwampTestService service;
    service.createTestSocket(context, kLoopback, kLoopback);
    // The kernel refuses to send to port 0, on every try.
    context.reflectorPort = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto failure = service.runTrain(context);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "SocketException: Couldn't send test packet 0: Invalid argument");
    EXPECT_EQ(service.packetsSent(), 1);
}

TEST(TrainSending, ACancelPendingBeforeTheTrainSendsNothing) {
    TwampContext context = smallTrain("127.0.0.1", 9, IpFamily::ipv4, 50);
    TwampTestService service;
    service.createTestSocket(context, kLoopback, kLoopback);
    context.reflectorPort = 9;
    context.lossThresholdUs = 30'000'000;
    // The cancel is already queued when the train begins.
    io::Fd wake = io::makeEventFd();
    io::signalEventFd(wake.get());
    const auto started = std::chrono::steady_clock::now();
    const auto failure = service.runTrain(context, io::WakeSource{wake.get(), [&] {
                                                                      io::drainEventFd(wake.get());
                                                                      service.cancel();
                                                                  }});
    EXPECT_FALSE(failure);
    EXPECT_EQ(service.packetsSent(), 0);
    // No loss-threshold wait either: it would take 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace tavri
