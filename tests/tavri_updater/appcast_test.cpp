/*
 * Follows an update feed from XML text to the release offered. The first tests turn text into
 * items and pin which fields may be missing and which input is refused as a whole. The later ones
 * build items directly, so that the choice is tested apart from the parsing: items are filtered by
 * system, bounds and installed version, the newest one left is offered, and its critical mark may
 * come from another release that was passed over.
 */
#include "tavri_updater/appcast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavri {
namespace {

// Wraps the items in a complete feed. It declares the sparkle and dc prefixes, without which the
// prefixed elements inside the items would not be well-formed for a namespace-aware parser.
std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/"
           "sparkle\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>TAVRI</title>" +
           items + "</channel></rss>";
}

TEST(AppcastReader, ReadsEveryFieldOfAnItem) {
    const Appcast appcast = readAppcast(feed(R"(
        <item>
          <title>Versão 1.1.0</title>
          <description><![CDATA[<p>Correções &amp; melhorias</p>]]></description>
          <pubDate>Mon, 01 Jun 2026 12:00:00 +0000</pubDate>
          <dc:creator>ignored</dc:creator>
          <sparkle:minimumSystemVersion>11</sparkle:minimumSystemVersion>
          <sparkle:maximumSystemVersion>13.1</sparkle:maximumSystemVersion>
          <sparkle:minimumUpdateVersion>1.0.50</sparkle:minimumUpdateVersion>
          <sparkle:releaseNotesLink>https://example.test/notas</sparkle:releaseNotesLink>
          <sparkle:tags><sparkle:criticalUpdate/><sparkle:beta/></sparkle:tags>
          <enclosure url="https://example.test/tavri_1.1.0.deb?a=1&amp;b=2"
                     sparkle:version="1.1.0-ab5e871" sparkle:os="linux"
                     sparkle:edSignature="c2lnbmF0dXJl" length="1000"
                     type="application/vnd.debian.binary-package"/>
        </item>
        <item><title>Sem enclosure</title><sparkle:version>1.0.90</sparkle:version>
              <sparkle:criticalUpdate sparkle:version="1.0.80"/></item>)"));
    // Stops the test here if an item is missing, since the checks below index into the list.
    ASSERT_EQ(appcast.items.size(), 2u);
    AppcastItem expected;
    expected.title = "Versão 1.1.0";
    // Inside CDATA the entity is plain text and stays as written, whereas the one in the
    // enclosure's address is decoded to a bare ampersand.
    expected.description = "<p>Correções &amp; melhorias</p>";
    expected.pubDate = "Mon, 01 Jun 2026 12:00:00 +0000";
    expected.url = "https://example.test/tavri_1.1.0.deb?a=1&b=2";
    expected.version = "1.1.0-ab5e871";
    expected.os = "linux";
    expected.edSignature = "c2lnbmF0dXJl";
    expected.length = 1000;
    // The mark inside the tags element does two things: it sets this flag and also appears by name
    // in the tags list.
    expected.criticalUpdate = true;
    expected.minimumSystemVersion = "11";
    expected.maximumSystemVersion = "13.1";
    expected.minimumUpdateVersion = "1.0.50";
    expected.releaseNotesLink = "https://example.test/notas";
    expected.tags = {"criticalUpdate", "beta"};
    EXPECT_EQ(appcast.items[0], expected);
    // The second item has no enclosure, so its version comes from the element of its own.
    EXPECT_EQ(appcast.items[1].version, "1.0.90");
    // The mark also counts when it stands directly in the item, outside a tags element.
    EXPECT_TRUE(appcast.items[1].criticalUpdate);
    EXPECT_TRUE(appcast.items[1].url.empty());
    EXPECT_EQ(appcast.items[1].length, std::nullopt);
}

TEST(AppcastReader, ALengthThatIsNoPositiveWholeNumberIsNone) {
    // Feeds write "0" where they do not know the size: no bound of zero bytes.
    for (const char* length : {"0", "-5", "12kb", ""}) {
        SCOPED_TRACE(length);
        const Appcast appcast = readAppcast(
            feed(std::string(R"(<item><enclosure url="https://example.test/a.deb" length=")") +
                 length + R"(" sparkle:version="1.1.0"/></item>)"));
        // A bad length costs only the length: the item itself is kept.
        ASSERT_EQ(appcast.items.size(), 1u);
        EXPECT_EQ(appcast.items[0].length, std::nullopt);
    }
}

TEST(AppcastReader, RefusesWhatIsNoFeed) {
    // Each entity repeats the one before it many times, so a short text would expand into a very
    // long title. The reader has to refuse it.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<rss><channel><item><title>&d;</title></item></channel></rss>";
    for (const std::string& text :
         {std::string(), std::string("not xml at all"),
          std::string("<html><body>404</body></html>"), feed("<item><title>open"), bomb}) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THROW(readAppcast(text), AppcastError);
    }
    // A well-formed feed without items is no error, just an empty list.
    EXPECT_TRUE(readAppcast(feed("")).items.empty());
}

AppcastItem item(std::string version, std::string os = "linux") {
    AppcastItem made;
    made.version = std::move(version);
    made.os = std::move(os);
    // Built from made.version because the parameter has already been moved from.
    made.url = "https://example.test/" + made.version + ".deb";
    return made;
}

// Takes and returns the item by value, as bounded() does, so that the table can nest these calls
// around item().
AppcastItem critical(AppcastItem made) {
    made.criticalUpdate = true;
    return made;
}

// An empty string stands for no bound on that side, which is how the table tests one bound at a
// time.
AppcastItem bounded(AppcastItem made, std::string minimum, std::string maximum,
                    std::string minimumUpdate = "") {
    made.minimumSystemVersion = std::move(minimum);
    made.maximumSystemVersion = std::move(maximum);
    made.minimumUpdateVersion = std::move(minimumUpdate);
    return made;
}

TEST(AppcastChoice, TheNewestSuitableReleaseAndWhetherItIsCritical) {
    // The system bounds in the table are measured against 12. Both ends are inclusive: "12" to
    // "12.0" admits it, while a maximum of "11.9" does not.
    const AppcastSystem system{"linux", AppVersion::parse("12")};
    struct Case {
        const char* name;
        std::vector<AppcastItem> items;
        std::optional<std::string> offered;
        bool critical;
    } cases[] = {
        {"newest of several, in any order",
         {item("1.0.80"), item("1.1.0"), item("1.0.90")},
         "1.1.0",
         false},
        {"nothing newer than installed",
         {item("1.0.78-ab5e871"), item("1.0.9")},
         std::nullopt,
         false},
        {"other systems left out", {item("2.0.0", "windows"), item("1.0.79")}, "1.0.79", false},
        {"no system named: any", {item("1.0.79", "")}, "1.0.79", false},
        {"a version that does not parse", {item("abc"), item("1.0.79")}, "1.0.79", false},
        {"system too old or too new",
         {bounded(item("1.2.0"), "13", ""), bounded(item("1.1.0"), "", "11.9"),
          bounded(item("1.0.99"), "12", "12.0")},
         "1.0.99",
         false},
        {"a bound that does not parse",
         {bounded(item("1.2.0"), "bookworm", "")},
         std::nullopt,
         false},
        {"installed too old to update to it",
         {bounded(item("1.2.0"), "", "", "1.0.80"), bounded(item("1.1.0"), "", "", "1.0.78")},
         "1.1.0",
         false},
        {"critical newest", {item("1.0.90"), critical(item("1.1.0"))}, "1.1.0", true},
        {"older critical still newer than installed",
         {critical(item("1.0.80")), item("1.1.0")},
         "1.1.0",
         true},
        {"older critical already installed",
         {critical(item("1.0.78")), item("1.1.0")},
         "1.1.0",
         false},
        {"critical for another system",
         {critical(item("1.2.0", "windows")), item("1.1.0")},
         "1.1.0",
         false},
        {"empty feed", {}, std::nullopt, false},
    };
    // Releases must be newer than this one. 1.0.78-ab5e871 compares equal because its suffix is
    // ignored, and 1.0.9 is older because 9 is less than 78.
    const AppVersion installed = *AppVersion::parse("1.0.78");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto offer = updateOffer(Appcast{c.items}, system, installed);
        ASSERT_EQ(offer.has_value(), c.offered.has_value());
        // The line above has shown that both sides agree, so without an offer there is nothing
        // left to compare.
        if (!offer)
            continue;
        EXPECT_EQ(offer->item.version, *c.offered);
        // The offer is critical when any suitable release newer than the installed one is. With
        // 1.0.80 critical and 1.1.0 offered it is true; with 1.0.78 critical it is false, as that
        // one is already installed.
        EXPECT_EQ(offer->critical, c.critical);
    }
}

TEST(AppcastChoice, AnUnknownSystemVersionSkipsOnlyTheSystemBounds) {
    const AppcastSystem unknown{"linux", std::nullopt};
    const AppVersion installed = *AppVersion::parse("1.0.78");
    // Bounds of 99 to 100 would shut out system 12, yet they are skipped when the system's version
    // is unknown.
    EXPECT_TRUE(isSuitable(bounded(item("1.1.0"), "99", "100"), unknown, installed));
    // This bound concerns the installed app, which is known: 1.0.78 is below 2.0, so the release
    // stays unsuitable.
    EXPECT_FALSE(isSuitable(bounded(item("1.1.0"), "", "", "2.0"), unknown, installed));
}

}  // namespace
}  // namespace tavri
