// The control channel's texts and the readers of what the server sends.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <string>
#include <vector>

#include "tavri_net/socket_io.h"
#include "tcpbw_client/control_channel_service.h"
#include "tcpbw_client/session_start_response.h"
#include "tcpbw_client/socket_utils.h"
#include "tcpbw_client/tcpbw_context.h"
#include "tcpbw_client/tcpbw_controller_impl.h"

namespace tavri {
namespace {

// Gives set inputs to the client's text, reply, sample and socket helpers and compares exact
// results, whole error messages included. A TcpbwContext links the first groups: forService fills
// it from a peer service, sessionRequestBody writes the booking form from it, and
// parseSessionStartResponse lays the server's reply over it, entirely or not at all.
// readUploadSamples and downloadRows then bring the server's upload record and the client's own
// download samples to one row type. No server takes part, and the one real socket is never
// connected.
TEST(TcpbwControlTexts, JoinsBaseAndPathWithOneSlash) {
    struct Case {
        const char* base;
        const char* expected;
    };
    // Slashes at the end of the base and doubled ones inside its path shrink to one, while the
    // pair after the scheme stays: a base path of //a// ends up as /a/ before the session path.
    for (const Case& c : std::vector<Case>{
             {"https://bw.example.net", "https://bw.example.net/session/request"},
             {"https://bw.example.net/tcpbw/", "https://bw.example.net/tcpbw/session/request"},
             {"https://bw.example.net/tcpbw", "https://bw.example.net/tcpbw/session/request"},
             {"https://bw.example.net//a//", "https://bw.example.net/a/session/request"},
         }) {
        EXPECT_EQ(ControlChannelService::joinUrl(c.base, "/session/request"), c.expected) << c.base;
    }
}

TEST(TcpbwControlTexts, ContextFromTheServiceAndItsHost) {
    PeerService service;
    service.serviceName = ServicesEnum::tcpbw;
    service.hostname = "bw.example.net";
    service.basePath = "/tcpbw/";
    const TcpbwContext context =
        TcpbwContext::forService(service, "agent-1", "tok", IpFamily::ipv6, 11);
    // The base path is taken over with its closing slash; joinUrl is what tidies it later.
    EXPECT_EQ(context.controlUrl, "https://bw.example.net/tcpbw/");
    EXPECT_EQ(context.controlHost(), "bw.example.net");
    EXPECT_EQ(context.numOfStreams, 6);
    EXPECT_EQ(context.samplingPeriod, 500);
    // -1 stands until a reply names the port; a parsed reply can only give 1 to 65535, so the two
    // can't be confused.
    EXPECT_EQ(context.measurementPeerPort, -1);
    // The comparison covers the order of the fields too. The family argument becomes ipvn=6 and
    // the last argument, 11, becomes measureSeconds.
    EXPECT_EQ(ControlChannelService::sessionRequestBody(context),
              "version=1&ipvn=6&concurrentStreams=6&measureSeconds=11&samplePeriodMiliSeconds=500"
              "&streamStartDelay=-2&agentId=agent-1");

    // An empty base path adds nothing, not even a slash.
    service.basePath = "";
    EXPECT_EQ(TcpbwContext::forService(service, "a", "t", IpFamily::ipv4, 11).controlUrl,
              "https://bw.example.net");
    // Without a host there is no address to build, so the call throws instead of returning a
    // half-filled context.
    service.hostname.reset();
    EXPECT_THROW(TcpbwContext::forService(service, "a", "t", IpFamily::ipv4, 11),
                 std::invalid_argument);

    TcpbwContext v6;
    v6.controlUrl = "https://[::1]:8443/base";
    // Port, path and the brackets around an IPv6 address are all dropped, leaving the bare
    // address.
    EXPECT_EQ(v6.controlHost(), "::1");
}

TEST(TcpbwControlTexts, FailureTextForms) {
    EXPECT_STREQ(SessionSetupException("boom").what(), "SessionSetupException - boom");
    EXPECT_STREQ(TcpbwTestException("Test buffer is null").what(),
                 "Exception: Test buffer is null");
    // Cut by characters, never inside one.
    const std::string accents(300, 'a');
    EXPECT_EQ(cutServerText(accents).size(), 200u);
    std::string wide;
    for (int i = 0; i < 250; ++i)
        wide += "é";
    // Each é takes two bytes in UTF-8, so the 200 characters kept are 400 bytes of the 500. A cut
    // at 200 bytes would keep only 100 of them.
    EXPECT_EQ(cutServerText(wide), wide.substr(0, 400));
    EXPECT_EQ(cutServerText("short"), "short");
}

// Numbers are sent as strings, and the parser insists on that. The refusal cases start from this
// reply and change one key, so the error can only come from that key.
Json validReply() {
    return Json{{"measurementPeerAddr", "192.0.2.7"},
                {"measurementPeerPort", "5301"},
                {"concurrentStreamsAllowed", "4"},
                {"measureSeconds", "9"},
                {"sessionId", "s-42"},
                {"samplePeriodMiliSeconds", "250"}};
}

TEST(TcpbwSessionReply, FillsTheContext) {
    TcpbwContext context;
    parseSessionStartResponse(context, validReply());
    EXPECT_EQ(context.measurementPeerAddr, "192.0.2.7");
    EXPECT_EQ(context.measurementPeerPort, 5301);
    EXPECT_EQ(context.numOfStreams, 4);
    EXPECT_EQ(context.testLength, 9);
    EXPECT_EQ(context.sessionId, "s-42");
    EXPECT_EQ(context.samplingPeriod, 250);
    // The name is built from the granted values: 250 ms goes in as it is, and 9 seconds become
    // 9000 ms.
    EXPECT_EQ(tcpbwMetricIdentifier(context),
              "urn:ietf:metrics:perf:Priv_OWBTC_Active_TCP-SustainedBurst-MultipleParallelStreams-"
              "TCPOptsUndefined-"
              "SamplePeriodMs250-StreamDurationMs9000__Multiple_Raw");

    // Only the address and port are required; the rest keeps the request.
    TcpbwContext minimal;
    // Streams, length and period stay at the context's defaults of 6, 11 and 500, and the session
    // id stays unset.
    parseSessionStartResponse(minimal,
                              Json{{"measurementPeerAddr", "::1"}, {"measurementPeerPort", "1"}});
    EXPECT_EQ(minimal.numOfStreams, 6);
    EXPECT_EQ(minimal.testLength, 11);
    EXPECT_EQ(minimal.samplingPeriod, 500);
    EXPECT_FALSE(minimal.sessionId.has_value());

    // Zero streams is a booking; it fails when the streams are opened.
    Json zero = validReply();
    zero["concurrentStreamsAllowed"] = "0";
    // The same context is parsed into a second time, so its 6 streams are overwritten by the 0.
    parseSessionStartResponse(minimal, zero);
    EXPECT_EQ(minimal.numOfStreams, 0);
}

TEST(TcpbwSessionReply, RefusesWhatItCanNotUse) {
    struct Case {
        const char* key;
        Json value;  // null: the key is left out
        std::string message;
    };
    // The range cases sit just outside a limit, such as 0 and 65536 for the port. Twenty nines
    // don't fit in 64 bits and so count as no integer at all, whereas 300 zeros before 61 still
    // read as 61: that is out of range, and the first 200 characters quoted are all zeros.
    const std::vector<Case> cases{
        {"measurementPeerAddr", nullptr, "No peer addr or port in session start response."},
        {"measurementPeerPort", nullptr, "No peer addr or port in session start response."},
        {"measurementPeerPort", 5301,
         "\"measurementPeerPort\" in the session start response is not a text: 5301"},
        {"measurementPeerAddr", Json::array(),
         "\"measurementPeerAddr\" in the session start response is not a text: []"},
        {"measurementPeerPort", "53x",
         "\"measurementPeerPort\" in the session start response is not a decimal integer: \"53x\""},
        {"measurementPeerPort", " 53",
         "\"measurementPeerPort\" in the session start response is not a decimal integer: \" 53\""},
        {"measurementPeerPort", "0",
         "\"measurementPeerPort\" in the session start response is out of range (1 to 65535): 0"},
        {"measurementPeerPort", "65536",
         "\"measurementPeerPort\" in the session start response is out of range (1 to 65535): "
         "65536"},
        {"concurrentStreamsAllowed", "65",
         "\"concurrentStreamsAllowed\" in the session start response is out of range (0 to 64): "
         "65"},
        {"concurrentStreamsAllowed", "-1",
         "\"concurrentStreamsAllowed\" in the session start response is out of range (0 to 64): "
         "-1"},
        {"measureSeconds", "0",
         "\"measureSeconds\" in the session start response is out of range (1 to 60): 0"},
        {"measureSeconds", "61",
         "\"measureSeconds\" in the session start response is out of range (1 to 60): 61"},
        {"samplePeriodMiliSeconds", "9",
         "\"samplePeriodMiliSeconds\" in the session start response is out of range (10 to 10000): "
         "9"},
        {"samplePeriodMiliSeconds", "10001",
         "\"samplePeriodMiliSeconds\" in the session start response is out of range (10 to 10000): "
         "10001"},
        {"samplePeriodMiliSeconds", "99999999999999999999",
         "\"samplePeriodMiliSeconds\" in the session start response is not a decimal integer: "
         "\"99999999999999999999\""},
        // A huge number is quoted only in part.
        {"measureSeconds", std::string(300, '0') + "61",
         "\"measureSeconds\" in the session start response is out of range (1 to 60): " +
             std::string(200, '0')},
        {"sessionId", 42, "\"sessionId\" in the session start response is not a text: 42"},
        {"sessionId", "sé",
         "\"sessionId\" in the session start response holds characters other than printable ASCII"},
        {"sessionId", "a\nb",
         "\"sessionId\" in the session start response holds characters other than printable ASCII"},
    };
    for (const Case& c : cases) {
        Json reply = validReply();
        // Null is the mark for removing the key, so this table can't express a reply that holds a
        // JSON null.
        if (c.value.is_null()) {
            reply.erase(c.key);
        } else {
            reply[c.key] = c.value;
        }
        TcpbwContext context;
        try {
            parseSessionStartResponse(context, reply);
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted " << writeJson(reply);
        } catch (const SessionSetupException& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        // Nothing of a refused reply reaches the context.
        EXPECT_FALSE(context.measurementPeerAddr.has_value()) << c.message;
        // The valid reply grants 4 streams, so a parser that stored values as it went would leave
        // 4 here when a later key such as sessionId is refused.
        EXPECT_EQ(context.numOfStreams, 6);
    }
}

TEST(TcpbwUploadSamples, ReadsTheServersRecord) {
    // The five cells are sequence, bits, streams, interval in ms and direction, in that order and
    // all as strings.
    const Json body = Json::parse(R"([{"value":["1","480000","6","500","upload"]},
                                      {"value":["2","512000","6","501","upload"]}])");
    const auto rows = readUploadSamples(body);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (DesktopTcpBandwidthMeasure{2, 512000, 6, 501, Direction::upload}));
    // An empty record is valid and gives no rows.
    EXPECT_TRUE(readUploadSamples(Json::array()).empty());

    // Every text here is valid JSON, so the exception comes from the reader and not from
    // Json::parse. The faults are shape, cell count, cell type, direction, key name and a
    // fraction.
    for (const char* bad :
         {R"({"value":[]})", R"([{"value":["1","2","3","4"]}])",
          R"([{"value":[1,2,3,4,"upload"]}])", R"([{"value":["1","2","3","4","sideways"]}])",
          R"([{"values":["1","2","3","4","upload"]}])",
          R"([{"value":["1","2.5","3","4","upload"]}])", R"(["x"])", R"(null)"}) {
        EXPECT_ANY_THROW(readUploadSamples(Json::parse(bad))) << bad;
    }
}

TEST(TcpbwDownloadRows, IntervalsFromTheSampleTimes) {
    // The keys are sample times in µs and the values hold one count of bits per stream. The map
    // keeps the times sorted, which the differences between neighbours depend on.
    const std::map<int64_t, std::vector<int64_t>> samples{
        {500'400, {8, 16}}, {1'000'900, {1, 1}}, {1'501'400, {0, 5}}};
    const auto rows = downloadRows(samples);
    ASSERT_EQ(rows.size(), 3u);
    // The first interval runs from zero: 500,400 µs give 500 ms. The bits are 8 + 16 = 24 over 2
    // streams.
    EXPECT_EQ(rows[0], (DesktopTcpBandwidthMeasure{1, 24, 2, 500, Direction::download}));
    // 500.5 ms rounds away from zero.
    EXPECT_EQ(rows[1], (DesktopTcpBandwidthMeasure{2, 2, 2, 501, Direction::download}));
    // 1,501,400 - 1,000,900 = 500,500 µs, which is rounded up to 501 ms. The stream that moved
    // nothing doesn't matter here.
    EXPECT_EQ(rows[2].intervalMs, 501);
    EXPECT_EQ(rows[2].sequence, 3);
}

TEST(TcpbwSocketOptions, RawBytesAreLittleEndian) {
    const std::array<uint8_t, 4> bytes{0x00, 0x00, 0x10, 0x00};
    // The third byte counts 65,536s: 0x10 times 65,536 is 1,048,576, or 1 << 20.
    EXPECT_EQ(getIntFromSendBufUint8List(bytes), 1 << 20);
    const std::array<uint8_t, 2> small{0x01, 0x02};
    // Two bytes are accepted as well: 1 + 2 * 256 = 513. The length of the list decides how many
    // are read.
    EXPECT_EQ(getIntFromSendBufUint8List(small), 0x0201);
    EXPECT_EQ(getIntFromSendBufUint8List({}), 0);
}

TEST(TcpbwSocketOptions, ReadTheStreamsSendAndReceiveBufferSizes) {
    io::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(fd.valid());
    // Two different sizes, so that reading one option for the other shows.
    const int send = 96 * 1024;
    const int receive = 48 * 1024;
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &send, sizeof send), 0);
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive), 0);
    // Asks the kernel directly. Linux doubles the size it is given and may cap it, so the helpers
    // are compared with what the kernel reports and not with the 96 and 48 KiB requested.
    const auto option = [&](int name) {
        int value = 0;
        socklen_t length = sizeof value;
        ::getsockopt(fd.get(), SOL_SOCKET, name, &value, &length);
        return value;
    };
    // If the system had brought both sizes to one value, mixing up the options would go unnoticed,
    // so the test stops here.
    ASSERT_NE(option(SO_SNDBUF), option(SO_RCVBUF));
    EXPECT_EQ(getSndBuffer(fd.get()), option(SO_SNDBUF));
    EXPECT_EQ(getRcvBuffer(fd.get()), option(SO_RCVBUF));
    // A descriptor that is not open gives 0 and no exception.
    EXPECT_EQ(getSndBuffer(-1), 0);
}

}  // namespace
}  // namespace tavri
