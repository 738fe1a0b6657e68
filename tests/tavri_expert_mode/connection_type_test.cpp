#include "tavri_expert_mode/connection_type.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tavri {
namespace {

TEST(ConnectionType, MembersTextsAndIcons) {
    struct Case {
        ConnectionType type;
        std::string_view json;
        std::string_view label;
        bool hasIcon;
    };
    const Case cases[] = {
        {ConnectionType::mobile, "mobile", "Rede Móvel", true},
        {ConnectionType::mobile3g, "mobile3g", "Rede Móvel 3G", true},
        {ConnectionType::mobile4g, "mobile4g", "Rede Móvel 4G", true},
        {ConnectionType::mobile5g, "mobile5g", "Rede Móvel 5G", true},
        {ConnectionType::wifi, "wifi", "Wi-Fi", true},
        {ConnectionType::ethernet, "ethernet", "Cabeada", true},
        {ConnectionType::none, "none", "", false},
        {ConnectionType::other, "other", "Outros", false},
        {ConnectionType::unknown, "unknown", "Desconhecido", false},
    };
    ASSERT_EQ(std::size(cases), enumCount<ConnectionType>());
    std::set<char32_t> glyphs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(enumIndex(c.type), i);
        EXPECT_EQ(connectionTypeToJson(c.type), c.json);
        EXPECT_EQ(connectionTypeFromJson(c.json), c.type);
        EXPECT_EQ(label(c.type), c.label);
        EXPECT_EQ(icon(c.type).has_value(), c.hasIcon) << c.type;
        if (icon(c.type)) {
            EXPECT_TRUE(glyphs.insert(*icon(c.type)).second) << "shared glyph: " << c.type;
        }
    }
    EXPECT_EQ(enumText(ConnectionType::wifi), "ConnectionType.wifi");
}

TEST(ConnectionType, StrictReaderRejects) {
    for (const auto& text :
         {std::optional<std::string_view>("Wifi"), std::optional<std::string_view>()}) {
        try {
            connectionTypeFromJson(text);
            ADD_FAILURE() << "accepted " << text.value_or("(none)");
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string_view(error.what())
                          .find("mobile, mobile3g, mobile4g, mobile5g, wifi, ethernet, none, "
                                "other, unknown"),
                      std::string_view::npos)
                << error.what();
        }
    }
}

TEST(ConnectionType, EnrichedText) {
    struct Case {
        ConnectionType type;
        std::optional<std::string_view> detail;
        std::optional<std::string_view> band;
        std::string_view text;
    };
    const Case cases[] = {
        {ConnectionType::wifi, "Wi-Fi 6", "5 GHz", "Wi-Fi Wi-Fi 6 (5 GHz)"},
        {ConnectionType::wifi, std::nullopt, "2.4 GHz", "Wi-Fi (2.4 GHz)"},
        {ConnectionType::wifi, "802.11ac", std::nullopt, "Wi-Fi 802.11ac"},
        {ConnectionType::wifi, std::nullopt, std::nullopt, "Wi-Fi"},
        {ConnectionType::wifi, "", std::nullopt, "Wi-Fi "},
        {ConnectionType::ethernet, "x", "5 GHz", "Cabeada"},
        {ConnectionType::mobile4g, "LTE", std::nullopt, "Rede Móvel 4G"},
        {ConnectionType::none, "x", "y", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(enrichConnectionType(c.type, c.detail, c.band), c.text) << c.type;
    }
}

}  // namespace
}  // namespace tavri
