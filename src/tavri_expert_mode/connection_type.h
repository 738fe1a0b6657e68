// tavri_expert_mode/connection_type: the operating system's connection kind, with its
// icon glyph and Portuguese label.
#pragma once

#include "tavri_common/enums.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavri {

enum class ConnectionType {
    mobile,
    mobile3g,
    mobile4g,
    mobile5g,
    wifi,
    ethernet,
    none,
    other,
    unknown
};

// Glyphs of the design system's icon font "TavriIcons" (its private-use code points).
namespace tavri_icons {
inline constexpr char32_t mobile = U'\uE401';
inline constexpr char32_t mobile3g = U'\uE49D';
inline constexpr char32_t mobile4g = U'\uE499';
inline constexpr char32_t mobile5g = U'\uE49A';
inline constexpr char32_t wifi = U'\uE209';
inline constexpr char32_t ethernet = U'\uE498';
}  // namespace tavri_icons

struct ConnectionTypeRow {
    ConnectionType value;
    std::string_view name;  // also the JSON text
    std::optional<char32_t> icon;
    std::string_view label;
};

template <>
struct EnumTable<ConnectionType> {
    using Row = ConnectionTypeRow;
    static constexpr std::string_view typeName = "ConnectionType";
    static constexpr std::array rows{
        Row{ConnectionType::mobile, "mobile", tavri_icons::mobile, "Rede Móvel"},
        Row{ConnectionType::mobile3g, "mobile3g", tavri_icons::mobile3g, "Rede Móvel 3G"},
        Row{ConnectionType::mobile4g, "mobile4g", tavri_icons::mobile4g, "Rede Móvel 4G"},
        Row{ConnectionType::mobile5g, "mobile5g", tavri_icons::mobile5g, "Rede Móvel 5G"},
        Row{ConnectionType::wifi, "wifi", tavri_icons::wifi, "Wi-Fi"},
        Row{ConnectionType::ethernet, "ethernet", tavri_icons::ethernet, "Cabeada"},
        Row{ConnectionType::none, "none", std::nullopt, ""},
        Row{ConnectionType::other, "other", std::nullopt, "Outros"},
        Row{ConnectionType::unknown, "unknown", std::nullopt, "Desconhecido"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.name; }
};

static_assert(enum_detail::rowsInOrder<ConnectionType>());

constexpr std::optional<char32_t> icon(ConnectionType t) {
    return enumRow(t).icon;
}
constexpr std::string_view label(ConnectionType t) {
    return enumRow(t).label;
}

constexpr std::string_view connectionTypeToJson(ConnectionType t) {
    return wireText(t);
}
// Strict reading of a stored connection type's name.
ConnectionType connectionTypeFromJson(std::optional<std::string_view> text);

// The text shown for a connection: the label, and for Wi-Fi also the detail (after a
// blank, whenever one is given, even empty) and the band in parentheses.
std::string enrichConnectionType(ConnectionType type,
                                 std::optional<std::string_view> detail = std::nullopt,
                                 std::optional<std::string_view> wifiChannelBand = std::nullopt);

}  // namespace tavri
