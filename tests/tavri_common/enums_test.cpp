/*
 * Fixes the member order, JSON texts, labels, codes and messages of the shared enumerations by
 * comparing them with values written out in full. Small templates walk the members of one
 * enumeration and collect a text for each, so a member that is added, removed or moved makes a
 * comparison fail. The later tests go the other way, from a text or number to a member: first with
 * lookups that fall back to a default member, then with readers that throw std::invalid_argument.
 */
#include "tavri_common/enums.h"

#include "tavri_common/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavri {
namespace {

using Names = std::vector<std::string_view>;

// Calls text on each member in enumMembers order and gathers the results. E comes first because
// callers name it, while Text is deduced from the lambda. The result holds views, not copies, so
// text must return something that outlives the call, such as a view of a literal; a view of a
// string built inside the lambda would dangle.
template <TavriEnum E, typename Text>
Names textsOf(Text text) {
    Names texts;
    for (E member : enumMembers<E>()) {
        texts.push_back(text(member));
    }
    return texts;
}

template <TavriEnum E>
Names namesOf() {
    return textsOf<E>([](E member) { return enumName(member); });
}

// E has to satisfy TavriEnum as well, since textsOf demands it. The tests use this for nine
// enumerations; BandwidthUnit, DnsQueryState, Timestamp and AgentRegistryState are checked by name
// or label instead.
template <WireEnum E>
Names wireTextsOf() {
    return textsOf<E>([](E member) { return wireText(member); });
}

// The member order is the index that reports and stored rows rely on.
TEST(Enums, MembersInTheirFixedOrder) {
    EXPECT_EQ(namesOf<IpFamily>(), (Names{"ipv4", "ipv6"}));
    EXPECT_EQ(namesOf<Direction>(),
              (Names{"download", "upload", "packetTrain", "initial", "end", "udp"}));
    EXPECT_EQ(namesOf<Status>(), (Names{"ok", "error"}));
    EXPECT_EQ(namesOf<ServicesEnum>(),
              (Names{"agentRegistry", "collector", "measureToken", "stunServer", "serverMonitor",
                     "spoofer", "rtcMetrics", "webSocketsMetrics", "tcpDownloadMeasure",
                     "tcpUploadMeasure", "tcpbw", "twamp"}));
    EXPECT_EQ(namesOf<PeersGroups>(),
              (Names{"topPriorityIspPeers", "ispPeers", "ixPeers", "publicPeers",
                     "vorizavedovAzoruvor", "vorizavedovAzoruvorDev", "unknown", "bestPeers"}));
    EXPECT_EQ(namesOf<BandwidthUnit>(), (Names{"unknown", "bps", "kbps", "mbps", "gbps", "tbps"}));
    EXPECT_EQ(namesOf<NetworkDiagnosticIssue>(),
              (Names{"none", "likelyExternalIpFailure", "likelyGatewayFailure", "dnsFailure",
                     "unknownFailure"}));
    EXPECT_EQ(namesOf<DnsMeasurementType>(),
              (Names{"reflectPriming", "reflectCached", "reflectNocache", "dnssecValid",
                     "dnssecInvalid", "systemResolver", "other"}));
    EXPECT_EQ(namesOf<IpFamilyDnsMeasurement>(), (Names{"ip4", "ip6", "ip", "none"}));
    EXPECT_EQ(namesOf<DnsErrorType>(),
              (Names{"notFound", "temporary", "noData", "systemError", "unknown", "noError"}));
    EXPECT_EQ(namesOf<DnsQueryState>(),
              (Names{"notStarted", "inProgress", "completed", "failed", "interrupted"}));
    EXPECT_EQ(namesOf<Timestamp>(),
              (Names{"startUpload", "endUpload", "startDownload", "endDownload"}));
    EXPECT_EQ(namesOf<AgentRegistryState>(), (Names{"registrado", "naoRegistrado", "bloqueado"}));
    // Indexes count from 0, so the last of the twelve services is 11 and the last of the eight
    // groups below is 7.
    EXPECT_EQ(enumIndex(ServicesEnum::twamp), 11u);
    EXPECT_EQ(enumIndex(PeersGroups::bestPeers), 7u);
}

// For PeersGroups and DnsMeasurementType the JSON text differs from the member name, so their
// texts are spelled out. Most others are compared with namesOf, whose values the test above has
// already fixed.
TEST(Enums, JsonTextsOfEveryMember) {
    EXPECT_EQ(wireTextsOf<IpFamily>(), (Names{"ipv4", "ipv6"}));
    EXPECT_EQ(
        wireTextsOf<PeersGroups>(),
        (Names{"Top-priority ISP peers", "ISP peers", "IX peers", "Public peers",
               "Zavovodedud Arivodid", "Zavovodedud Arivodid - Dev", "Unknown", "Best peers"}));
    EXPECT_EQ(wireTextsOf<DnsMeasurementType>(),
              (Names{"reflect-priming", "reflect-cached", "reflect-nocache", "dnssec-valid",
                     "dnssec-invalid", "system-resolver", "other"}));
    // The other JSON enumerations write their member names.
    EXPECT_EQ(wireTextsOf<Direction>(), namesOf<Direction>());
    EXPECT_EQ(wireTextsOf<Status>(), namesOf<Status>());
    EXPECT_EQ(wireTextsOf<ServicesEnum>(), namesOf<ServicesEnum>());
    EXPECT_EQ(wireTextsOf<NetworkDiagnosticIssue>(), namesOf<NetworkDiagnosticIssue>());
    EXPECT_EQ(wireTextsOf<IpFamilyDnsMeasurement>(), namesOf<IpFamilyDnsMeasurement>());
    EXPECT_EQ(wireTextsOf<DnsErrorType>(), namesOf<DnsErrorType>());

    EXPECT_EQ(ipFamilyToJson(IpFamily::ipv6), "ipv6");
    // An absent family stays absent: the empty optional passes through and does not become a word.
    EXPECT_EQ(ipFamilyToJson(std::nullopt), std::nullopt);
    EXPECT_EQ(statusToJson(Status::error), "error");
    EXPECT_EQ(directionToJson(Direction::packetTrain), "packetTrain");
    EXPECT_EQ(dnsMeasurementTypeToJson(DnsMeasurementType::systemResolver), "system-resolver");
    EXPECT_EQ(peersGroupToJson(PeersGroups::ixPeers), "IX peers");

    // Put into a JSON value, a member becomes its text, not its index.
    Json record = Json::object();
    record["direction"] = Direction::end;
    record["ipFamily"] = jsonOrNull(std::optional(IpFamily::ipv6));
    record["group"] = PeersGroups::publicPeers;
    // The exception among these four: this enumeration is written as its index, 2 for the third
    // member, so a change of its member order would change the JSON.
    record["state"] = AgentRegistryState::bloqueado;
    // The whole text is compared, so the keys must also come out in the order in which they were
    // set, not sorted: ipFamily stands before group.
    EXPECT_EQ(writeJson(record),
              R"({"direction":"end","ipFamily":"ipv6","group":"Public peers","state":2})");
}

// Checks the round trip for one enumeration. The insert gives false for a text that was seen
// before; two members with one text could not both be read back. enumFromWireText must then return
// the very member whose text it was given.
template <WireEnum E>
void expectJsonTextsReadBack() {
    std::set<std::string_view> seen;
    for (E member : enumMembers<E>()) {
        EXPECT_TRUE(seen.insert(wireText(member)).second) << "duplicate text of " << member;
        EXPECT_EQ(enumFromWireText<E>(wireText(member)), member);
    }
}

// Nothing gathers the enumerations by itself, so a new one with JSON texts needs its own line
// here.
TEST(Enums, JsonTextsAreDistinctAndReadBack) {
    expectJsonTextsReadBack<IpFamily>();
    expectJsonTextsReadBack<Direction>();
    expectJsonTextsReadBack<Status>();
    expectJsonTextsReadBack<ServicesEnum>();
    expectJsonTextsReadBack<PeersGroups>();
    expectJsonTextsReadBack<NetworkDiagnosticIssue>();
    expectJsonTextsReadBack<DnsMeasurementType>();
    expectJsonTextsReadBack<IpFamilyDnsMeasurement>();
    expectJsonTextsReadBack<DnsErrorType>();
}

// This form, the type name, a dot and the member name, is neither the bare name nor the JSON text:
// reflectNocache appears here as DnsMeasurementType.reflectNocache but in JSON as reflect-nocache.
// The stream operator must write the same form, as the last check shows.
TEST(Enums, TextFormIsTypeDotMember) {
    EXPECT_EQ(enumText(IpFamily::ipv4), "IpFamily.ipv4");
    EXPECT_EQ(enumText(ServicesEnum::tcpbw), "ServicesEnum.tcpbw");
    EXPECT_EQ(enumText(PeersGroups::vorizavedovAzoruvorDev), "PeersGroups.vorizavedovAzoruvorDev");
    EXPECT_EQ(enumText(DnsMeasurementType::reflectNocache), "DnsMeasurementType.reflectNocache");
    EXPECT_EQ(enumText(Timestamp::endDownload), "Timestamp.endDownload");
    std::ostringstream out;
    out << DnsQueryState::interrupted;
    EXPECT_EQ(out.str(), "DnsQueryState.interrupted");
}

TEST(Enums, Payloads) {
    // One family has several spellings that must not be mixed up: "6" as report value, "ipv6" as
    // host prefix and "IPv6" as label.
    EXPECT_EQ(reportValue(IpFamily::ipv4), "4");
    EXPECT_EQ(reportValue(IpFamily::ipv6), "6");
    EXPECT_EQ(hostPrefix(IpFamily::ipv6), "ipv6");
    EXPECT_EQ(label(IpFamily::ipv4), "IPv4");
    EXPECT_EQ(label(IpFamily::ipv6), "IPv6");

    // Collecting the members for which isGlobal holds tests both answers at once: the first four
    // services must be in the list and the other eight must not.
    std::vector<ServicesEnum> global;
    for (ServicesEnum s : enumMembers<ServicesEnum>()) {
        if (isGlobal(s)) {
            global.push_back(s);
        }
    }
    EXPECT_EQ(global, (std::vector{ServicesEnum::agentRegistry, ServicesEnum::collector,
                                   ServicesEnum::measureToken, ServicesEnum::stunServer}));

    // label is called with several enumeration types, so its bare name would not tell textsOf
    // which one is meant; the lambda's parameter settles it. The unknown unit has an empty label,
    // and kbps keeps its small k beside Mbps.
    EXPECT_EQ(textsOf<BandwidthUnit>([](BandwidthUnit u) { return label(u); }),
              (Names{"", "bps", "kbps", "Mbps", "Gbps", "Tbps"}));
    EXPECT_EQ(textsOf<IpFamilyDnsMeasurement>([](IpFamilyDnsMeasurement f) { return label(f); }),
              (Names{"IPv4", "IPv6", "IP", "none"}));

    EXPECT_EQ(label(AgentRegistryState::registrado), "Registrado");
    EXPECT_EQ(label(AgentRegistryState::naoRegistrado), "Não Registrado");
    EXPECT_EQ(label(AgentRegistryState::bloqueado), "Bloqueado");
    // Three members make 0 to 2 the valid indexes. 3 is one past the end and -1 lies before the
    // start; both must give an empty optional and not a value outside the enumeration.
    EXPECT_EQ(enumFromIndex<AgentRegistryState>(1), AgentRegistryState::naoRegistrado);
    EXPECT_EQ(enumFromIndex<AgentRegistryState>(3), std::nullopt);
    EXPECT_EQ(enumFromIndex<AgentRegistryState>(-1), std::nullopt);

    // The two ends come from separate calls of codes, which works only while both calls refer to
    // the same storage. The order of the codes is compared too.
    EXPECT_EQ(std::vector(codes(DnsErrorType::systemError).begin(),
                          codes(DnsErrorType::systemError).end()),
              (std::vector<int64_t>{-11, 11003, 11}));
    // Neither unknown nor noError has a code of its own. That agrees with the lookups further
    // down, where 0 and 9999 are read as unknown because nothing claims them.
    EXPECT_TRUE(codes(DnsErrorType::unknown).empty());
    EXPECT_TRUE(codes(DnsErrorType::noError).empty());
    EXPECT_EQ(description(DnsErrorType::temporary),
              "The name server returned a temporary failure indication.");
    EXPECT_EQ(description(DnsErrorType::noError), "No error");
}

// The texts the user reads when a measurement found no working connection, exactly as
// shown: accents, the provider's typo and the single line break between the two parts.
TEST(Enums, DiagnosticIssueTexts) {
    struct Case {
        NetworkDiagnosticIssue issue;
        std::string_view title;
        std::string_view description;
    };
    // The compiler joins neighbouring literals, so the line ends in this table are not part of the
    // texts; only the written \n is. For none both texts are empty.
    const Case cases[] = {
        {NetworkDiagnosticIssue::none, "", ""},
        {NetworkDiagnosticIssue::likelyExternalIpFailure, "Falha na rede do provedor",
         "Não foi possível alcançar endereços fora da rede local, impedindo a navegação e a "
         "medição de velocidade.\nContante seu provedor para maiores informações."},
        {NetworkDiagnosticIssue::likelyGatewayFailure, "Rede local indisponível",
         "Dispositivo sem conexão à rede local, impedindo o acesso à Internet e a medição de "
         "velocidade.\nVerifique a conexão com seu roteador. Caso o problema persista, "
         "contate seu provedor."},
        {NetworkDiagnosticIssue::dnsFailure, "Falha na resolução DNS",
         "Não foi possível realizar a tradução de nomes de domínio com o DNS configurado no "
         "sistema, impedindo a navegação e a medição de velocidade.\nContate seu provedor, "
         "exceto caso você tenha reconfigurado seu servidor DNS."},
        {NetworkDiagnosticIssue::unknownFailure, "Inconclusivo",
         "Os sinais coletados foram inconclusivos. Possíveis causas são: portas bloqueadas, "
         "firewall proxy, conexão intermitente, etc.\nTente realizar uma nova medição."},
    };
    // Ties the table to the enumeration: a new issue stops the test here until its title and
    // description are added.
    ASSERT_EQ(std::size(cases), enumCount<NetworkDiagnosticIssue>());
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.issue), c.title) << c.issue;
        EXPECT_EQ(description(c.issue), c.description) << c.issue;
    }
}

// None of these inputs may throw. What is unknown or missing gives a fallback member: unknown for
// codes, labels and groups, but ip for the DNS family.
TEST(Enums, LenientLookupsFallBack) {
    struct CodeCase {
        std::optional<int64_t> code;
        DnsErrorType type;
    };
    // Several codes can lead to one type: -2 and 11001 both give notFound.
    for (const auto& c :
         {CodeCase{11003, DnsErrorType::systemError}, CodeCase{-2, DnsErrorType::notFound},
          CodeCase{7, DnsErrorType::noData}, CodeCase{-3, DnsErrorType::temporary},
          CodeCase{11001, DnsErrorType::notFound}, CodeCase{0, DnsErrorType::unknown},
          CodeCase{9999, DnsErrorType::unknown}, CodeCase{std::nullopt, DnsErrorType::unknown}}) {
        // The -1 only stands for a missing code in the failure message; the lookup itself is given
        // the empty optional.
        EXPECT_EQ(dnsErrorTypeFromCode(c.code), c.type) << (c.code ? *c.code : -1);
    }

    struct LabelCase {
        std::optional<std::string_view> text;
        BandwidthUnit unit;
    };
    // The label is matched with its case, so "Mbps" is found but "mbps" is not, although that is
    // the member's own name.
    for (const auto& c :
         {LabelCase{"Mbps", BandwidthUnit::mbps}, LabelCase{"kbps", BandwidthUnit::kbps},
          LabelCase{"mbps", BandwidthUnit::unknown}, LabelCase{"", BandwidthUnit::unknown},
          LabelCase{std::nullopt, BandwidthUnit::unknown}}) {
        EXPECT_EQ(bandwidthUnitFromLabel(c.text), c.unit) << c.text.value_or("(none)");
    }

    struct NameCase {
        std::string_view text;
        IpFamilyDnsMeasurement family;
    };
    // The text matched here is the label and not the member name: "IPv6" gives ip6, while "ip6"
    // falls back to ip just as "Unix" and "ANY" do.
    for (const auto& c :
         {NameCase{"IPv6", IpFamilyDnsMeasurement::ip6},
          NameCase{"IPv4", IpFamilyDnsMeasurement::ip4},
          NameCase{"none", IpFamilyDnsMeasurement::none},
          NameCase{"Unix", IpFamilyDnsMeasurement::ip}, NameCase{"ANY", IpFamilyDnsMeasurement::ip},
          NameCase{"ip6", IpFamilyDnsMeasurement::ip}}) {
        EXPECT_EQ(ipFamilyDnsMeasurementFromName(c.text), c.family) << c.text;
    }

    struct GroupCase {
        std::optional<std::string_view> text;
        PeersGroups group;
    };
    // "Best peers" is the JSON text of bestPeers, and enumFromWireText reads it back as such, yet
    // this reader gives unknown for it. The two readers must not be swapped for each other.
    for (const auto& c :
         {GroupCase{"Top-priority ISP peers", PeersGroups::topPriorityIspPeers},
          GroupCase{"IX peers", PeersGroups::ixPeers},
          GroupCase{"Zavovodedud Arivodid - Dev", PeersGroups::vorizavedovAzoruvorDev},
          GroupCase{"ix peers", PeersGroups::unknown},
          GroupCase{"Best peers", PeersGroups::unknown}, GroupCase{"Unknown", PeersGroups::unknown},
          GroupCase{std::nullopt, PeersGroups::unknown}}) {
        EXPECT_EQ(peersGroupFromJson(c.text), c.group) << c.text.value_or("(none)");
    }
}

// Runs read and demands a std::invalid_argument with exactly this message. A read that returns is
// recorded as a failure without ending the test, so the later cases still run. An exception of
// another type is not caught here and fails the whole test.
void expectRejected(const std::function<void()>& read, const std::string& message) {
    try {
        read();
        ADD_FAILURE() << "accepted; expected: " << message;
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), message);
    }
}

// These readers match the case as well and name the accepted texts in member order, so a new or
// moved member changes the expected messages too.
TEST(Enums, StrictReadersRejectUnknownAndMissingTexts) {
    EXPECT_EQ(directionFromJson("end"), Direction::end);
    EXPECT_EQ(servicesEnumFromJson("tcpbw"), ServicesEnum::tcpbw);
    EXPECT_EQ(networkDiagnosticIssueFromJson("dnsFailure"), NetworkDiagnosticIssue::dnsFailure);
    // For this reader a missing text is a valid answer and gives an empty optional;
    // directionFromJson throws for the same input.
    EXPECT_EQ(networkDiagnosticIssueFromJson(std::nullopt), std::nullopt);

    expectRejected([] { directionFromJson("Download"); },
                   "\"Download\" is not a valid Direction; accepted values: download, upload, "
                   "packetTrain, initial, end, udp");
    expectRejected([] { directionFromJson(std::nullopt); },
                   "A value must be provided for Direction; accepted values: download, upload, "
                   "packetTrain, initial, end, udp");
    // An empty text counts as given, so it gets the message about an invalid value and not the one
    // about a missing value.
    expectRejected([] { directionFromJson(""); },
                   "\"\" is not a valid Direction; accepted values: download, upload, "
                   "packetTrain, initial, end, udp");
    expectRejected([] { servicesEnumFromJson("TWAMP"); },
                   "\"TWAMP\" is not a valid ServicesEnum; accepted values: agentRegistry, "
                   "collector, measureToken, stunServer, serverMonitor, spoofer, rtcMetrics, "
                   "webSocketsMetrics, tcpDownloadMeasure, tcpUploadMeasure, tcpbw, twamp");
    expectRejected([] { networkDiagnosticIssueFromJson("None"); },
                   "\"None\" is not a valid NetworkDiagnosticIssue; accepted values: none, "
                   "likelyExternalIpFailure, likelyGatewayFailure, dnsFailure, unknownFailure");
    EXPECT_EQ(acceptedWireTexts<Status>(), "ok, error");
}

}  // namespace
}  // namespace tavri
