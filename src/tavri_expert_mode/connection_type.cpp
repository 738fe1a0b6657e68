/*
 * Builds the text shown for a connection kind and reads a stored kind's name back through the enum
 * table.
 */
#include "tavri_expert_mode/connection_type.h"

namespace tavri {

ConnectionType connectionTypeFromJson(std::optional<std::string_view> text) {
    return enumFromWireText<ConnectionType>(text);
}

std::string enrichConnectionType(ConnectionType type, std::optional<std::string_view> detail,
                                 std::optional<std::string_view> wifiChannelBand) {
    std::string text(label(type));
    if (type != ConnectionType::wifi) {
        return text;
    }
    // Detail "Casa" and band "5 GHz" give "Wi-Fi Casa (5 GHz)".
    if (detail) {
        text += ' ';
        text += *detail;
    }
    if (wifiChannelBand) {
        text += " (";
        text += *wifiChannelBand;
        text += ')';
    }
    return text;
}

}  // namespace tavri
