// Loading and caching tiles against the tile lab.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "map_test_support.h"
#include "support/log_capture.h"
#include "support/loop_watch.h"
#include "support/test_certificates.h"
#include "support/wait_until.h"
#include "tavri_common/http_client.h"
#include "tavri_common/version.h"

namespace tavri::map {
namespace {

using test::LabFixture;
using namespace std::chrono_literals;

// The tiles a view wants at its camera.
std::set<std::tuple<int, int, int>> tilesOf(const lab::TileLabServer& lab) {
    // A set, so a tile asked for twice counts once. Requests for paths of another form are
    // skipped.
    std::set<std::tuple<int, int, int>> tiles;
    for (const auto& record : lab.requests()) {
        int z = 0, x = 0, y = 0;
        char s = 0;
        if (std::sscanf(record.path.c_str(), "/%c/rastertiles/voyager/%d/%d/%d@2x.png", &s, &z, &x,
                        &y) == 4)
            tiles.insert({z, x, y});
    }
    return tiles;
}

TEST(TileLoading, EveryRequestNamesTheComponentAndAppAndCarriesTheKey) {
    // A key that would break the query if it went in unencoded.
    lab::TileLabOptions options;
    // The lab has to read back exactly this text. A bare & or # would cut the key short and change
    // the recorded value.
    options.key = "abc_1234_k_&key=#/x";
    LabFixture fixture(options);
    auto view = fixture.makeView(512, 384);
    view->moveTo({-23.5505, -46.6333}, 9);
    ASSERT_TRUE(test::waitSettled(*view));
    const auto requests = fixture.lab.requests();
    // A 512-wide view touches three columns unless it lines up with the tiles, and 384 pixels of
    // height touch at least two rows, which makes six.
    ASSERT_GE(requests.size(), 6u);
    const std::string agent =
        "tavri_map_view/" + std::string(kProjectVersion) + " (" + test::kAppId + ")";
    for (const auto& record : requests) {
        EXPECT_EQ(record.userAgent, agent);
        EXPECT_EQ(record.key, options.key);
        int z = 0, x = 0, y = 0;
        char s = 0;
        ASSERT_EQ(std::sscanf(record.path.c_str(), "/%c/rastertiles/voyager/%d/%d/%d@2x.png", &s,
                              &z, &x, &y),
                  4)
            << record.path;
        // The host letter follows from the tile itself: x + y = 7 gives 7 % 4 = 3, so "d". A tile
        // is thus asked of the same host name each time.
        EXPECT_EQ(s, "abcd"[(x + y) % 4]) << record.path;
        EXPECT_EQ(fixture.lab.requestCount(z, x, y), 1) << record.path;
    }
    EXPECT_EQ(view->tileLoader().stats().failed, 0);
}

TEST(TileLoading, TheKeyNeverReachesTheLog) {
    lab::TileLabOptions options;
    options.key = "SeCrEt_KeY_1234_x_00ff";
    LabFixture fixture(options);
    tavri::test::LogCapture log;
    // The level belongs to the whole process, so it is saved here and put back below. Finest lets
    // the most detailed messages through to be searched as well.
    const LogLevel root = Logger::rootLevel();
    Logger::setRootLevel(LogLevel::finest);
    {
        // Successes, failures of every kind and cancellations.
        const TileKey centre = WebMercator::tileAt({0.5, 0.5}, 8);
        // The three bad tiles are the centre one and its neighbours to the east and south, so the
        // view will ask for them.
        fixture.lab.setMisbehaviour(8, centre.x, centre.y, lab::TileMisbehaviour::serverError);
        fixture.lab.setMisbehaviour(8, centre.x + 1, centre.y, lab::TileMisbehaviour::garbage);
        fixture.lab.setMisbehaviour(8, centre.x, centre.y + 1, lab::TileMisbehaviour::oversizeBody);
        auto view = fixture.makeView(512, 384);
        view->moveTo({0.5, 0.5}, 8);
        ASSERT_TRUE(test::waitSettled(*view));
        // The view moves away and straight back without settling, so requests are dropped while
        // under way and that path gets to log too.
        view->moveTo({40, 40}, 8);
        view->moveTo({0.5, 0.5}, 8);
        ASSERT_TRUE(test::waitSettled(*view));
        auto wrongKey = fixture.loaderOptions();
        // The refused key starts with the same letters as the good one, so a single search of the
        // log catches either.
        wrongKey.source = TileSource::make(fixture.lab.baseUrl(), "SeCrEt_wrong");
        auto refused = fixture.makeView(256, 256, wrongKey);
        ASSERT_TRUE(test::waitSettled(*refused));
    }
    Logger::setRootLevel(root);
    const auto records = log.records();
    // Without this check a capture that recorded nothing would pass the loop below.
    EXPECT_FALSE(records.empty());
    for (const LogRecord& record : records) {
        const std::string text = record.message + " " + record.error.value_or("");
        EXPECT_EQ(text.find("SeCrEt"), std::string::npos) << text;
    }
}

TEST(TileLoading, ASecondViewOverTheSameCacheMakesNoRequest) {
    LabFixture fixture;
    {
        // The first view is destroyed at the end of this block and its memory cache goes with it.
        // What the second view finds must come from disk.
        auto view = fixture.makeView(512, 384);
        view->moveTo({52.52, 13.405}, 13);
        ASSERT_TRUE(test::waitSettled(*view));
    }
    // The number of tiles the first view needed. It is taken before the records are cleared,
    // because the second view's disk hits must match it exactly.
    const int first = fixture.lab.totalRequests();
    ASSERT_GT(first, 0);
    fixture.lab.clearRecords();
    auto again = fixture.makeView(512, 384);
    again->moveTo({52.52, 13.405}, 13);
    ASSERT_TRUE(test::waitSettled(*again));
    EXPECT_EQ(fixture.lab.totalRequests(), 0);
    EXPECT_EQ(again->tileLoader().stats().diskHits, first);
    const QImage image = test::render(*again, 1.0);
    EXPECT_EQ(image.pixel(100, 100), test::expectedColour(*again, {100.5, 100.5}));
}

TEST(TileLoading, ACorruptOrOldCacheFileIsFetchedAgain) {
    LabFixture fixture;
    const GeoPoint place{-22.9, -43.2};
    const TileKey corrupt = WebMercator::tileAt(place, 12);
    // The neighbour to the east is sure to be in view: it starts at most 256 pixels right of the
    // centre, and a 600-wide view reaches 300.
    const TileKey old{12, corrupt.x + 1, corrupt.y};
    {
        auto view = fixture.makeView(600, 400);
        view->moveTo(place, 12);
        ASSERT_TRUE(test::waitSettled(*view));
    }
    // A second cache object with the same root and folder name reaches the very files the loader
    // wrote. The check after it proves that, before one of them is overwritten.
    TileDiskCache disk(
        {fixture.cache.path(), TileSource::make(fixture.lab.baseUrl(), "")->cacheFolderName()});
    ASSERT_TRUE(std::filesystem::exists(disk.pathOf(corrupt)));
    std::ofstream(disk.pathOf(corrupt), std::ios::binary | std::ios::trunc) << "not a png";
    // A tile's age is read from its file's modification time, so setting that back 31 days is
    // enough to make it old.
    std::filesystem::last_write_time(
        disk.pathOf(old),
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    fixture.lab.clearRecords();

    auto view = fixture.makeView(600, 400);
    view->moveTo(place, 12);
    ASSERT_TRUE(test::waitSettled(*view));
    // Exactly these two: one more tile would mean sound files are fetched again, one fewer that a
    // damaged or old file was accepted.
    EXPECT_EQ(tilesOf(fixture.lab), (std::set<std::tuple<int, int, int>>{{12, corrupt.x, corrupt.y},
                                                                         {12, old.x, old.y}}));
    // The new bodies must also have replaced the files on disk, or the next view would have to
    // fetch them again.
    EXPECT_TRUE(decodeTile(disk.read(corrupt)->body));
    EXPECT_FALSE(disk.read(old)->stale);
    const QPointF spot = view->screenPoint(place) + QPointF(3, 3);
    EXPECT_EQ(test::render(*view, 1.0).pixel(spot.toPoint()), test::expectedColour(*view, spot));
}

TEST(TileLoading, MemoryStaysWithinItsBudgetAcrossThreeHundredTiles) {
    LabFixture fixture;
    auto options = fixture.loaderOptions();
    options.memoryBudgetBytes = 12u * 1024 * 1024;
    auto view = fixture.makeView(512, 256, options);
    view->moveTo({0, 0}, 12);
    ASSERT_TRUE(test::waitSettled(*view));
    std::size_t most = 0;
    // An odd step puts the centre 300 pixels further east, more than a tile's width, so a new
    // column must come in. An even step goes 200 pixels south. The limit of 150 steps ends the
    // loop if too few tiles arrive.
    for (int step = 0; step < 150 && tilesOf(fixture.lab).size() < 300; ++step) {
        // Alternately across and down, so new rows and columns come in.
        view->moveTo(view->geoPointAt(step % 2 ? QPointF(256 + 300, 128) : QPointF(256, 128 + 200)),
                     12);
        ASSERT_TRUE(test::waitSettled(*view));
        most = std::max(most, view->tileLoader().memory().bytes());
    }
    EXPECT_GE(tilesOf(fixture.lab).size(), 300u);
    EXPECT_LE(most, options.memoryBudgetBytes);
    // A cache that kept next to nothing would also stay within its budget. Passing the half-way
    // mark shows that it was filled.
    EXPECT_GT(most, options.memoryBudgetBytes / 2);
    // The tiles in view are still there to paint.
    QPointF spot(256.5, 128.5);
    // The last camera position may leave a tile edge close to the middle, so the spot walks
    // diagonally until it is clear of one.
    while (test::distanceToTileEdge(*view, spot) < 3.0)
        spot += QPointF(3, 3);
    EXPECT_EQ(test::render(*view, 1.0).pixel(spot.toPoint()), test::expectedColour(*view, spot));
}

TEST(TileLoading, SlowTilesPannedAwayAreCancelledAndNeverDecoded) {
    LabFixture fixture;
    fixture.lab.setSlowDelay(20s);
    auto view = fixture.makeView(512, 384);
    view->moveTo({10, 10}, 10);
    // Five by five tiles around the centre reach at least 512 pixels each way, so whatever this
    // view asks for first is slow.
    for (int x = -2; x <= 2; ++x) {
        for (int y = -2; y <= 2; ++y) {
            const TileKey key = WebMercator::tileAt({10, 10}, 10);
            fixture.lab.setMisbehaviour(10, key.x + x, key.y + y, lab::TileMisbehaviour::slow);
        }
    }
    view->show();
    ASSERT_TRUE(tavri::test::waitUntil([&] { return fixture.lab.inFlight() == 6; }));
    EXPECT_EQ(view->tileLoader().inFlight(), 6);
    // None of the old tiles is in view any more. If the six slow requests kept their places, no
    // new tile could start until the 20 seconds had passed.
    view->moveTo({-30, 100}, 10);
    ASSERT_TRUE(test::waitSettled(*view));
    const auto stats = view->tileLoader().stats();
    // A cancelled request is counted apart from the failed ones, yet still as a request. With 9
    // tiles at the new place that would be 15 requests and 9 decoded.
    EXPECT_EQ(stats.cancelled, 6);
    EXPECT_EQ(stats.failed, 0);
    // Only the tiles of the new place were decoded.
    EXPECT_EQ(stats.decoded, stats.requests - 6);
    // The loader's own count must return to zero as well, or cancelled requests would go on
    // filling places.
    EXPECT_TRUE(tavri::test::waitUntil([&] { return view->tileLoader().inFlight() == 0; }));
}

TEST(TileLoading, NoMoreThanSixRequestsAreInFlight) {
    LabFixture fixture;
    fixture.lab.setSlowDelay(20s);
    fixture.lab.setDefaultMisbehaviour(lab::TileMisbehaviour::slow);
    auto view = fixture.makeView(1024, 768);
    view->moveTo({45, 7}, 10);
    view->show();
    ASSERT_TRUE(tavri::test::waitUntil([&] { return fixture.lab.inFlight() == 6; }));
    // The view needs at least twelve tiles, so more are waiting. The pause gives a seventh request
    // time to show itself if the limit did not hold.
    tavri::test::settle(300ms);
    EXPECT_EQ(fixture.lab.maxInFlight(), 6);
    // No answer has come yet, so the total equals the number in flight and no request was replaced
    // by another.
    EXPECT_EQ(fixture.lab.totalRequests(), 6);
    EXPECT_FALSE(view->areTilesSettled());
    // The first six are those nearest the centre.
    const TileKey centre = WebMercator::tileAt({45, 7}, 10);
    EXPECT_EQ(fixture.lab.requestCount(10, centre.x, centre.y), 1);
    fixture.lab.stop();
}

TEST(TileLoading, ABadTileLeavesTheGridAfterOneRequestUntilItComesBackIntoView) {
    const struct Case {
        const char* what;
        lab::TileMisbehaviour misbehaviour;
    } cases[] = {
        {"404", lab::TileMisbehaviour::notFound},
        {"500", lab::TileMisbehaviour::serverError},
        {"garbage", lab::TileMisbehaviour::garbage},
        {"a body over 2 MiB", lab::TileMisbehaviour::oversizeBody},
        {"a 4096-pixel PNG", lab::TileMisbehaviour::hugeImage},
    };
    // Each case gets its own lab and cache, so request counts start at zero and no earlier tile
    // can stand in for the bad one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LabFixture fixture;
        const GeoPoint place{0.5, 0.5};
        const TileKey bad = WebMercator::tileAt(place, 6);
        fixture.lab.setMisbehaviour(6, bad.x, bad.y, c.misbehaviour);
        auto view = fixture.makeView(512, 384);
        view->moveTo(place, 6);
        ASSERT_TRUE(test::waitSettled(*view));
        EXPECT_EQ(fixture.lab.requestCount(6, bad.x, bad.y), 1);
        // A single failure also shows that the neighbours loaded. The view has not been at a lower
        // zoom, so the grid shows and not an ancestor.
        EXPECT_EQ(view->tileLoader().stats().failed, 1);
        const QPointF spot = view->screenPoint(place) + QPointF(3, 3);
        EXPECT_EQ(test::render(*view, 1.0).pixel(spot.toPoint()), qRgb(0xf2, 0xef, 0xe9));

        // Moving while it stays in view asks for nothing.
        view->moveTo(view->geoPointAt({250, 190}), 6);
        // The centre shifts by 6 and 2 pixels, which keeps the bad tile in view. Its failure is
        // remembered for as long as that lasts.
        ASSERT_TRUE(test::waitSettled(*view));
        EXPECT_EQ(fixture.lab.requestCount(6, bad.x, bad.y), 1);
        // Out of view and back: asked once more.
        view->moveTo({-60, -120}, 6);
        ASSERT_TRUE(test::waitSettled(*view));
        view->moveTo(place, 6);
        ASSERT_TRUE(test::waitSettled(*view));
        // The count includes the first request: leaving the view clears the remembered failure and
        // allows one more try.
        EXPECT_EQ(fixture.lab.requestCount(6, bad.x, bad.y), 2);
    }
}

std::filesystem::perms modeOf(const std::filesystem::path& path) {
    // The file type is left out and all permission bits are kept, so comparing for equality also
    // catches a bit too many.
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

TEST(TileLoading, TheCacheIsReadableByItsOwnerAlone) {
    // Tiles at street zoom show where the user measures.
    const mode_t umaskBefore = ::umask(022);
    // A mask of 022 leaves group and others their read bits, so private modes have to come from
    // the cache itself. The mask belongs to the whole process and is put back once the tiles are
    // written.
    LabFixture fixture;
    auto options = fixture.loaderOptions();
    // Neither of these two folders exists yet, so the modes of newly made parent folders are
    // tested too.
    options.cacheRoot = fixture.cache / "made" / "tiles";
    auto view = fixture.makeView(256, 256, options);
    view->moveTo({-23.5505, -46.6333}, 15);
    ASSERT_TRUE(test::waitSettled(*view));
    ::umask(umaskBefore);
    using std::filesystem::perms;
    const perms ownerFolder = perms::owner_all;
    const perms ownerFile = perms::owner_read | perms::owner_write;
    int tiles = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(fixture.cache / "made")) {
        if (entry.is_directory()) {
            EXPECT_EQ(modeOf(entry.path()), ownerFolder) << entry.path();
        } else {
            EXPECT_EQ(modeOf(entry.path()), ownerFile) << entry.path();
            ++tiles;
        }
    }
    // The walk lists what is inside its starting folder but not the folder itself, so that one is
    // checked here.
    EXPECT_EQ(modeOf(fixture.cache / "made"), ownerFolder);
    // With no file found, the checks in the loop would have proved nothing about tiles.
    EXPECT_GT(tiles, 0);
}

TEST(TileLoading, ClosingAMapNeverWaitsForAPruneUnderWay) {
    LabFixture fixture;
    const auto source = fixture.loaderOptions().source;
    TileDiskCache disk({fixture.cache.path(), source->cacheFolderName()});
    // Enough tiles that removing them all takes a good while.
    constexpr int side = 180;
    // 180 by 180 is 32400 files. The folder is made once per column, as tiles with the same x
    // share it.
    for (int x = 0; x < side; ++x) {
        std::filesystem::create_directories(disk.pathOf({12, x, 0}).parent_path());
        for (int y = 0; y < side; ++y)
            std::ofstream(disk.pathOf({12, x, y}), std::ios::binary) << "tile";
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto oldest = disk.pathOf({12, 0, 0});
    const auto newest = disk.pathOf({12, side - 1, side - 1});
    // The two times mark the ends of the queue, since a prune removes the oldest first. The first
    // file gone means it has started; the last one present means it has not finished.
    std::filesystem::last_write_time(oldest, now - std::chrono::hours(48));
    std::filesystem::last_write_time(newest, now + std::chrono::hours(1));

    auto options = fixture.loaderOptions();
    // A budget of nothing condemns all the tiles, so a prune left to run would reach the newest as
    // well.
    options.diskBudgetBytes = 0;
    auto view = fixture.makeView(256, 256, options);
    // The prune has begun removing and is far from done.
    ASSERT_TRUE(tavri::test::pollUntil([&] { return !std::filesystem::exists(oldest); }, 20s));
    ASSERT_TRUE(std::filesystem::exists(newest));

    const tavri::test::LoopWatch watch;
    const tavri::test::HeldStopwatch closing;
    view.reset();
    // Far less time than the removals still need, so destroying the view cannot have waited for
    // them.
    EXPECT_LT(closing.elapsed(), 50ms);
    // The loop has to run for a moment, or the watch would have no chance to see a gap caused by
    // work left behind on this thread.
    tavri::test::settle(50ms);
    EXPECT_LT(watch.longestGap(), 100ms);
    // The map that asked for it is gone: the prune is left for the next one.
    EXPECT_TRUE(waitForTileDiskJobs(10s));
    // With a zero budget a finished prune would have removed this file. That it is still here once
    // the jobs have ended shows the prune stopped early.
    EXPECT_TRUE(std::filesystem::exists(newest));
}

TEST(TileLoading, WithoutABaseAddressNoRequestIsMade) {
    test::ensureApplication();
    tavri::test::TempDir cache;
    // The transport answers with an error and reaches no network, so a request made by mistake is
    // counted without going anywhere.
    auto transport = std::make_shared<test::CountingTransport>();
    TileLoaderOptions options;
    options.cacheRoot = cache.path();
    options.transport = transport;
    MapView view(options, QString());
    view.resize(512, 384);
    view.moveTo({0.5, 0.5}, 6);
    ASSERT_TRUE(test::waitSettled(view));
    tavri::test::settle(100ms);
    EXPECT_EQ(transport->started, 0);
    EXPECT_EQ(view.tileLoader().stats().requests, 0);
    // Even the source's cache folder must not be made when there is no source.
    EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
    const QPointF spot = view.screenPoint({0.5, 0.5}) + QPointF(3, 3);
    EXPECT_EQ(test::render(view, 1.0).pixel(spot.toPoint()), qRgb(0xf2, 0xef, 0xe9));
}

TEST(TileLoading, TilesArriveOverHttpsWithTheTestCa) {
    tavri::test::TempDir certificates;
    const auto files = tavri::test::makeTestCertificates(certificates.path());
    lab::TileLabOptions options;
    options.certificate = files.serverCertificate;
    options.privateKey = files.serverKey;
    // This setting is shared by the whole process. It has to be in place before the first
    // connection, or the lab's certificate would be refused.
    setTestExtraCaFile(files.caCertificate);
    {
        LabFixture fixture(options);
        // Over plain HTTP the rest would pass without testing any certificate.
        ASSERT_TRUE(fixture.lab.baseUrl().starts_with("https://"));
        auto view = fixture.makeView(300, 200);
        view->moveTo({-23.5505, -46.6333}, 10);
        ASSERT_TRUE(test::waitSettled(*view));
        EXPECT_EQ(view->tileLoader().stats().failed, 0);
        EXPECT_EQ(test::render(*view, 1.0).pixel(150, 100),
                  test::expectedColour(*view, {150.5, 100.5}));
    }
    // The view and the lab are gone by now, so nothing still connecting depends on the extra
    // certificate, and later tests start without it.
    setTestExtraCaFile(std::nullopt);
}

}  // namespace
}  // namespace tavri::map

namespace tavri::map {
namespace {

TEST(TileMemoryCache, DropsTheLeastRecentlyUsedButNeverATileInView) {
    QImage tile(64, 64, QImage::Format_RGB32);
    // 64 by 64 pixels of 4 bytes are 16384 bytes, so the budget of three tiles is 49152.
    const auto bytes = static_cast<std::size_t>(tile.sizeInBytes());
    TileMemoryCache cache(3 * bytes);
    for (int x = 0; x < 3; ++x)
        cache.insert({1, x, 0}, tile);
    // Finding a tile counts as using it. Tile 0 moves ahead of tile 1, which is then the next to
    // go although it was inserted later.
    ASSERT_TRUE(cache.find({1, 0, 0}));
    cache.insert({1, 3, 0}, tile);
    // (1, 1, 0) was the least recently used.
    EXPECT_FALSE(cache.contains({1, 1, 0}));
    EXPECT_TRUE(cache.contains({1, 0, 0}));
    EXPECT_EQ(cache.bytes(), 3 * bytes);

    cache.setPinned([](const TileKey& key) { return key.x != 3; });
    cache.insert({1, 4, 0}, tile);
    // Tile 3 was used more recently than tiles 0 and 2, but it is the one not pinned, so it makes
    // room for tile 4.
    EXPECT_FALSE(cache.contains({1, 3, 0}));
    // Only tiles in view left: the budget gives way to them.
    cache.insert({1, 5, 0}, tile);
    // Tiles 0, 2, 4 and 5 are all pinned, so the cache holds 65536 bytes against its budget of
    // 49152.
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache.bytes(), 4 * bytes);
    // A tile larger than the whole budget is not kept at all.
    cache.insert({2, 0, 0}, QImage(256, 256, QImage::Format_RGB32));
    // Its 262144 bytes exceed the budget alone. The pin rule covers this key too, since its x is
    // not 3, so being in view does not help it.
    EXPECT_FALSE(cache.contains({2, 0, 0}));
}

}  // namespace
}  // namespace tavri::map

namespace tavri::map {
namespace {

// The folder name a tile source gets, as the loader makes it.
std::string sourceFolder(const std::string& host) {
    // The tests take real folder names because a prune passes over folders whose names do not fit
    // its layout.
    return TileSource::make("https://{s}." + host + "/", "")->cacheFolderName();
}

void writeFile(const std::filesystem::path& path, std::size_t bytes,
               std::chrono::hours age = std::chrono::hours(0)) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'u');
    // The time is set last, after the stream has closed, because writing would set it to now
    // again.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

TEST(TileDiskCache, PrunesTheOldestTilesOfEverySourcePastItsBudget) {
    tavri::test::TempDir root;
    const std::string body(1000, 'x');
    // Both caches share one root, and the budget counts what lies under it for all sources
    // together, not 3000 bytes for each.
    TileDiskCache one({root.path(), sourceFolder("one.example"), 3000});
    TileDiskCache two({root.path(), sourceFolder("two.example"), 3000});
    const auto now = std::filesystem::file_time_type::clock::now();
    for (int i = 0; i < 4; ++i) {
        one.write({3, i, 0}, body);
        two.write({3, i, 1}, body);
        // Source one's tiles are the older ones, tile 0 the oldest of each.
        std::filesystem::last_write_time(one.pathOf({3, i, 0}), now - std::chrono::hours(20 - i));
        std::filesystem::last_write_time(two.pathOf({3, i, 1}), now - std::chrono::hours(10 - i));
    }
    // A write that never finished, long ago.
    const auto leftover = one.pathOf({3, 0, 9}).string() + ".7.part";
    std::ofstream(leftover) << "half";
    std::filesystem::last_write_time(leftover, now - std::chrono::hours(2));

    // Eight tiles make 8000 bytes, so five must go: the four of source one, 17 to 20 hours old,
    // and the 10-hour-old tile of source two. One cache's prune thus removes the other's files.
    one.prune();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(one.has({3, i, 0})) << i;
        EXPECT_EQ(two.has({3, i, 1}), i >= 1) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(two.read({3, 3, 1})->body, body);

    // Every hundredth write prunes by itself: after the prune at the 100th write of this
    // cache (the 96th here), the three newest are kept, and four more come.
    for (int i = 0; i < TileDiskCache::pruneEveryWrites; ++i)
        one.write({5, i, 0}, body);
    int kept = 0;
    for (int i = 0; i < TileDiskCache::pruneEveryWrites; ++i)
        kept += one.has({5, i, 0});
    // Seven tiles are 7000 bytes with a budget of 3000: between two prunes the folder may grow
    // past its budget.
    EXPECT_EQ(kept, 7);
}

TEST(TileDiskCache, APruneTouchesOnlyTheFilesOfItsOwnLayout) {
    // The cache folder is a setting: it may be a folder of the user's own.
    tavri::test::TempDir root;
    const std::string source = sourceFolder("tiles.example");
    // The budget holds exactly one tile of 1000 bytes.
    TileDiskCache cache({root.path(), source, 1000});
    for (int y = 0; y < 4; ++y) {
        cache.write({3, 1, y}, std::string(1000, 't'));
        std::filesystem::last_write_time(
            cache.pathOf({3, 1, y}),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(10 - y));
    }
    // All older than every tile, and together far over the budget.
    const std::vector<std::filesystem::path> foreign = {
        root / "holiday.png",
        root / "download.part",
        root / "Fotos" / "3" / "1" / "2@2x.png",
        root / "0123456789abcdef0123456" / "3" / "1" / "2@2x.png",
        root / source / "3" / "1" / "2.png",
        root / source / "3" / "1" / "02@2x.png",
        root / source / "3" / "1" / "0@2x.png.old.part",
        root / source / "19" / "1" / "0@2x.png",
        root / source / "x" / "1" / "0@2x.png",
        root / source / "3" / "1" / "sub" / "0@2x.png",
        root / source / "cover.png",
    };
    // Eleven files of 5000 bytes make 55000. They must be left out of the sum as well as left in
    // place: if they counted, even the newest tile would be removed in vain.
    for (const auto& path : foreign)
        writeFile(path, 5000, std::chrono::hours(48));
    // A temporary file of its own, from a write that never ended.
    const auto leftover = cache.pathOf({3, 1, 0}).string() + ".12.part";
    // A number between the tile's name and ".part" marks a temporary file of the cache. The
    // foreign file ending in ".old.part" has no number there and stays.
    writeFile(leftover, 10, std::chrono::hours(2));

    cache.prune();
    for (const auto& path : foreign)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(leftover));
    // Tile 3, at 7 hours, is the youngest of the four and fills the budget by itself.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(cache.has({3, 1, y}), y == 3) << y;
}

}  // namespace
}  // namespace tavri::map
