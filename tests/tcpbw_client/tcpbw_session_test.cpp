// Whole tests of TcpbwControllerImpl on the calling thread, against the lab
// bandwidth server on real sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bandwidth_lab_fixture.h"
#include "support/wait_until.h"
#include "tavri_common/number.h"
#include "tavri_lmap_report/lmap_report.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tcpbw_client/tcpbw_controller_impl.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Runs the controller from booking to result through runOnce, which returns when the test has
// ended and gathers the result, the live samples, the error texts and the time taken. A test sets
// BandwidthLabOptions, starts the lab server with them, makes a context from that server and runs
// it; the server must come first because contextFor needs it. The checks then set the client's
// report against the server's own record of requests, greetings, bytes and closed streams.
// Failures arrive as a result with Status::error, and the list of request paths shows the phase in
// which the run stopped.
struct TestRun {
    std::shared_ptr<DesktopTcpBandwidthMeasureResult> result;
    std::vector<InstantBandwidthMeasure> samples;
    std::vector<std::string> errors;
    std::chrono::steady_clock::duration took{};
};

// The context is taken by value and moved on, so every run works on its own copy and a booking
// can't leak into the next one.
TestRun runOnce(TcpbwContext context, TcpbwLimits limits) {
    TestRun run;
    TcpbwControllerImpl test(std::move(context), limits);
    // Listeners are attached before runTest so that the first readings aren't missed. They hold a
    // reference to run, which is declared before the controller and so outlives it.
    test.dataStream([&](const InstantBandwidthMeasure& s) { run.samples.push_back(s); },
                    [&](const std::string& e) { run.errors.push_back(e); });
    // A steady clock, so that a change of the system time can't upset the upper limits the tests
    // put on the duration.
    const auto started = std::chrono::steady_clock::now();
    // The cast gives null if the controller returns another kind of result.
    run.result = std::dynamic_pointer_cast<DesktopTcpBandwidthMeasureResult>(test.runTest());
    run.took = std::chrono::steady_clock::now() - started;
    return run;
}

// Copies the rows of one direction in their order and passes over null entries, which the values
// may hold.
std::vector<DesktopTcpBandwidthMeasure> rowsOf(const DesktopTcpBandwidthMeasureResult& result,
                                               Direction direction) {
    std::vector<DesktopTcpBandwidthMeasure> rows;
    for (const auto& value : result.values) {
        if (value && value->direction == direction)
            rows.push_back(*value);
    }
    return rows;
}

class TcpbwSessionTest : public test::BandwidthLabTest {};

TEST_F(TcpbwSessionTest, AWholeTestOnEachFamily) {
    struct Case {
        const char* bind;
        IpFamily family;
        const char* endpointFamily;
        // The stream address the booking gives: a name is resolved in the family.
        const char* advertised;
    };
    // The IPv4 case advertises a name, so the client has to resolve it in the requested family;
    // the IPv6 case gives the address as it is.
    for (const Case& c : {Case{"127.0.0.1", IpFamily::ipv4, "ip4", "localhost"},
                          Case{"::1", IpFamily::ipv6, "ip6", "::1"}}) {
        SCOPED_TRACE(c.bind);
        lab::BandwidthLabOptions options;
        options.bindAddress = c.bind;
        options.advertisedAddress = c.advertised;
        auto& server = startLab(options);
        // The two clock readings enclose the run, so both load windows must fall between them.
        const int64_t before = nowEpochMicros();
        const TestRun run = runOnce(contextFor(server, c.family), quickLimits());
        const int64_t after = nowEpochMicros();
        ASSERT_NE(run.result, nullptr);
        EXPECT_EQ(run.result->status, Status::ok)
            << (run.result->error ? run.result->error->message : "");
        EXPECT_TRUE(run.errors.empty());

        // Every control request, in order, with the bearer token; the form body byte for byte.
        EXPECT_EQ(paths(server), allPaths());
        const auto requests = server.requests();
        for (const auto& request : requests)
            EXPECT_EQ(request.authorization, "Bearer token-7f3a") << request.path;
        EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
        // This is form encoding: the space in the agent id becomes + and the ampersand %26. A bare
        // ampersand would start a new field.
        EXPECT_EQ(requests[0].body,
                  std::string("version=1&ipvn=") + (c.family == IpFamily::ipv4 ? "4" : "6") +
                      "&concurrentStreams=3&measureSeconds=1&samplePeriodMiliSeconds=200"
                      "&streamStartDelay=-2&agentId=agent+7%26co");
        // Each of the three streams introduces itself with the session id from the booking.
        EXPECT_EQ(server.hellos(), std::vector<std::string>(3, "lab-session-1"));
        // The download closed every stream; the server notices a moment later.
        test::pollUntil([&] { return server.closedByClient() >= 3; }, 1000ms);
        EXPECT_EQ(server.closedByClient(), 3);

        // Upload rows are the server's record, download rows our own sampling.
        const auto upload = rowsOf(*run.result, Direction::upload);
        const auto download = rowsOf(*run.result, Direction::download);
        EXPECT_GE(upload.size(), 3u);
        ASSERT_GE(download.size(), 3u);
        // One second in periods of 200 ms gives five rows at most; down to three are accepted for
        // a slow machine.
        ASSERT_LE(download.size(), 5u);
        // Upload rows stand before download rows. The size asserted above ensures that there is a
        // first value.
        EXPECT_EQ(run.result->values.front()->direction, Direction::upload);
        for (std::size_t i = 0; i < download.size(); ++i) {
            // Sequence numbers start at 1 and have no gaps.
            EXPECT_EQ(download[i].sequence, static_cast<int64_t>(i) + 1);
            EXPECT_EQ(download[i].streams, 3);
            EXPECT_GT(download[i].bits, 0);
            // Anything from 100 to 300 ms passes, since the sampling timer may fire late on a busy
            // machine.
            EXPECT_NEAR(download[i].intervalMs, 200, 100);
        }
        for (const auto& row : upload)
            EXPECT_GT(row.bits, 0);
        // Every stream joined the upload, and the record is the server's own.
        const auto perStream = server.uploadBytesPerStream();
        ASSERT_EQ(perStream.size(), 3u);
        for (int64_t bytes : perStream)
            EXPECT_GT(bytes, 0);
        const auto record = server.uploadSamples();
        // Must stop the test when the sizes differ, as the loop below uses one index for both
        // lists.
        ASSERT_EQ(record.size(), upload.size());
        for (std::size_t i = 0; i < upload.size(); ++i)
            EXPECT_EQ(upload[i].bits, record[i].bits);

        // Live readings of both phases; every upload reading names all streams.
        int uploads = 0;
        for (const auto& sample : run.samples) {
            EXPECT_EQ(sample.amountOfStreams, 3);
            EXPECT_GT(sample.bandwidthBitsps, 0);
            // The comparison counts as 1 or 0, so this adds up the upload readings.
            uploads += sample.direction == Direction::upload;
        }
        EXPECT_GE(uploads, 3);
        // Each download row has its live reading. For the upload only a minimum is asked, because
        // those rows are the server's samples and not the client's.
        EXPECT_EQ(run.samples.size() - uploads, download.size());

        // The load windows on the epoch µs clock, upload before download.
        ASSERT_TRUE(run.result->uploadTimestamps && run.result->downloadTimestamps);
        // Both windows are known to be set here; the assertion above stops the test before an
        // empty optional is read.
        const auto [u1, u2] = *run.result->uploadTimestamps;
        const auto [d1, d2] = *run.result->downloadTimestamps;
        EXPECT_LT(before, u1);
        EXPECT_NEAR(u2 - u1, 1'000'000, 150'000);
        EXPECT_LT(u2, d1);
        // The download may miss its second by 250 ms, against 150 ms for the upload.
        EXPECT_NEAR(d2 - d1, 1'000'000, 250'000);
        EXPECT_LT(d2, after);
        EXPECT_EQ(run.result->startMs, run.result->eventMs);
        // Milliseconds times 1000 give µs. A start rounded down to the millisecond can only be
        // earlier, so the comparison holds.
        EXPECT_LE(run.result->startMs * 1000, u1);
        // Whole milliseconds lose up to 999 µs, which are added back: with a window ending at
        // 5,000,700 µs and an end of 5,000 ms, 5,000,999 is still not below it.
        EXPECT_GE(run.result->endMs * 1000 + 999, d2);

        // The result's identity and its endpoints table.
        EXPECT_EQ(
            run.result->uri,
            "urn:ietf:metrics:perf:Priv_OWBTC_Active_TCP-SustainedBurst-MultipleParallelStreams-"
            "TCPOptsUndefined-SamplePeriodMs200-StreamDurationMs1000__Multiple_Raw");
        EXPECT_EQ(run.result->tags,
                  std::vector<std::string>{lmapReportConstants().prefix + "_peer-name:" + c.bind});
        EXPECT_FALSE(run.result->ipFamily.has_value());
        ASSERT_EQ(run.result->additionalTables.size(), 1u);
        const Json table = run.result->additionalTables[0].toJson();
        // One table row for each stream; the cells of the first are looked at below.
        ASSERT_EQ(table["row"].size(), 3u);
        const Json& cells = table["row"][0]["value"];
        EXPECT_EQ(cells[0], "0");
        EXPECT_EQ(cells[1], c.endpointFamily);
        // A missing value is written as the text "null", not as a JSON null.
        EXPECT_EQ(cells[2], "null");
        // This value differs from run to run, so it is only checked for being filled in.
        EXPECT_NE(cells[3], "null");
        EXPECT_EQ(cells[4], c.endpointFamily);
        EXPECT_EQ(cells[5], c.bind);
        // In the IPv4 case the booking said "localhost", so this shows that the table holds the
        // resolved address and not the advertised name.
        EXPECT_EQ(cells[6], number::integerText(server.streamPort()));
        EXPECT_EQ(cells[7], "ma");
    }
}

TEST_F(TcpbwSessionTest, BookingFailuresEndInTheirError) {
    struct Case {
        const char* name;
        lab::BandwidthLabOptions options;
        std::string message;
    };
    lab::BandwidthLabOptions refuse, huge, noAddr, noPort, numbers, garbled, zero, noId;
    refuse.booking = lab::BookingReply::refuse;
    huge.booking = lab::BookingReply::hugeBody;
    noAddr.booking = lab::BookingReply::noAddress;
    noPort.booking = lab::BookingReply::noPort;
    numbers.booking = lab::BookingReply::numbersNotStrings;
    garbled.booking = lab::BookingReply::raw;
    // The array is never closed, so this isn't JSON, and the error quotes the text as it came.
    garbled.rawBookingReply = "[1, 2";
    // Zero streams pass as a booking and fail only when the streams are set up, which is why the
    // expected text starts with "Exception" and not "SessionSetupException".
    zero.grantedStreams = 0;
    noId.booking = lab::BookingReply::noSessionId;
    // The prefix tells the step: "SessionSetupException" for a reply that can't be used,
    // "Exception" for a booking that was accepted but can't be run. The huge body is quoted with
    // its first 200 characters only.
    const std::vector<Case> cases{
        {"refused", refuse,
         "SessionSetupException - Unknown data received from /session/request (Booking refused: no "
         "capacity for this "
         "agent)"},
        {"huge", huge,
         "SessionSetupException - Unknown data received from /session/request (" +
             std::string(200, 'x') + ")"},
        {"no address", noAddr,
         "SessionSetupException - No peer addr or port in session start response."},
        {"no port", noPort,
         "SessionSetupException - No peer addr or port in session start response."},
        {"garbled", garbled,
         "SessionSetupException - Unknown data received from /session/request ([1, 2)"},
        {"zero streams", zero, "Exception: Unable to create buffer for test."},
        {"no session id", noId, "Exception: Test buffer is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& server = startLab(c.options);
        const TestRun run = runOnce(contextFor(server), quickLimits());
        ASSERT_EQ(run.result->status, Status::error);
        ASSERT_TRUE(run.result->error.has_value());
        EXPECT_EQ(run.result->error->name, "TcpbwError");
        EXPECT_EQ(run.result->error->message, c.message);
        // The listener hears the error exactly once and in the same words as the result.
        EXPECT_EQ(run.errors, std::vector<std::string>{c.message});
        // No stream moved data; the server's record is still asked for.
        EXPECT_TRUE(server.hellos().empty());
        // Asking for the upload record is the last step after a failure too, even when nothing was
        // booked.
        EXPECT_EQ(paths(server).back(), "/session/get-upload-samples");
        EXPECT_TRUE(run.result->additionalTables.empty());
        EXPECT_FALSE(run.result->uploadTimestamps.has_value());
        // A failed booking must end the run early and not wait out any phase.
        EXPECT_LT(run.took, 2s);
    }
    // Non-string numbers fail the booking with a type error.
    auto& server = startLab(numbers);
    // Kept out of the table because its message ends with the number the server sent; just the
    // beginning is compared. Searching backwards from position 0 can match at the start only, so a
    // result of 0 means the text begins that way.
    const TestRun run = runOnce(contextFor(server), quickLimits());
    ASSERT_EQ(run.result->status, Status::error);
    EXPECT_EQ(run.result->error->message.rfind(
                  "SessionSetupException - \"measurementPeerPort\" in the session start "
                  "response is not a text: ",
                  0),
              0u)
        << run.result->error->message;
}

// One way for the server to go wrong and what the client must make of it. The needle is a part of
// the message, for texts whose remainder may vary, while the paths must match completely and so
// pin down the phase.
struct Misbehaviour {
    const char* name;
    lab::BandwidthLabOptions options;
    const char* needle;  // in the error message
    std::vector<std::string> paths;
};

// After a failed upload the client skips finish-upload and the whole download but still fetches
// the record.
const std::vector<std::string> failedInUpload{"/session/request", "/session/start-upload",
                                              "/session/get-upload-samples"};
// The upload was finished properly, and start-download is listed even when that very request is
// the one that fails.
const std::vector<std::string> failedInDownload{"/session/request", "/session/start-upload",
                                                "/session/finish-upload", "/session/start-download",
                                                "/session/get-upload-samples"};

class TcpbwMisbehaviourTest : public TcpbwSessionTest {
  protected:
    // Runs one case on a fresh server. The ASSERT leaves this helper only, so the caller's loop
    // goes on with the next case.
    void expectErrorResult(const Misbehaviour& c) {
        SCOPED_TRACE(c.name);
        auto& server = startLab(c.options);
        const TestRun run = runOnce(contextFor(server), quickLimits());
        ASSERT_EQ(run.result->status, Status::error);
        EXPECT_EQ(run.result->error->name, "TcpbwError");
        EXPECT_NE(run.result->error->message.find(c.needle), std::string::npos)
            << run.result->error->message;
        EXPECT_EQ(paths(server), c.paths);
        // Silence from the server must end in the client's own time-out; without one the run would
        // hang here.
        EXPECT_LT(run.took, 5s);
        // Streams are closed after a failure as after success.
        if (!c.options.silentStreams && !c.options.closeStreamsIn) {
            // The server notices a close slightly later, so the count is polled before it is
            // compared. Where the server closed the streams itself, the count would say nothing
            // about the client.
            test::pollUntil([&] { return server.closedByClient() >= 3; }, 1000ms);
            EXPECT_EQ(server.closedByClient(), 3);
        }
    }
};

TEST_F(TcpbwMisbehaviourTest, ControlRequests) {
    lab::BandwidthLabOptions silent, failing;
    // One request is never answered and must run into the receive time-out. The other gets status
    // 500, and the error has to name both the path and the status.
    silent.silentOn = "/session/start-upload";
    failing.failOn = "/session/start-download";
    for (const Misbehaviour& c : {
             Misbehaviour{"silent control request", silent,
                          "/session/start-upload: receive time-out", failedInUpload},
             Misbehaviour{"error status", failing, "/session/start-download: unexpected status 500",
                          failedInDownload},
         }) {
        expectErrorResult(c);
    }
}

TEST_F(TcpbwMisbehaviourTest, TestStreams) {
    lab::BandwidthLabOptions silent, closeInUpload, closeInDownload, talkative;
    // Silent streams get through the upload, where the client is the one that sends, and show up
    // only when the download brings nothing. Hence the paths of a failed download.
    silent.silentStreams = true;
    // Sending into a closed connection can fail as a reset or as a broken pipe, so the needle for
    // this case is just the words "test stream".
    closeInUpload.closeStreamsIn = lab::LabPhase::upload;
    closeInDownload.closeStreamsIn = lab::LabPhase::download;
    // During the upload the client expects nothing on the streams, so incoming data counts as an
    // error and is not skipped.
    talkative.sendDuringUpload = true;
    for (const Misbehaviour& c : {
             Misbehaviour{"silent streams", silent,
                          "No data received on test stream 1 during the download",
                          failedInDownload},
             Misbehaviour{"closed in the upload", closeInUpload, "test stream", failedInUpload},
             Misbehaviour{"closed in the download", closeInDownload,
                          "was closed by the server during the download", failedInDownload},
             Misbehaviour{"data during the upload", talkative,
                          "The server sent data on test stream ", failedInUpload},
         }) {
        expectErrorResult(c);
    }
}

TEST_F(TcpbwSessionTest, TheReplyGrantsTheBookingWhateverItsStatus) {
    // Fewer streams than asked for, under an error status: still a booking.
    lab::BandwidthLabOptions options;
    options.grantedStreams = 2;
    // 409 is an error status, yet the body holds a complete booking and that is what decides.
    options.bookingStatus = 409;
    auto& server = startLab(options);
    const TestRun run = runOnce(contextFor(server), quickLimits());
    ASSERT_EQ(run.result->status, Status::ok);
    // Only the granted number is opened, not the three asked for, and the rows and live readings
    // below must show 2 as well.
    EXPECT_EQ(server.hellos().size(), 2u);
    for (const auto& row : rowsOf(*run.result, Direction::download))
        EXPECT_EQ(row.streams, 2);
    for (const auto& sample : run.samples)
        EXPECT_EQ(sample.amountOfStreams, 2);
}

TEST_F(TcpbwSessionTest, AnUnusableRecordLeavesTheResultWithoutRows) {
    // The first is an object where a list belongs, the second has a bits cell that is no number,
    // and the third isn't JSON.
    for (const char* reply :
         {"{\"value\":1}", "[{\"value\":[\"1\",\"x\",\"3\",\"200\",\"upload\"]}]", "not json"}) {
        SCOPED_TRACE(reply);
        lab::BandwidthLabOptions options;
        options.uploadSamplesReply = reply;
        auto& server = startLab(options);
        const TestRun run = runOnce(contextFor(server), quickLimits());
        EXPECT_EQ(run.result->status, Status::ok);
        // The download rows are dropped along with the upload rows, although the status stays ok.
        EXPECT_TRUE(run.result->values.empty());
        // Shows that the download did run, so the missing rows come from the record alone.
        EXPECT_TRUE(run.result->downloadTimestamps.has_value());
    }
}

TEST_F(TcpbwSessionTest, UnreachableStreamsFailTheTest) {
    // A name no resolver can take: its one label is far too long, so the
    // lookup fails on this machine without asking anyone.
    const std::string longName(300, 'a');
    struct Case {
        std::string address;
        std::string port;
        std::string message;
    };
    for (const Case& c : {
             // A stream port that refuses connections.
             Case{"127.0.0.1", "1", "Connection to 127.0.0.1 port 1 failed: Connection refused"},
             // The server's name is quoted in the report only in part.
             Case{longName, "5301", "Failed host lookup: '" + longName.substr(0, 200) + "' ("},
         }) {
        SCOPED_TRACE(c.message);
        lab::BandwidthLabOptions options;
        options.booking = lab::BookingReply::raw;
        // The port goes in as text because the parser refuses a number.
        options.rawBookingReply = writeJson(Json{{"measurementPeerAddr", c.address},
                                                 {"measurementPeerPort", c.port},
                                                 {"sessionId", "x"}});
        auto& server = startLab(options);
        const TestRun run = runOnce(contextFor(server), quickLimits());
        ASSERT_EQ(run.result->status, Status::error);
        // Only the start is compared: what follows in the lookup case is the resolver's wording,
        // which depends on the system.
        EXPECT_EQ(run.result->error->message.substr(0, c.message.size()), c.message);
        // Leaves 60 characters for that wording. The name has 100 more than the 200 quoted, so a
        // message with the full name would be too long.
        EXPECT_LT(run.result->error->message.size(), c.message.size() + 60);
        // No phase was started, so there is nothing between the booking and the request for the
        // record.
        EXPECT_EQ(paths(server),
                  (std::vector<std::string>{"/session/request", "/session/get-upload-samples"}));
    }
}

TEST_F(TcpbwSessionTest, AStreamThatNeverConnectsTimesOut) {
    // A listener that never accepts, its queue already full: further
    // connection attempts get no answer at all.
    io::Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // Port 0 lets the kernel choose a free one, which is read back with localAddress after the
    // bind.
    io::SocketAddress address = io::SocketAddress::fromNumeric("127.0.0.1", 0);
    ASSERT_EQ(::bind(listener.get(), address.get(), address.length), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    address = io::localAddress(listener.get());
    // These have to stay open until the test ends: closing them could free the queue, and the
    // client's own attempt might then get through.
    std::vector<io::Fd> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold up the
        // test itself. Its return value doesn't matter, as an attempt still in progress is what is
        // wanted.
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back().get(), address.get(), address.length);
    }
    lab::BandwidthLabOptions options;
    options.booking = lab::BookingReply::raw;
    // The chosen port is put into the raw reply as a JSON string, the form the parser asks for.
    options.rawBookingReply = R"({"measurementPeerAddr":"127.0.0.1","measurementPeerPort":")" +
                              number::integerText(address.port()) + R"(","sessionId":"x"})";
    auto& server = startLab(options);
    const TestRun run = runOnce(contextFor(server), quickLimits());
    ASSERT_EQ(run.result->status, Status::error);
    // The 500 ms come from the quick limits; the message must name address, port and limit.
    EXPECT_EQ(run.result->error->message, "Connection to 127.0.0.1 port " +
                                              number::integerText(address.port()) +
                                              " timed out after 500 ms");
    // Leaves room for the time-out and the closing request, but not for the system's own connect
    // time-out, which is far longer.
    EXPECT_LT(run.took, 2s);
}

}  // namespace
}  // namespace tavri
