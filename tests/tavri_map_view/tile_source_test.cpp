/*
 * Checks how a base address, a key and a tile become one request URL, which bases and keys are
 * refused, and how the program's settings feed that. TileSource::make returns an empty optional on
 * refusal and writes the reason to an out-parameter, so a test that expects success may
 * dereference the result. The later tests read settings through a lookup built from a map, which
 * keeps the real environment out, and follow them into the log and into a MapView. Two tests run
 * whole views: one pair shares a cache root, and one view has no source and must start no
 * transport request.
 */
#include <gtest/gtest.h>

#include <map>

#include "map_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/http_client.h"
#include "tavri_common/version.h"
#include "tavri_map_view/tile_source.h"

namespace tavri::map {
namespace {

// The sub-domain letter is "abcd"[(x + y) % 4] and replaces {s}. Tile 3/1/2 gives 3 % 4 = 3, so
// "d"; tile 10/550/335 gives 885 % 4 = 1, so "b". A base without {s} is used as it stands, and the
// upper-case scheme of the last case is kept in the URL.
TEST(TileSource, EveryPlaceholderIsFilled) {
    const struct Case {
        std::string base;
        TileKey tile;
        std::string url;
    } cases[] = {
        {"https://{s}.tiles.example/",
         {3, 1, 2},
         "https://d.tiles.example/rastertiles/voyager/3/1/2@2x.png?key=K"},
        {"https://{s}.tiles.example/",
         {10, 550, 335},
         "https://b.tiles.example/rastertiles/voyager/10/550/335@2x.png?key=K"},
        // The lab's form: the sub-domain in the path; a missing last slash is added.
        {"http://127.0.0.1:8080/{s}",
         {0, 0, 0},
         "http://127.0.0.1:8080/a/rastertiles/voyager/0/0/0@2x.png?key=K"},
        {"HTTPS://tiles.example/base/",
         {18, 262143, 1},
         "HTTPS://tiles.example/base/rastertiles/voyager/18/262143/1@2x.png?key=K"},
    };
    for (const Case& c : cases) {
        const auto source = TileSource::make(c.base, "K");
        // ASSERT, not EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(source) << c.base;
        EXPECT_EQ(source->url(c.tile), c.url);
    }
}

// A letter that changed between two calls for the same tile would give that tile two URLs, so the
// choice has to depend on the tile alone.
TEST(TileSource, OneTileAlwaysComesFromOneSubdomain) {
    const auto source = TileSource::make("https://{s}.tiles.example/", "K");
    std::map<char, int> uses;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const TileKey tile{5, x, y};
            EXPECT_EQ(source->url(tile), source->url(tile));
            EXPECT_EQ(TileSource::subdomain(tile), "abcd"[(x + y) % 4]);
            ++uses[TileSource::subdomain(tile)];
        }
    }
    // For a fixed x, eight neighbouring y values meet each remainder of 4 twice. Over eight x
    // values that makes 8 * 2 = 16 tiles for each letter, 64 in all.
    EXPECT_EQ(uses, (std::map<char, int>{{'a', 16}, {'b', 16}, {'c', 16}, {'d', 16}}));
}

// Characters with a meaning in a URL must be escaped, or the key would be cut or split: an
// unescaped "a&b=c" would read as key "a" and a second parameter "b". A space becomes %20 and a
// plus sign %2B, since many servers read a bare plus in a query as a space.
TEST(TileSource, TheKeyIsPercentEncoded) {
    const struct Case {
        std::string key;
        std::string query;
    } cases[] = {
        {"abc_1234_x_0123456789abcdef01234567", "?key=abc_1234_x_0123456789abcdef01234567"},
        {"a&b=c", "?key=a%26b%3Dc"},
        {"x#y", "?key=x%23y"},
        {"p/q?r", "?key=p%2Fq%3Fr"},
        {"sp ace+", "?key=sp%20ace%2B"},
    };
    for (const Case& c : cases) {
        const std::string url = TileSource::make("https://t.example/", c.key)->url({1, 0, 0});
        EXPECT_EQ(url.substr(url.find('?')), c.query) << c.key;
        // The redacted form is searched for the encoded query, which is the form the key has
        // inside a URL.
        EXPECT_EQ(redactedUrl(url).find(c.query), std::string::npos);
    }
}

// The tile path and the key query are appended to the base, so a base that already has a query or
// a fragment would swallow them. The other cases have a scheme other than http or https, no
// scheme, no host, a space, or nothing at all.
TEST(TileSource, BaseAddressesThatCannotTakeTheTilePathAreRefused) {
    for (const std::string base : {"ftp://tiles.example/", "tiles.example/", "file:///tmp/",
                                   "https://tiles.example/?style=x", "https://t.example/#top",
                                   "https://", "https:///path/", "https://t.example/a b/", ""}) {
        // Declared inside the loop, so a reason left by an earlier base cannot satisfy the check
        // for a later one.
        std::string why;
        EXPECT_FALSE(TileSource::make(base, "K", &why)) << base;
        EXPECT_FALSE(why.empty()) << base;
    }
}

TEST(TileSource, AKeyGoesOnlyOverHttpsOrToThisMachine) {
    const struct Case {
        std::string base;
        std::string key;
        bool accepted;
    } cases[] = {
        {"https://{s}.tiles.example/", "K", true},
        {"http://{s}.tiles.example/", "K", false},
        {"HTTP://tiles.example:8080/base/", "K", false},
        {"http://10.0.0.7/{s}/", "K", false},
        {"http://user@tiles.example/", "K", false},
        // A host that only starts like a loopback one.
        {"http://127.0.0.1.tiles.example/", "K", false},
        {"http://localhost.tiles.example/", "K", false},
        {"http://[::2]/", "K", false},
        // Nothing leaves the machine.
        {"http://127.0.0.1:8080/{s}/", "K", true},
        {"http://127.4.5.6/", "K", true},
        {"http://localhost:9000/", "K", true},
        {"http://LocalHost/", "K", true},
        {"http://{s}.tiles.localhost/", "K", true},
        {"http://[::1]:8080/{s}/", "K", true},
        // Without a key there is nothing to give away.
        {"http://{s}.tiles.example/", "", true},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(TileSource::make(c.base, c.key, &why).has_value(), c.accepted) << c.base;
        if (!c.accepted) {
            // The reason has to mention https, so that the refusal tells the user which change
            // would make the address acceptable.
            EXPECT_NE(why.find("https"), std::string::npos) << why;
        }
    }
}

TEST(TileSource, TwoBaseAddressesNeverShareACacheFolder) {
    const auto a = TileSource::make("https://{s}.one.example/", "K1");
    const auto b = TileSource::make("https://{s}.two.example/", "K1");
    const auto aOtherKey = TileSource::make("https://{s}.one.example/", "K2");
    EXPECT_NE(a->cacheFolderName(), b->cacheFolderName());
    // The key is no part of the folder: a new key keeps the tiles.
    EXPECT_EQ(a->cacheFolderName(), aOtherKey->cacheFolderName());
    EXPECT_EQ(a->cacheFolderName().find("K1"), std::string::npos);

    // Two views over one cache root, one tile each from its own lab.
    map::test::LabFixture first;
    map::test::LabFixture second;
    auto options = second.loaderOptions();
    // Both views now write below the same root, so only the folder name derived from the base
    // address keeps their tiles apart.
    options.cacheRoot = first.cache.path();
    auto one = first.makeView(256, 256);
    auto two = second.makeView(256, 256, options);
    ASSERT_TRUE(map::test::waitSettled(*one));
    ASSERT_TRUE(map::test::waitSettled(*two));
    // Without this check the equality below would also hold if neither view had asked for
    // anything.
    EXPECT_GT(first.lab.totalRequests(), 0);
    // Both views have the same size. Had the second found the first one's tiles on disk, it would
    // have sent fewer requests to its own lab.
    EXPECT_EQ(first.lab.totalRequests(), second.lab.totalRequests());
}

// Builds settings from the given map alone. The lambda holds its own copy of the map, so the
// lookup stays valid after this function returns, and a name that is not in the map reads as
// unset.
SettingsSource settingsOf(std::map<std::string, std::string> values) {
    return SettingsSource(programSettingsTable(),
                          [values](const std::string& name) -> std::optional<std::string> {
                              // Nothing of the machine's own settings files.
                              if (name == "XDG_CONFIG_HOME" || name == "XDG_CONFIG_DIRS")
                                  return "/nonexistent";
                              auto found = values.find(name);
                              if (found == values.end())
                                  return std::nullopt;
                              return found->second;
                          });
}

TEST(MapTileSettings, TheFiveSettingsMakeTheSource) {
    tavri::test::LogCapture log;
    const SettingsSource settings = settingsOf({{"TAVRI_TILE_BASE_URL", "https://{s}.t.example/"},
                                                {"TAVRI_TILE_KEY", "k&y"},
                                                {"TAVRI_TILE_ATTRIBUTION", "(c) Lab"},
                                                {"TAVRI_TILE_CACHE_DIR", "/var/tmp/tiles"}});
    const MapTileSettings read = MapTileSettings::read(settings);
    ASSERT_TRUE(read.source);
    // Tile 2/1/1 gives (1 + 1) % 4 = 2, so "c", and the "&" of the key arrives as %26.
    EXPECT_EQ(read.source->url({2, 1, 1}),
              "https://c.t.example/rastertiles/voyager/2/1/1@2x.png?key=k%26y");
    EXPECT_EQ(read.attribution, "(c) Lab");
    // The map does not set this value, so it is the default, and the user agent below is built
    // from it.
    EXPECT_EQ(read.appId, "org.quorel.tavri");
    EXPECT_EQ(read.userAgent(),
              "tavri_map_view/" + std::string(kProjectVersion) + " (org.quorel.tavri)");
    EXPECT_EQ(read.cacheDir, "/var/tmp/tiles");
    EXPECT_TRUE(log.linesOf("MapTileSettings").empty());

    // With no base address there is no source, which is a normal state: it is logged as INFO,
    // while a refused address is a WARNING.
    const MapTileSettings defaults = MapTileSettings::read(settingsOf({{"HOME", "/home/u"}}));
    EXPECT_FALSE(defaults.source);
    EXPECT_EQ(defaults.attribution, "");
    EXPECT_TRUE(defaults.cacheDir.string().ends_with("tavri/tiles")) << defaults.cacheDir;

    const MapTileSettings refused = MapTileSettings::read(
        settingsOf({{"TAVRI_TILE_BASE_URL", "https://t.example/?token=abc"}}));
    EXPECT_FALSE(refused.source);
    const auto lines = log.linesOf("MapTileSettings");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("INFO No tile base address")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("WARNING Tile base address refused")) << lines[1];
    // The refused address carries a token in its query, and the warning must not repeat it.
    EXPECT_EQ(lines[1].find("abc"), std::string::npos);
}

TEST(MapTileSettings, AKeyForAPlainRemoteAddressStopsTheTilesWithOneWarning) {
    tavri::test::LogCapture log;
    tavri::test::TempDir cache;
    const std::string key = "abc_1234_k_0123456789abcdef01234567";
    const MapTileSettings read =
        MapTileSettings::read(settingsOf({{"TAVRI_TILE_BASE_URL", "http://{s}.tiles.example/"},
                                          {"TAVRI_TILE_KEY", key},
                                          {"TAVRI_TILE_CACHE_DIR", cache.path().string()}}));
    EXPECT_FALSE(read.source);
    const auto lines = log.linesOf("MapTileSettings");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARNING ")) << lines[0];
    // This looks at the records of every logger, not just MapTileSettings, and at the error text
    // as well as the message. The prefix is searched for separately, so a shortened key would be
    // found too.
    for (const LogRecord& record : log.records()) {
        const std::string text = record.message + " " + record.error.value_or("");
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        EXPECT_EQ(text.find("abc_1234"), std::string::npos) << text;
    }

    // The map over those settings asks for nothing.
    test::ensureApplication();
    auto options = TileLoaderOptions::fromSettings(read);
    // The test keeps its own shared pointer, so the counter can still be read after the options
    // have gone to the view.
    auto transport = std::make_shared<test::CountingTransport>();
    options.transport = transport;
    MapView view(options, QString());
    // The view gets a size and a place on the map, so the zero count below comes from the missing
    // source and not from an empty view.
    view.resize(512, 384);
    view.moveTo({-23.5505, -46.6333}, 9);
    ASSERT_TRUE(test::waitSettled(view));
    tavri::test::settle();
    EXPECT_EQ(transport->started, 0);
}

}  // namespace
}  // namespace tavri::map
