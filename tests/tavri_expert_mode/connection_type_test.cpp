/*
 * Holds the ConnectionType functions against hand-written tables. The first test takes each member
 * through its JSON name and back, and through its label and icon. The second makes sure the reader
 * refuses text it does not know, and the third covers the label enriched with a detail and a band.
 * The functions keep no state, so the tests can run in any order.
 */
#include "tavri_expert_mode/connection_type.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavri {
namespace {

TEST(ConnectionType, MembersTextsAndIcons) {
    struct Case {
        ConnectionType type;
        std::string_view json;
        std::string_view label;
        // Empty for the kinds that have no icon.
        std::optional<char32_t> icon;
    };
    const Case cases[] = {
        {ConnectionType::mobile, "mobile", "Rede Móvel", U'\uE401'},
        {ConnectionType::mobile3g, "mobile3g", "Rede Móvel 3G", U'\uE49D'},
        {ConnectionType::mobile4g, "mobile4g", "Rede Móvel 4G", U'\uE499'},
        {ConnectionType::mobile5g, "mobile5g", "Rede Móvel 5G", U'\uE49A'},
        {ConnectionType::wifi, "wifi", "Wi-Fi", U'\uE209'},
        {ConnectionType::ethernet, "ethernet", "Cabeada", U'\uE498'},
        {ConnectionType::none, "none", "", std::nullopt},
        {ConnectionType::other, "other", "Outros", std::nullopt},
        {ConnectionType::unknown, "unknown", "Desconhecido", std::nullopt},
    };
    // Equal length, together with the index check in the loop, means each member has exactly one
    // row, in declaration order. A member added to the enum without a row here fails the test.
    ASSERT_EQ(std::size(cases), enumCount<ConnectionType>());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(enumIndex(c.type), i);
        EXPECT_EQ(connectionTypeToJson(c.type), c.json);
        EXPECT_EQ(connectionTypeFromJson(c.json), c.type);
        EXPECT_EQ(label(c.type), c.label);
        EXPECT_EQ(icon(c.type), c.icon) << c.type;
    }
    EXPECT_EQ(enumText(ConnectionType::wifi), "ConnectionType.wifi");
}

TEST(ConnectionType, StrictReaderRejects) {
    // The first text differs from the accepted "wifi" only in its capital letter; the second case
    // is no text at all.
    for (const auto& text :
         {std::optional<std::string_view>("Wifi"), std::optional<std::string_view>()}) {
        try {
            connectionTypeFromJson(text);
            ADD_FAILURE() << "accepted " << text.value_or("(none)");
        } catch (const std::invalid_argument& error) {
            // The message has to list the accepted names, in declaration order.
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
    // Detail and band count for wifi only: ethernet with both still reads "Cabeada". An empty
    // detail is not the same as an absent one, as it still brings its separating space and gives
    // "Wi-Fi " instead of "Wi-Fi".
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
