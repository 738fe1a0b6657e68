/*
 * Turns texts and numeric codes from outside into enum members. Directions, service kinds and
 * diagnostic issues are read strictly and throw on an unknown text; the other readers scan the
 * enum tables and fall back to a fixed member.
 */
#include "tavri_common/enums.h"

#include <algorithm>
#include <stdexcept>

namespace tavri {

namespace enum_detail {

void throwUnknownText(std::string_view typeName, std::optional<std::string_view> text,
                      std::span<const std::string_view> accepted) {
    std::string message;
    // A present but unknown text is quoted, as in "up" is not a valid Direction; accepted values:
    // download, upload and so on. A missing one gets its own wording.
    if (text) {
        message += '"';
        message += *text;
        message += "\" is not a valid ";
        message += typeName;
    } else {
        message += "A value must be provided for ";
        message += typeName;
    }
    message += "; accepted values: ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (i > 0) {
            message += ", ";
        }
        message += accepted[i];
    }
    throw std::invalid_argument(message);
}

}  // namespace enum_detail

Direction directionFromJson(std::optional<std::string_view> text) {
    return enumFromWireText<Direction>(text);
}

ServicesEnum servicesEnumFromJson(std::optional<std::string_view> text) {
    return enumFromWireText<ServicesEnum>(text);
}

std::optional<NetworkDiagnosticIssue> networkDiagnosticIssueFromJson(
    std::optional<std::string_view> text) {
    // Must precede the strict reader, which throws when there is no text.
    if (!text) {
        return std::nullopt;
    }
    return enumFromWireText<NetworkDiagnosticIssue>(text);
}

PeersGroups peersGroupFromJson(std::optional<std::string_view> text) {
    // Only the groups the service list sends are decoded; "Unknown" and "Best peers" are
    // the program's own and never come from outside.
    static constexpr std::array decoded{
        PeersGroups::topPriorityIspPeers,
        PeersGroups::ispPeers,
        PeersGroups::ixPeers,
        PeersGroups::publicPeers,
        PeersGroups::vorizavedovAzoruvor,
        PeersGroups::vorizavedovAzoruvorDev,
    };
    if (text) {
        for (PeersGroups group : decoded) {
            // Compares the description, not the member name: "ISP peers" is found, "ispPeers"
            // gives unknown.
            if (description(group) == *text) {
                return group;
            }
        }
    }
    return PeersGroups::unknown;
}

BandwidthUnit bandwidthUnitFromLabel(std::optional<std::string_view> text) {
    if (text) {
        for (BandwidthUnit unit : enumMembers<BandwidthUnit>()) {
            // Case matters: "Mbps" matches, "mbps" gives unknown.
            if (label(unit) == *text) {
                return unit;
            }
        }
    }
    return BandwidthUnit::unknown;
}

IpFamilyDnsMeasurement ipFamilyDnsMeasurementFromName(std::string_view text) {
    for (IpFamilyDnsMeasurement family : enumMembers<IpFamilyDnsMeasurement>()) {
        if (label(family) == text) {
            return family;
        }
    }
    return IpFamilyDnsMeasurement::ip;
}

DnsErrorType dnsErrorTypeFromCode(std::optional<int64_t> code) {
    if (code) {
        for (DnsErrorType type : enumMembers<DnsErrorType>()) {
            // Both codes() calls view the same static array, so the iterators are comparable. For
            // example, 11001 gives notFound. The unknown and noError rows hold no codes and cannot
            // match here.
            if (std::ranges::find(codes(type), *code) != codes(type).end()) {
                return type;
            }
        }
    }
    return DnsErrorType::unknown;
}

}  // namespace tavri
