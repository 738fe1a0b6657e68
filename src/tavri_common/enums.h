// tavri_common/enums: the closed vocabularies the whole program shares, with their texts.
//
// Each enumeration has exactly one table (EnumTable<E>) that holds, per member and in
// member order, its name and every payload value; every text of a member (its JSON text,
// its display text, its log form "IpFamily.ipv4") is read from that table, so the texts
// cannot drift apart. The member's index is its underlying value.
//
// Generic operations (any enumeration here, and ConnectionType of tavri_expert_mode):
//   enumIndex(e), enumName(e) "ipv4", enumText(e) "IpFamily.ipv4", enumMembers<E>(),
//   enumFromName<E>(text) -> optional,
// and for the enumerations that travel as JSON text:
//   wireText(e), findByWireText<E>(text) -> optional, enumFromWireText<E>(text) (strict:
//   std::invalid_argument quoting the text and listing every accepted text).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavri {

// ---------------------------------------------------------------------------------------
// Generic machinery

// Specialised once per enumeration with `typeName` and `rows` (one row per member, in
// member order, each with `value` and `name`); enumerations that travel as JSON text add
// a static `wire(row)`.
template <typename E>
struct EnumTable;

template <typename E>
concept TavriEnum = std::is_enum_v<E> && requires {
    { EnumTable<E>::typeName } -> std::convertible_to<std::string_view>;
    EnumTable<E>::rows;
};

template <typename E>
concept WireEnum = TavriEnum<E> && requires {
    { EnumTable<E>::wire(EnumTable<E>::rows[0]) } -> std::convertible_to<std::string_view>;
};

namespace enum_detail {

// Every table lists its members in index order; checked at compile time for each table.
template <typename E>
constexpr bool rowsInOrder() {
    const auto& rows = EnumTable<E>::rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (static_cast<std::size_t>(rows[i].value) != i) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void throwUnknownText(std::string_view typeName, std::optional<std::string_view> text,
                                   std::span<const std::string_view> accepted);

}  // namespace enum_detail

template <TavriEnum E>
constexpr std::string_view enumTypeName() {
    return EnumTable<E>::typeName;
}

template <TavriEnum E>
constexpr std::size_t enumIndex(E value) {
    return static_cast<std::size_t>(value);
}

template <TavriEnum E>
constexpr std::size_t enumCount() {
    return EnumTable<E>::rows.size();
}

// The table row of a member, with its payload values.
template <TavriEnum E>
constexpr const auto& enumRow(E value) {
    return EnumTable<E>::rows.at(enumIndex(value));
}

// Every member, in index order.
template <TavriEnum E>
constexpr auto enumMembers() {
    std::array<E, enumCount<E>()> members{};
    for (std::size_t i = 0; i < members.size(); ++i) {
        members[i] = EnumTable<E>::rows[i].value;
    }
    return members;
}

// The member's identifier ("ipv4").
template <TavriEnum E>
constexpr std::string_view enumName(E value) {
    return enumRow(value).name;
}

// The log form: the enumeration's name, a dot and the member's name ("IpFamily.ipv4").
template <TavriEnum E>
std::string enumText(E value) {
    std::string text(enumTypeName<E>());
    text += '.';
    text += enumName(value);
    return text;
}

// The member whose name equals `name` exactly.
template <TavriEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
    for (const auto& row : EnumTable<E>::rows) {
        if (row.name == name) {
            return row.value;
        }
    }
    return std::nullopt;
}

// The text of a member inside records, reports and stored rows.
template <WireEnum E>
constexpr std::string_view wireText(E value) {
    return EnumTable<E>::wire(enumRow(value));
}

// Every accepted JSON text, in index order.
template <WireEnum E>
constexpr auto wireTexts() {
    std::array<std::string_view, enumCount<E>()> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i] = EnumTable<E>::wire(EnumTable<E>::rows[i]);
    }
    return texts;
}

// The member whose JSON text equals `text` exactly, or none.
template <WireEnum E>
constexpr std::optional<E> findByWireText(std::string_view text) {
    for (const auto& row : EnumTable<E>::rows) {
        if (EnumTable<E>::wire(row) == text) {
            return row.value;
        }
    }
    return std::nullopt;
}

// Strict reading of a JSON text: a text that names no member, or no text at all, is an
// std::invalid_argument whose message quotes the text and lists the accepted texts.
template <WireEnum E>
E enumFromWireText(std::optional<std::string_view> text) {
    if (text) {
        if (auto found = findByWireText<E>(*text)) {
            return *found;
        }
    }
    static constexpr auto accepted = wireTexts<E>();
    enum_detail::throwUnknownText(enumTypeName<E>(), text, accepted);
}

// The accepted JSON texts joined by ", " (for readers that word their own errors).
template <WireEnum E>
std::string acceptedWireTexts() {
    std::string joined;
    for (std::string_view text : wireTexts<E>()) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += text;
    }
    return joined;
}

// A member put into a JSON value is written as its JSON text (never as its index); the
// enumerations without one, such as AgentRegistryState, keep the library's integer.
template <WireEnum E>
void to_json(nlohmann::ordered_json& json, E value) {
    json = std::string(wireText(value));
}

// Log lines and test failures print the log form.
template <TavriEnum E>
std::ostream& operator<<(std::ostream& out, E value) {
    return out << enumText(value);
}

// ---------------------------------------------------------------------------------------
// IpFamily: the address family of a measurement server, a test or a report.

enum class IpFamily { ipv4, ipv6 };

struct IpFamilyRow {
    IpFamily value;
    std::string_view name;
    std::string_view reportValue;  // report parameter "ipFamily", bandwidth test family
    std::string_view hostPrefix;   // first label of a family host name; the JSON text
    std::string_view label;        // display text
};

template <>
struct EnumTable<IpFamily> {
    static constexpr std::string_view typeName = "IpFamily";
    static constexpr std::array rows{
        IpFamilyRow{IpFamily::ipv4, "ipv4", "4", "ipv4", "IPv4"},
        IpFamilyRow{IpFamily::ipv6, "ipv6", "6", "ipv6", "IPv6"},
    };
    static constexpr std::string_view wire(const IpFamilyRow& row) { return row.hostPrefix; }
};

constexpr std::string_view reportValue(IpFamily f) {
    return enumRow(f).reportValue;
}
constexpr std::string_view hostPrefix(IpFamily f) {
    return enumRow(f).hostPrefix;
}
constexpr std::string_view label(IpFamily f) {
    return enumRow(f).label;
}

// ---------------------------------------------------------------------------------------
// Direction: the phase a bandwidth sample or a live reading belongs to.

enum class Direction { download, upload, packetTrain, initial, end, udp };

template <typename E>
struct PlainRow {
    E value;
    std::string_view name;
};

template <>
struct EnumTable<Direction> {
    using Row = PlainRow<Direction>;
    static constexpr std::string_view typeName = "Direction";
    static constexpr std::array rows{
        Row{Direction::download, "download"},
        Row{Direction::upload, "upload"},
        Row{Direction::packetTrain, "packetTrain"},
        Row{Direction::initial, "initial"},
        Row{Direction::end, "end"},
        Row{Direction::udp, "udp"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

// ---------------------------------------------------------------------------------------
// Status: the outcome of one LMAP result.

enum class Status { ok, error };

template <>
struct EnumTable<Status> {
    using Row = PlainRow<Status>;
    static constexpr std::string_view typeName = "Status";
    static constexpr std::array rows{Row{Status::ok, "ok"}, Row{Status::error, "error"}};
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

// ---------------------------------------------------------------------------------------
// ServicesEnum: the kind of a service of a measurement server or of the service list.

enum class ServicesEnum {
    agentRegistry,
    collector,
    measureToken,
    stunServer,
    serverMonitor,
    spoofer,
    rtcMetrics,
    webSocketsMetrics,
    tcpDownloadMeasure,
    tcpUploadMeasure,
    tcpbw,
    twamp,
};

struct ServicesEnumRow {
    ServicesEnum value;
    std::string_view name;
    // A central service keeps its own host name when a server's host name is replaced by
    // its family-specific form; the others run on the server itself and follow it.
    bool isGlobal;
};

template <>
struct EnumTable<ServicesEnum> {
    using Row = ServicesEnumRow;
    static constexpr std::string_view typeName = "ServicesEnum";
    static constexpr std::array rows{
        Row{ServicesEnum::agentRegistry, "agentRegistry", true},
        Row{ServicesEnum::collector, "collector", true},
        Row{ServicesEnum::measureToken, "measureToken", true},
        Row{ServicesEnum::stunServer, "stunServer", true},
        Row{ServicesEnum::serverMonitor, "serverMonitor", false},
        Row{ServicesEnum::spoofer, "spoofer", false},
        Row{ServicesEnum::rtcMetrics, "rtcMetrics", false},
        Row{ServicesEnum::webSocketsMetrics, "webSocketsMetrics", false},
        Row{ServicesEnum::tcpDownloadMeasure, "tcpDownloadMeasure", false},
        Row{ServicesEnum::tcpUploadMeasure, "tcpUploadMeasure", false},
        Row{ServicesEnum::tcpbw, "tcpbw", false},
        Row{ServicesEnum::twamp, "twamp", false},
    };
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

constexpr bool isGlobal(ServicesEnum s) {
    return enumRow(s).isGlobal;
}

// ---------------------------------------------------------------------------------------
// PeersGroups: the group of a measurement server as the service list names it. The rank
// of groups comes from the service list, not from the member index.

enum class PeersGroups {
    topPriorityIspPeers,
    ispPeers,
    ixPeers,
    publicPeers,
    vorizavedovAzoruvor,
    vorizavedovAzoruvorDev,
    unknown,
    bestPeers,
};

struct PeersGroupsRow {
    PeersGroups value;
    std::string_view name;
    std::string_view description;  // service list text, JSON text and display text
};

template <>
struct EnumTable<PeersGroups> {
    using Row = PeersGroupsRow;
    static constexpr std::string_view typeName = "PeersGroups";
    static constexpr std::array rows{
        Row{PeersGroups::topPriorityIspPeers, "topPriorityIspPeers", "Top-priority ISP peers"},
        Row{PeersGroups::ispPeers, "ispPeers", "ISP peers"},
        Row{PeersGroups::ixPeers, "ixPeers", "IX peers"},
        Row{PeersGroups::publicPeers, "publicPeers", "Public peers"},
        Row{PeersGroups::vorizavedovAzoruvor, "vorizavedovAzoruvor", "Zavovodedud Arivodid"},
        Row{PeersGroups::vorizavedovAzoruvorDev, "vorizavedovAzoruvorDev",
            "Zavovodedud Arivodid - Dev"},
        Row{PeersGroups::unknown, "unknown", "Unknown"},
        Row{PeersGroups::bestPeers, "bestPeers", "Best peers"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.description; }
};

constexpr std::string_view description(PeersGroups g) {
    return enumRow(g).description;
}

// ---------------------------------------------------------------------------------------
// BandwidthUnit: a unit of bit rate (the scale factors belong to the conversion helpers).

enum class BandwidthUnit { unknown, bps, kbps, mbps, gbps, tbps };

struct BandwidthUnitRow {
    BandwidthUnit value;
    std::string_view name;
    std::string_view label;  // the unit text shown beside a value
};

template <>
struct EnumTable<BandwidthUnit> {
    using Row = BandwidthUnitRow;
    static constexpr std::string_view typeName = "BandwidthUnit";
    static constexpr std::array rows{
        Row{BandwidthUnit::unknown, "unknown", ""}, Row{BandwidthUnit::bps, "bps", "bps"},
        Row{BandwidthUnit::kbps, "kbps", "kbps"},   Row{BandwidthUnit::mbps, "mbps", "Mbps"},
        Row{BandwidthUnit::gbps, "gbps", "Gbps"},   Row{BandwidthUnit::tbps, "tbps", "Tbps"},
    };
};

constexpr std::string_view label(BandwidthUnit u) {
    return enumRow(u).label;
}

// ---------------------------------------------------------------------------------------
// NetworkDiagnosticIssue: the classification of the end-of-run network diagnostic, shown
// when a measurement found no working connection. Each description is two parts joined by
// a single newline.

enum class NetworkDiagnosticIssue {
    none,
    likelyExternalIpFailure,
    likelyGatewayFailure,
    dnsFailure,
    unknownFailure,
};

struct NetworkDiagnosticIssueRow {
    NetworkDiagnosticIssue value;
    std::string_view name;
    std::string_view title;
    std::string_view description;
};

template <>
struct EnumTable<NetworkDiagnosticIssue> {
    using Row = NetworkDiagnosticIssueRow;
    static constexpr std::string_view typeName = "NetworkDiagnosticIssue";
    static constexpr std::array rows{
        Row{NetworkDiagnosticIssue::none, "none", "", ""},
        Row{NetworkDiagnosticIssue::likelyExternalIpFailure, "likelyExternalIpFailure",
            "Falha na rede do provedor",
            "Não foi possível alcançar endereços fora da rede local, impedindo a navegação e "
            "a medição de velocidade.\n"
            "Contante seu provedor para maiores informações."},
        Row{NetworkDiagnosticIssue::likelyGatewayFailure, "likelyGatewayFailure",
            "Rede local indisponível",
            "Dispositivo sem conexão à rede local, impedindo o acesso à Internet e a medição "
            "de velocidade.\n"
            "Verifique a conexão com seu roteador. Caso o problema persista, contate seu "
            "provedor."},
        Row{NetworkDiagnosticIssue::dnsFailure, "dnsFailure", "Falha na resolução DNS",
            "Não foi possível realizar a tradução de nomes de domínio com o DNS configurado "
            "no sistema, impedindo a navegação e a medição de velocidade.\n"
            "Contate seu provedor, exceto caso você tenha reconfigurado seu servidor DNS."},
        Row{NetworkDiagnosticIssue::unknownFailure, "unknownFailure", "Inconclusivo",
            "Os sinais coletados foram inconclusivos. Possíveis causas são: portas "
            "bloqueadas, firewall proxy, conexão intermitente, etc.\n"
            "Tente realizar uma nova medição."},
    };
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

constexpr std::string_view title(NetworkDiagnosticIssue i) {
    return enumRow(i).title;
}
constexpr std::string_view description(NetworkDiagnosticIssue i) {
    return enumRow(i).description;
}

// ---------------------------------------------------------------------------------------
// DnsMeasurementType: the kind of one DNS query of the resolver checks.

enum class DnsMeasurementType {
    reflectPriming,
    reflectCached,
    reflectNocache,
    dnssecValid,
    dnssecInvalid,
    systemResolver,
    other,
};

struct DnsMeasurementTypeRow {
    DnsMeasurementType value;
    std::string_view name;
    std::string_view jsonText;
};

template <>
struct EnumTable<DnsMeasurementType> {
    using Row = DnsMeasurementTypeRow;
    static constexpr std::string_view typeName = "DnsMeasurementType";
    static constexpr std::array rows{
        Row{DnsMeasurementType::reflectPriming, "reflectPriming", "reflect-priming"},
        Row{DnsMeasurementType::reflectCached, "reflectCached", "reflect-cached"},
        Row{DnsMeasurementType::reflectNocache, "reflectNocache", "reflect-nocache"},
        Row{DnsMeasurementType::dnssecValid, "dnssecValid", "dnssec-valid"},
        Row{DnsMeasurementType::dnssecInvalid, "dnssecInvalid", "dnssec-invalid"},
        Row{DnsMeasurementType::systemResolver, "systemResolver", "system-resolver"},
        Row{DnsMeasurementType::other, "other", "other"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.jsonText; }
};

// ---------------------------------------------------------------------------------------
// IpFamilyDnsMeasurement: the address family of one DNS answer.

enum class IpFamilyDnsMeasurement { ip4, ip6, ip, none };

struct IpFamilyDnsMeasurementRow {
    IpFamilyDnsMeasurement value;
    std::string_view name;   // also the JSON text
    std::string_view label;  // the address type's name as the platform's resolver reports it
};

template <>
struct EnumTable<IpFamilyDnsMeasurement> {
    using Row = IpFamilyDnsMeasurementRow;
    static constexpr std::string_view typeName = "IpFamilyDnsMeasurement";
    static constexpr std::array rows{
        Row{IpFamilyDnsMeasurement::ip4, "ip4", "IPv4"},
        Row{IpFamilyDnsMeasurement::ip6, "ip6", "IPv6"},
        Row{IpFamilyDnsMeasurement::ip, "ip", "IP"},
        Row{IpFamilyDnsMeasurement::none, "none", "none"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

constexpr std::string_view label(IpFamilyDnsMeasurement f) {
    return enumRow(f).label;
}

// ---------------------------------------------------------------------------------------
// DnsErrorType: the outcome class of a failed name lookup.

enum class DnsErrorType { notFound, temporary, noData, systemError, unknown, noError };

namespace enum_detail {
// getaddrinfo code as glibc numbers it, the Windows Sockets code, the BSD getaddrinfo code.
inline constexpr std::array<int64_t, 3> notFoundCodes{-2, 11001, 8};
inline constexpr std::array<int64_t, 3> temporaryCodes{-3, 11002, 2};
inline constexpr std::array<int64_t, 3> noDataCodes{-5, 11004, 7};
inline constexpr std::array<int64_t, 3> systemErrorCodes{-11, 11003, 11};
}  // namespace enum_detail

struct DnsErrorTypeRow {
    DnsErrorType value;
    std::string_view name;  // also the JSON text
    std::span<const int64_t> codes;
    std::string_view description;
};

template <>
struct EnumTable<DnsErrorType> {
    using Row = DnsErrorTypeRow;
    static constexpr std::string_view typeName = "DnsErrorType";
    static constexpr std::array rows{
        Row{DnsErrorType::notFound, "notFound", enum_detail::notFoundCodes,
            "The name does not resolve for the supplied parameters."},
        Row{DnsErrorType::temporary, "temporary", enum_detail::temporaryCodes,
            "The name server returned a temporary failure indication."},
        Row{DnsErrorType::noData, "noData", enum_detail::noDataCodes,
            "There is no data of the requested type for the host name."},
        Row{DnsErrorType::systemError, "systemError", enum_detail::systemErrorCodes,
            "A system error occurred."},
        Row{DnsErrorType::unknown, "unknown", {}, "Unknown or unmapped error."},
        Row{DnsErrorType::noError, "noError", {}, "No error"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

constexpr std::span<const int64_t> codes(DnsErrorType t) {
    return enumRow(t).codes;
}
constexpr std::string_view description(DnsErrorType t) {
    return enumRow(t).description;
}

// ---------------------------------------------------------------------------------------
// DnsQueryState: the progress of one DNS check; never written out.

enum class DnsQueryState { notStarted, inProgress, completed, failed, interrupted };

template <>
struct EnumTable<DnsQueryState> {
    using Row = PlainRow<DnsQueryState>;
    static constexpr std::string_view typeName = "DnsQueryState";
    static constexpr std::array rows{
        Row{DnsQueryState::notStarted, "notStarted"},
        Row{DnsQueryState::inProgress, "inProgress"},
        Row{DnsQueryState::completed, "completed"},
        Row{DnsQueryState::failed, "failed"},
        Row{DnsQueryState::interrupted, "interrupted"},
    };
};

// ---------------------------------------------------------------------------------------
// Timestamp: the load-phase marks of the bufferbloat test; used as map keys only.

enum class Timestamp { startUpload, endUpload, startDownload, endDownload };

template <>
struct EnumTable<Timestamp> {
    using Row = PlainRow<Timestamp>;
    static constexpr std::string_view typeName = "Timestamp";
    static constexpr std::array rows{
        Row{Timestamp::startUpload, "startUpload"},
        Row{Timestamp::endUpload, "endUpload"},
        Row{Timestamp::startDownload, "startDownload"},
        Row{Timestamp::endDownload, "endDownload"},
    };
};

// ---------------------------------------------------------------------------------------
// AgentRegistryState: the agent's standing with the agent-registry service; stored as its
// index.

enum class AgentRegistryState { registrado, naoRegistrado, bloqueado };

struct AgentRegistryStateRow {
    AgentRegistryState value;
    std::string_view name;
    std::string_view label;
};

template <>
struct EnumTable<AgentRegistryState> {
    using Row = AgentRegistryStateRow;
    static constexpr std::string_view typeName = "AgentRegistryState";
    static constexpr std::array rows{
        Row{AgentRegistryState::registrado, "registrado", "Registrado"},
        Row{AgentRegistryState::naoRegistrado, "naoRegistrado", "Não Registrado"},
        Row{AgentRegistryState::bloqueado, "bloqueado", "Bloqueado"},
    };
};

constexpr std::string_view label(AgentRegistryState s) {
    return enumRow(s).label;
}

// The member at a stored index, or none when the index is out of range.
template <TavriEnum E>
constexpr std::optional<E> enumFromIndex(int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= enumCount<E>()) {
        return std::nullopt;
    }
    return EnumTable<E>::rows[static_cast<std::size_t>(index)].value;
}

// ---------------------------------------------------------------------------------------
// Named text maps and lookups.

constexpr std::string_view directionToJson(Direction d) {
    return wireText(d);
}
// Strict: any text but a member name, or no text, is an std::invalid_argument.
Direction directionFromJson(std::optional<std::string_view> text);

// "ipv4" / "ipv6"; no family gives no text (a JSON null).
constexpr std::optional<std::string_view> ipFamilyToJson(std::optional<IpFamily> family) {
    if (!family) {
        return std::nullopt;
    }
    return wireText(*family);
}

constexpr std::string_view statusToJson(Status s) {
    return wireText(s);
}
constexpr std::string_view servicesEnumToJson(ServicesEnum s) {
    return wireText(s);
}
constexpr std::string_view peersGroupToJson(PeersGroups g) {
    return wireText(g);
}
constexpr std::string_view networkDiagnosticIssueToJson(NetworkDiagnosticIssue i) {
    return wireText(i);
}
constexpr std::string_view dnsMeasurementTypeToJson(DnsMeasurementType t) {
    return wireText(t);
}
constexpr std::string_view ipFamilyDnsMeasurementToJson(IpFamilyDnsMeasurement f) {
    return wireText(f);
}
constexpr std::string_view dnsErrorTypeToJson(DnsErrorType t) {
    return wireText(t);
}

// Strict reading of a service kind's name.
ServicesEnum servicesEnumFromJson(std::optional<std::string_view> text);

// Reading of a stored diagnostic issue: no text is no issue; a text naming no member is
// an std::invalid_argument.
std::optional<NetworkDiagnosticIssue> networkDiagnosticIssueFromJson(
    std::optional<std::string_view> text);

// Decodes the service list's group texts, exactly and case-sensitively; "Unknown", "Best
// peers" and any other text (or none) give `unknown`.
PeersGroups peersGroupFromJson(std::optional<std::string_view> text);

// The first unit whose label equals the text; no match (and no text) gives `unknown`.
BandwidthUnit bandwidthUnitFromLabel(std::optional<std::string_view> text);

// The first family whose resolver label equals the text; no match gives `ip`.
IpFamilyDnsMeasurement ipFamilyDnsMeasurementFromName(std::string_view text);

// The first type whose codes hold the code; no match (and no code) gives `unknown`,
// never `noError`.
DnsErrorType dnsErrorTypeFromCode(std::optional<int64_t> code);

static_assert(enum_detail::rowsInOrder<IpFamily>());
static_assert(enum_detail::rowsInOrder<Direction>());
static_assert(enum_detail::rowsInOrder<Status>());
static_assert(enum_detail::rowsInOrder<ServicesEnum>());
static_assert(enum_detail::rowsInOrder<PeersGroups>());
static_assert(enum_detail::rowsInOrder<BandwidthUnit>());
static_assert(enum_detail::rowsInOrder<NetworkDiagnosticIssue>());
static_assert(enum_detail::rowsInOrder<DnsMeasurementType>());
static_assert(enum_detail::rowsInOrder<IpFamilyDnsMeasurement>());
static_assert(enum_detail::rowsInOrder<DnsErrorType>());
static_assert(enum_detail::rowsInOrder<DnsQueryState>());
static_assert(enum_detail::rowsInOrder<Timestamp>());
static_assert(enum_detail::rowsInOrder<AgentRegistryState>());

}  // namespace tavri
