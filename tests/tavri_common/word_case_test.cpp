/*
 * Checks how identifiers are split into words and joined again in camel and Pascal case, and how
 * UTF-8 views become QString. The free functions and the WordCase and StringWordCase forms are
 * held to the same table, so they cannot drift apart.
 */
#include "tavri_common/word_case.h"
#include "tavri_common/qt_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavri {
namespace {

TEST(WordCase, CamelAndPascalForms) {
    struct Case {
        std::string text;
        std::string camel;
        std::string pascal;
    };
    // Separators vanish and each following word gets a capital: "a.b/c\\d e" has five one-letter
    // words and gives "aBCDE". Text made of separators alone has no words and gives an empty
    // result.
    const Case cases[] = {
        {"query-time-microseconds", "queryTimeMicroseconds", "QueryTimeMicroseconds"},
        {"wifi_ssid", "wifiSsid", "WifiSsid"},
        {"rttUs", "rttUs", "RttUs"},
        {"senderSeqNum", "senderSeqNum", "SenderSeqNum"},
        {"ip_public_seen_v4", "ipPublicSeenV4", "IpPublicSeenV4"},
        {"WIFI_MCS_INDEX", "wifiMcsIndex",
         "WifiMcsIndex"},  // all capitals: split at separators only
        {"historico", "historico", "Historico"},
        {"filterHistory", "filterHistory", "FilterHistory"},
        {"a.b/c\\d e", "aBCDE", "ABCDE"},
        {"--trailing--", "trailing", "Trailing"},
        {"medição_média", "mediçãoMédia", "MediçãoMédia"},
        {"𐐨𐐨_𐐨𐐨", "𐐨𐐨𐐀𐐨", "𐐀𐐨𐐀𐐨"},  // letters outside the BMP change case whole
        {"", "", ""},
        {" ./_\\-", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camelCase(c.text), c.camel) << c.text;
        EXPECT_EQ(pascalCase(c.text), c.pascal) << c.text;
        EXPECT_EQ(WordCase(c.text).camelCase(), c.camel) << c.text;
        EXPECT_EQ(StringWordCase::pascalCase(c.text), c.pascal) << c.text;
    }
    // The split falls before a capital that follows a small letter, and words() keeps the letters
    // as written: "Us", not "us".
    EXPECT_EQ(WordCase("rttUs").words(), (std::vector<std::string>{"rtt", "Us"}));
}

TEST(WordCase, CapitalizesOnlyTheFirstLetter) {
    // The rest of the text stays untouched, so "packetCount" keeps its inner capital. A first
    // character without a capital form, as in "1x", is left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"r", "R"},
        {"rate", "Rate"},
        {"Rate", "Rate"},
        {"packetCount", "PacketCount"},
        {"1x", "1x"},
        {"édio", "Édio"},
    };
    for (const auto& [text, capitalized] : cases)
        EXPECT_EQ(capitalizeFirstLetter(text), capitalized) << text;
}

TEST(QtText, TakesTheViewsBytesAsUtf8AndNoFurther) {
    const std::string_view line = "Conexão lenta; resto";
    // The view ends at the semicolon but the bytes behind it go on, so a conversion that looked
    // for a terminating zero would take in "; resto" too.
    EXPECT_EQ(toQString(line.substr(0, line.find(';'))), QStringLiteral(u"Conexão lenta"));
    // A zero byte inside the view is an ordinary character and must not end the text.
    EXPECT_EQ(toQString(std::string_view("a\0b", 3)).size(), 3);
    EXPECT_TRUE(toQString({}).isEmpty());
}

}  // namespace
}  // namespace tavri
