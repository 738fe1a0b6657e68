/*
 * Checks how a service-list document is read, how host names and base paths are judged, and how
 * the list is fetched over HTTPS. The parsing tests hand JSON text straight to parseServiceList
 * and compare the result, or the PeerListException, with the captured log. The fetch tests share
 * one set of certificates for the suite, while each gets a lab server of its own, which it must
 * fill and start before asking for the service. Across both, a document broken in its structure
 * fails as a whole, but single ill-formed hosts or paths are only skipped.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http_services/http_lab_server.h"
#include "peer_selection/service_list.h"
#include "support/allocation_meter.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

// The text for the user is the same for every parsing failure; the detail is in message() alone.
const std::string kUserMessage = "Não foi possível obter a lista de servidores de teste.";

// The failure text of one family's reading, or "" when it read.
std::string failureOf(const std::string& body, IpFamily family = IpFamily::ipv4) {
    try {
        // The parsed list is dropped, since only the failure matters here. An exception of another
        // type is not caught and fails the calling test.
        parseServiceList(body, family);
        return "";
    } catch (const PeerListException& error) {
        EXPECT_EQ(error.userMessage(), kUserMessage);
        return error.message();
    }
}

TEST(ServiceListParsing, RejectedDocuments) {
    struct Case {
        std::string body;
        std::string failure;  // the start of the failure text
    };
    // Empty text, an empty object and null all count as an empty list, while an array or broken
    // text is a conversion failure. An error key wins even when the family is present, and the
    // body is quoted back. A service object without its name or protocol rejects the whole
    // document, and so does a locality or a server of the wrong type, even though the lists above
    // them may hold stray values, as the next test shows.
    const Case cases[] = {
        {"", "Service list v2 is empty"},
        {"{}", "Service list v2 is empty"},
        {"null", "Service list v2 is empty"},
        {R"({"error":"boom","ipv4":{}})",
         R"(Received invalid response from service list v2. Received: "{"error":"boom","ipv4":{}}")"},
        {R"({"ipv6":{}})", "Service list v2 does not contain ipFamily: ipv4."},
        {"[1,2]", "Failed to fetch service list v2: "},
        {"{not json", "Failed to fetch service list v2: "},
        {R"({"ipv4":[]})", "Failed to fetch service list v2: "},
        {R"({"ipv4":{"request_info":"x"}})", "Failed to fetch service list v2: "},
        {R"({"ipv4":{"request_info":{"isp":3}}})", "Failed to fetch service list v2: "},
        {R"({"ipv4":{"measurement_peers":[{"localities":[]}]}})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{"measurement_peers":[{"description":"IX peers"}]}})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{"measurement_peers":[{"description":"IX peers","localities":[5]}]}})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{"measurement_peers":[{"description":"IX peers","localities":[{"locality":"A","peers":[1]}]}]}})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{"measurement_peers":[{"description":"IX peers","localities":[{"peers":[]}]}]}})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{},"global_services":[{"protocol":"https"}]})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{},"global_services":[{"service_name":7}]})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{},"peer_services":[{"service_name":"twamp","base_path":""}]})",
         "Failed to fetch service list v2: "},
        {R"({"ipv4":{"request_info":{"isp":{"asn":"x"}}}})", "Failed to fetch service list v2: "},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        const std::string failure = failureOf(c.body);
        EXPECT_TRUE(failure.starts_with(c.failure)) << c.body << " -> " << failure;
        // The logged line must be the thrown text behind its level, and there must be exactly one.
        EXPECT_EQ(logs.linesOf("ServiceListService"),
                  std::vector<std::string>{"WARNING " + failure})
            << c.body;
    }
}

PeerService service(ServicesEnum kind, std::string protocol, std::optional<std::string> host,
                    std::optional<std::vector<int64_t>> ports, std::string basePath) {
    return PeerService{kind, std::move(protocol), std::move(host), std::move(ports),
                       std::move(basePath)};
}

TEST(ServiceListParsing, ReadsServicesGroupsAndTheAutonomousSystem) {
    test::LogCapture logs;
    // One document mixes good entries with those that must be passed over: a bare number, an
    // unknown service name, a host with a path in it, a base path that climbs up, and a second
    // service of a kind already read.
    const std::string body = R"({
      "global_services": [
        {"service_name":"agentRegistry","protocol":"https","hostname":"registry.example","base_path":"api/"},
        7,
        {"service_name":"TcpBw","protocol":"x","base_path":""},
        {"service_name":"tcpDownloadMeasure","protocol":"https","hostname":"dl.example","base_path":"d/"},
        {"service_name":"agentRegistry","protocol":"https","hostname":"registry2.example","base_path":"v2/"},
        {"service_name":"collector","protocol":"https","hostname":"evil.example/x?y","base_path":""},
        {"service_name":"measureToken","protocol":"https","hostname":"ok.example","base_path":"../up/"}
      ],
      "peer_services": {"not":"an array"},
      "ipv6": {"measurement_peers": [{"description":"IX peers","localities":[{"locality":"V6","peers":["a"]}]}]},
      "ipv4": {
        "request_info": {"request_ip":"203.0.113.5","autonomous_system":{"asn":64500.9,"name":"AS name","ip":"198.51.100.1","prefix":"198.51.100.0/24"},
                         "isp":{"name":"ISP name"}},
        "measurement_peers": [
          "skipped",
          {"description":"ISP peers","localities":[{"locality":"São Paulo - SP","peers":["ipv4.sp1.example","evil.example/x?","sp2.example","a@b.example"]}]},
          {"description":"Something new","localities":[]}
        ]
      }
    })";
    const ServiceListResponse list = parseServiceList(body, IpFamily::ipv4);

    // Only two kinds remain. The collector falls out for its host, measureToken for its "../up/",
    // and the number 7 and the unknown TcpBw leave no log line.
    PeerServices expectedGlobal;
    // The second agentRegistry entry replaces the first one whole, both host and base path.
    expectedGlobal.set(
        ServicesEnum::agentRegistry,
        service(ServicesEnum::agentRegistry, "https", "registry2.example", std::nullopt, "v2/"));
    expectedGlobal.set(
        ServicesEnum::tcpDownloadMeasure,
        service(ServicesEnum::tcpDownloadMeasure, "https", "dl.example", std::nullopt, "d/"));
    EXPECT_EQ(list.globalServices, expectedGlobal);
    // A later service of a kind keeps the earlier one's place.
    ASSERT_EQ(list.globalServices.size(), 2u);
    EXPECT_EQ(list.globalServices.begin()->first, ServicesEnum::agentRegistry);
    // An object where an array of services belongs reads as no services; it does not reject the
    // document.
    EXPECT_TRUE(list.peerServices.empty());

    // The number 64500.9 is cut to 64500, not rounded. The ISP's name wins over "AS name", and the
    // address inside autonomous_system wins over request_ip.
    EXPECT_EQ(list.autonomousSystem, (AutonomousSystem{64500, std::nullopt, "ISP name",
                                                       "198.51.100.1", "198.51.100.0/24"}));
    // Only the ipv4 part is read, so the V6 locality is absent. Of four servers the two with "/"
    // or "@" in the name are dropped and the rest keep their order. The bare string among the
    // groups disappears, but a group with an unfamiliar description stays as unknown.
    const std::vector<ServiceListPeerGroup> groups{
        {PeersGroups::ispPeers, {{"São Paulo - SP", {"ipv4.sp1.example", "sp2.example"}}}},
        {PeersGroups::unknown, {}},
    };
    EXPECT_EQ(list.measurementPeers, groups);
    // The two ill-formed services and the two ill-formed servers are skipped, each with a
    // line.
    EXPECT_EQ(logs.recordsOf("ServiceListService").size(), 4u);
}

TEST(ServiceListParsing, AutonomousSystemSources) {
    struct Case {
        std::string requestInfo;
        AutonomousSystem expected;
    };
    const Case cases[] = {
        {"", {}},
        {R"({"request_ip":"192.0.2.1"})",
         {std::nullopt, std::nullopt, std::nullopt, "192.0.2.1", std::nullopt}},
        {R"({"request_ip":"192.0.2.1","autonomous_system":{"asn":1,"name":"A","ip":"192.0.2.9"},"isp":{"asn":2}})",
         {2, std::nullopt, "A", "192.0.2.9", std::nullopt}},
        {R"({"isp":{"prefix":"10.0.0.0/8","ip":"10.0.0.1"}})", {}},
    };
    for (const auto& c : cases) {
        // An empty requestInfo leaves the key out altogether and gives {"ipv6":{}}, which is valid
        // and not a rejected document.
        const std::string body =
            R"({"ipv6":{)" +
            (c.requestInfo.empty() ? std::string() : R"("request_info":)" + c.requestInfo) + "}}";
        EXPECT_EQ(parseServiceList(body, IpFamily::ipv6).autonomousSystem, c.expected)
            << c.requestInfo;
    }
}

TEST(ServiceListParsing, RecordJsonForms) {
    const ServiceListPeerGroup group{PeersGroups::ixPeers, {{"Rio", {"a", "b"}}}};
    // Compares the written text, which pins the key names and their order as well as the values.
    EXPECT_EQ(writeJson(group.toJson()),
              R"({"description":"IX peers","localities":[{"locality":"Rio","peers":["a","b"]}]})");
    EXPECT_EQ(ServiceListPeerGroup::fromJson(group.toJson()), group);
    // Every field is set to a different value, so one lost or swapped on the way through JSON
    // shows up.
    const AutonomousSystem as{7, "doc", "n", "ip", "p"};
    EXPECT_EQ(AutonomousSystem::fromJson(as.toJson()), as);
}

TEST(HostNames, FamilyLabels) {
    struct Case {
        std::string host;
        std::string v4;
        std::string v6;
        std::string stripped;
    };
    // At most one leading label is taken off, in lower case only and with its dot, before the
    // wanted one is put in front. So "ipv4.ipv6.a" asked for ipv6 becomes "ipv6.a" and then
    // "ipv6.ipv6.a", and "ipv4a.example" has no label to lose.
    const Case cases[] = {
        {"ipv6.a.example", "ipv4.a.example", "ipv6.a.example", "a.example"},
        {"a.example", "ipv4.a.example", "ipv6.a.example", "a.example"},
        {"ipv4.ipv6.a", "ipv4.ipv6.a", "ipv6.ipv6.a", "ipv6.a"},
        {"IPV4.a", "ipv4.IPV4.a", "ipv6.IPV4.a", "IPV4.a"},
        {"ipv4a.example", "ipv4.ipv4a.example", "ipv6.ipv4a.example", "ipv4a.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaceHostNameToCorrectIpFamily(c.host, IpFamily::ipv4), c.v4);
        EXPECT_EQ(replaceHostNameToCorrectIpFamily(c.host, IpFamily::ipv6), c.v6);
        EXPECT_EQ(stripIpPrefix(c.host), c.stripped);
    }
    // An IPv6 literal passes only with both brackets.
    for (const char* good : {"a.example", "127.0.0.1", "[::1]", "x_y-1.example"})
        EXPECT_TRUE(isWellFormedHostName(good)) << good;
    // A port does not belong in a host name here, so "a:80" is refused along with empty labels and
    // characters that would end the host part of a URL.
    for (const char* bad : {"", "a b", "a/b", "a@b", "a?b", "[::1", ".a", "a..b", "a:80"})
        EXPECT_FALSE(isWellFormedHostName(bad)) << bad;
    // An empty base path is good: it means that the service sits at the root.
    for (const char* good : {"", "api/v1/", "a%20b/"})
        EXPECT_TRUE(isWellFormedBasePath(good)) << good;
    // Dot segments would lead to another path once resolved, and "?" or "#" would end the path
    // before the endpoint's name is added.
    for (const char* bad : {"../x/", "a/./", "a?b/", "a#b", "a b/", "a\\b"})
        EXPECT_FALSE(isWellFormedBasePath(bad)) << bad;
}

// The real fetch over HTTPS from the lab's service-list API.
class ServiceListFetch : public ::testing::Test {
  protected:
    // The certificates are made once for the whole suite. The client has to be told of their
    // authority, or the HTTPS connection to the lab would fail its check.
    static void SetUpTestSuite() {
        folder = new test::TempDir();
        certificates = test::makeTestCertificates(folder->path());
        setTestExtraCaFile(certificates.caCertificate);
    }
    static void TearDownTestSuite() {
        // The setting is cleared before the folder is deleted, so that it doesn't go on naming a
        // certificate file that is gone.
        setTestExtraCaFile(std::nullopt);
        delete folder;
    }
    void SetUp() override {
        // Port 0 lets the system choose a free port. The lab is not started here, because each
        // test sets its list first.
        lab = std::make_unique<lab::HttpLabServer>(
            lab::HttpLabOptions{"127.0.0.1", 0, certificates.serverCertificate.string(),
                                certificates.serverKey.string()});
    }
    ServiceListService service() const {
        // The port is read at the moment of the call, so service() must come after lab->start().
        const std::string host = "127.0.0.1:" + number::integerText(lab->port());
        return ServiceListService(ServiceListHosts{host, host});
    }
    static inline test::TempDir* folder = nullptr;
    static inline test::CertificateFiles certificates;
    std::unique_ptr<lab::HttpLabServer> lab;
};

TEST_F(ServiceListFetch, ReadsTheFamilysListAndReportsHttpFailures) {
    lab->setServiceList(
        R"({"ipv4":{"measurement_peers":[{"description":"IX peers","localities":[{"locality":"A","peers":["h"]}]}]}})");
    lab->start();
    const auto list = test::runTask(service().getServiceList(IpFamily::ipv4));
    ASSERT_EQ(list.measurementPeers.size(), 1u);
    // Both configured hosts are the lab, so a count of one also shows that a good answer is not
    // followed by a second request.
    EXPECT_EQ(lab->countOf("GET", "/service-list-v2/services"), 1u);

    // The answer is changed while the lab runs; the next fetch must ask again and not reuse the
    // first list.
    lab->setServiceList(R"({"detail":"down"})", 503);
    try {
        test::runTask(service().getServiceList(IpFamily::ipv4));
        FAIL() << "a 503 must fail";
    } catch (const PeerListException& error) {
        EXPECT_TRUE(error.message().starts_with("Failed to fetch service list v2: "))
            << error.message();
        // The HTTP status closes the message when there was an answer.
        EXPECT_TRUE(error.message().ends_with(" 503")) << error.message();
    }
    // With the lab stopped there is no response and so no status, and "null" takes its place at
    // the end of the message.
    lab->stop();
    try {
        test::runTask(service().getServiceList(IpFamily::ipv6));
        FAIL() << "a refused connection must fail";
    } catch (const PeerListException& error) {
        EXPECT_TRUE(error.message().ends_with(" null")) << error.message();
    }
}

TEST_F(ServiceListFetch, ADeeplyNestedListIsRefusedForLittleMoreThanItsSize) {
    // The body is built before the meter is made. With 10 MiB of nesting the bound at the end is
    // 10485760 + 1048576 = 11534336 bytes.
    const std::string body = lab::deeplyNestedJson(10 * 1024 * 1024);
    lab->setServiceList(body);
    lab->start();
    test::AllocationMeter meter;
    try {
        test::runTask(service().getServiceList(IpFamily::ipv4));
        FAIL() << "a list nested millions deep must fail";
    } catch (const PeerListException& error) {
        // The key is empty because the text is refused as a whole, before any field is read. The
        // limit comes from jsonNestingLimit, so changing that constant doesn't break the test.
        EXPECT_EQ(
            error.message(),
            "Failed to fetch service list v2: Error converting JSON of ServiceListResponse at "
            "key '': invalid JSON text: arrays and objects nested deeper than " +
                number::integerText(static_cast<int64_t>(jsonNestingLimit)) + " levels");
    }
    // What the answer's reader held at most, beside the body itself.
    EXPECT_LT(meter.peakBytes(), static_cast<int64_t>(body.size()) + (1 << 20));
}

}  // namespace
}  // namespace tavri
