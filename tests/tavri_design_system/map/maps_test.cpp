// The map of measuring places over a real store file; tiles are left out (no base
// address), so the map shows its grid under the places.
#include <gtest/gtest.h>

#include <QPainter>

#include "support/gui_support.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_database/tavri_database.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/map/maps.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_design_system/tokens/text_style.h"

namespace tavri {
namespace {

using Labels = std::vector<TavriMeasurementGroupLabelData>;

// With no base address the map asks for no tiles. The cache directory still comes from the
// caller's TempDir, which has to outlive the map built from these settings.
map::MapTileSettings noTiles(const test::TempDir& cache) {
    return map::MapTileSettings{std::nullopt, "", "org.example.maps", cache.path()};
}

// The collector stamp is set one second after the measuring one, so millis 1714566660000 gives a
// dataCollector of 1714566661000. All other fields keep their defaults.
TavriMeasurementEntity measurementAt(double latitude, double longitude, int64_t millis) {
    TavriMeasurementEntity m;
    m.dataMedicao = DateTime::utcFromMillis(millis);
    m.dataCollector = DateTime::utcFromMillis(millis + 1000);
    m.latitude = latitude;
    m.longitude = longitude;
    return m;
}

// Gives each test its own store file, cache directory and record of the map's callbacks. A test
// saves places, builds the map with makeMaps() and then waits for the label stream to fill
// groups(), because the list does not have to be there when the constructor returns.
class MapsOnAStore : public ::testing::Test {
  protected:
    // The application object has to exist before any widget is made. The worker name carries the
    // running test's name, so the stores of two tests are told apart.
    void SetUp() override {
        test::ensureGuiApplication();
        TavriDatabaseOptions options;
        options.databasePath = dir / "tavri_db.sqlite";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        options.workerName = std::string("test/maps/") + info->name();
        db = std::make_unique<TavriDatabase>(options);
    }
    // The map goes first because it listens to a stream of the database. The close is then run to
    // its end before the database object is destroyed.
    void TearDown() override {
        maps.reset();
        test::runTask(db->close());
        db.reset();
    }

    // Each call moves the time on by a minute: the first measurement is stamped 1714566660000, the
    // second 1714566720000. Thus no two measurements of a test share a time. The group labels that
    // the map reads follow from this save; the tests that use it do not insert them.
    void save(double latitude, double longitude) {
        const auto m = measurementAt(latitude, longitude, 1714566600000 + ++saved * 60000);
        test::runTask(db->tavriMeasurementDao().saveMeasurementToDatabase(m));
    }

    // Replaces the map of an earlier call, so a returned reference holds only until the next call
    // or TearDown. The callbacks capture the fixture, which outlives the map because TearDown
    // resets it. Reported selections and button presses are only recorded here, for the tests to
    // compare.
    Maps& makeMaps(std::optional<map::MapPosition> position = std::nullopt) {
        maps = std::make_unique<Maps>(
            map::GeoPoint{-15.8, -47.9}, position,
            db->tavriMeasurementGroupLabelDao().getAllMeasurementGroupLabel(),
            [this](std::optional<std::string> geohash) { selections.push_back(geohash); },
            [this] { ++placeButtonPresses; }, noTiles(cache));
        // The colour checks compare against lightColors(), so that set is installed before
        // anything is drawn.
        TavriColors::install(maps.get(), lightColors());
        // The button geometry and the rendered images in the tests count on this size.
        maps->resize(600, 500);
        return *maps;
    }

    // Reads the labels with a query of its own rather than through the map's stream, so a test can
    // compare what the map shows with what the store holds.
    Labels storedLabels() {
        return test::runTask(db->run([](sql::Connection& c) {
            return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
        }));
    }

    // Both directories are declared before the database and the map. Members are destroyed in
    // reverse order, so the files outlive their users even if TearDown did not get to reset them.
    test::TempDir dir;
    test::TempDir cache;
    std::unique_ptr<TavriDatabase> db;
    std::unique_ptr<Maps> maps;
    // One entry for each report, in order; nullopt stands for a cleared selection.
    std::vector<std::optional<std::string>> selections;
    int placeButtonPresses = 0;
    int saved = 0;
};

// The first two measurements lie 0.0001 degree apart, about ten metres, and share one group. The
// third is degrees away and makes the second group, so three saves give two markers.
TEST_F(MapsOnAStore, SavedPlacesShowAsMarkersAtTheirMidPoints) {
    save(-23.5505, -46.6333);
    save(-23.5506, -46.6334);
    save(-22.9068, -43.1729);
    Maps& view = makeMaps();
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 2; }));
    const Labels labels = storedLabels();
    ASSERT_EQ(labels.size(), 2u);
    const auto& markers = view.mapView().markers();
    ASSERT_EQ(markers.size(), 2u);
    // Markers, groups and stored labels are matched by index, so the map has to keep the order of
    // the query. The coordinates are compared exactly, since they are the stored doubles passed
    // through.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(markers[i].point.latitude, *labels[i].midPointLat);
        EXPECT_EQ(markers[i].point.longitude, *labels[i].midPointLng);
        EXPECT_EQ(markers[i].size, QSizeF(100, 30));
        // The anchor is the spot of the marker's box that sits on the place: 30 from the left, on
        // the bottom edge of the 30-high box.
        EXPECT_EQ(markers[i].anchor, QPointF(30, 30));
        EXPECT_EQ(view.groups()[i].label, labels[i].label);
        EXPECT_EQ(view.groups()[i].groupGeohash, labels[i].groupGeohash);
    }
    EXPECT_EQ(view.mapView().zoom(), 3);
    EXPECT_EQ(view.mapView().centre(), (map::GeoPoint{-15.8, -47.9}));

    // The balloon's pointer hangs below the 30-high marker and is drawn all the same, under
    // the point, twice: a frame drawn again from the markers' pictures looks the same.
    view.mapView().moveTo(markers[1].point, 6);
    for (int frame = 0; frame < 2; ++frame) {
        const QImage image = test::renderWidget(&view, QSize(600, 500), 2.0);
        const QPointF point = view.mapView().screenPoint(markers[1].point);
        // With the anchor at (30, 30), this offset is (32, 33) in the marker's own coordinates,
        // which is below its box and inside the pointer. The next one is (10, 15), in the body of
        // the balloon.
        EXPECT_TRUE(test::colourNearAt(image, point + QPointF(2, 3), Qt::black, 40)) << frame;
        EXPECT_TRUE(test::colourNearAt(image, point + QPointF(-20, -15), Qt::black, 40)) << frame;
    }
}

// Follows one place through a tap, a rename in the store and a second tap, checking after each
// what the map selects, shows and reports.
TEST_F(MapsOnAStore, SelectionTogglesReportsAndFollowsARename) {
    save(-23.5505, -46.6333);
    save(-22.9068, -43.1729);
    Maps& view = makeMaps();
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 2; }));
    // A copy, not a reference: the rename replaces the list, and the old value is still needed for
    // the comparisons after it.
    const GroupedMeasurement first = view.groups()[0];
    // A zoom other than the opening 3, so that a tap which reset it would be noticed.
    view.mapView().setZoom(7);
    view.tapGroup(first);
    EXPECT_EQ(view.selectedGroup(), first);
    EXPECT_EQ(view.placeButton().label().toStdString(), first.label);
    // The camera goes to the place and keeps its zoom.
    EXPECT_EQ(view.mapView().centre(), first.point);
    EXPECT_EQ(view.mapView().zoom(), 7);

    // A rename: a new list; the selection, the button and the marker's look follow the new
    // name, and nothing is reported: the place is the same.
    const map::MapMarker before = view.mapView().markers()[0];
    // The geohash is the key of the update and stays the same; only the label changes.
    TavriMeasurementGroupLabelCompanion rename =
        TavriMeasurementGroupLabelCompanion::insert(first.groupGeohash, "Casa");
    ASSERT_TRUE(
        test::runTask(db->tavriMeasurementGroupLabelDao().updateMeasurementGroupLabel(rename)));
    ASSERT_TRUE(test::waitUntil([&] { return view.groups()[0].label == "Casa"; }));
    const GroupedMeasurement renamed = view.groups()[0];
    EXPECT_EQ(renamed.point, first.point);
    EXPECT_EQ(view.selectedGroup(), renamed);
    EXPECT_EQ(view.placeButton().label(), "Casa");
    // Draws a marker outside the map. The image is 5 rows higher than the marker's size because
    // the balloon's tip hangs below the box passed to paint.
    const auto paintedMarker = [](const map::MapMarker& marker) {
        QImage image(marker.size.toSize() + QSize(0, 5), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        marker.paint(painter, QRectF(QPointF(0, 0), marker.size));
        return image;
    };
    // Still the yellow balloon of the selected place.
    const QColor yellow = QColor::fromRgba(lightColors().value(ColorToken::primaryYellow));
    EXPECT_TRUE(test::colourNearAt(paintedMarker(before), QPointF(4, 15), yellow, 24));
    EXPECT_TRUE(
        test::colourNearAt(paintedMarker(view.mapView().markers()[0]), QPointF(4, 15), yellow, 24));
    // Still a single entry after the tap and the rename, which proves that the new list did not
    // report the selection again.
    EXPECT_EQ(selections, (std::vector<std::optional<std::string>>{first.groupGeohash}));

    // Tapping the renamed group clears the selection.
    view.tapGroup(renamed);
    EXPECT_FALSE(view.selectedGroup());
    EXPECT_EQ(view.placeButton().label(), "Selecione um lugar");
    EXPECT_EQ(selections,
              (std::vector<std::optional<std::string>>{first.groupGeohash, std::nullopt}));
    view.placeButton().click();
    EXPECT_EQ(placeButtonPresses, 1);
}

// A label longer than the 100 wide marker is cut there; the selected marker shows it whole.
TEST_F(MapsOnAStore, TheSelectedMarkerWidensToItsWholeLabel) {
    save(-23.5505, -46.6333);
    save(-22.9068, -43.1729);
    Maps& view = makeMaps();
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 2; }));
    const std::string longName = "Casa da minha avó em Campinas";
    ASSERT_TRUE(test::runTask(db->tavriMeasurementGroupLabelDao().updateMeasurementGroupLabel(
        TavriMeasurementGroupLabelCompanion::insert(view.groups()[0].groupGeohash, longName))));
    ASSERT_TRUE(test::waitUntil([&] { return view.groups()[0].label == longName; }));
    // The long name alone does not widen the marker; only the selection below does.
    EXPECT_EQ(view.mapView().markers()[0].size, QSizeF(100, 30));

    view.tapGroup(view.groups()[0]);
    const auto& markers = view.mapView().markers();
    const QFontMetricsF metrics(TextStyle{12, 500, 1.5, std::nullopt}.font());
    // The text's advance in the marker's font plus 16 of room around it. The font has to match the
    // one the marker draws with, or the bounds below mean nothing. For a text of 170 the whole is
    // 186, and a width from 186 up to but not including 190 passes, which leaves room for
    // rounding.
    const double whole = metrics.horizontalAdvance(QString::fromStdString(longName)) + 16;
    EXPECT_GE(markers[0].size.width(), whole);
    EXPECT_LT(markers[0].size.width(), whole + 4);
    EXPECT_EQ(markers[0].size.height(), 30);
    // The anchor does not move with the width, so the marker grows to the right and its pointer
    // stays on the place.
    EXPECT_EQ(markers[0].anchor, QPointF(30, 30));
    EXPECT_EQ(markers[1].size, QSizeF(100, 30));

    QImage image(markers[0].size.toSize() + QSize(0, 5), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    markers[0].paint(painter, QRectF(QPointF(0, 0), markers[0].size));
    painter.end();
    test::saveArtefact(image, "marker_selected_long_label");
    // Black text reaches the last letters, not an ellipsis in the middle.
    EXPECT_GT(test::inkOf(image, Qt::black, QRectF(whole - 24, 0, 14, 30), 80).pixels, 5);
}

TEST_F(MapsOnAStore, TheButtonsMoveTheCameraWithinItsLimits) {
    save(-23.5505, -46.6333);
    Maps& view = makeMaps();
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 1; }));
    map::MapView& camera = view.mapView();
    // No selection and no position: the centre button does nothing.
    view.centreButton().click();
    EXPECT_EQ(camera.zoom(), 3);
    EXPECT_EQ(camera.centre(), (map::GeoPoint{-15.8, -47.9}));

    // The camera's range is 0 to 18. A click at either end has to leave the zoom as it is, and one
    // step back from 0 gives 1.
    camera.setZoom(18);
    view.zoomInButton().click();
    EXPECT_EQ(camera.zoom(), 18);
    camera.setZoom(0);
    view.zoomOutButton().click();
    EXPECT_EQ(camera.zoom(), 0);
    view.zoomInButton().click();
    EXPECT_EQ(camera.zoom(), 1);
    EXPECT_EQ(camera.centre(), (map::GeoPoint{-15.8, -47.9}));

    // A position: the centre button goes there at 16; a selection wins over it.
    view.setCurrentPosition(map::MapPosition{{-10, -40}, 30});
    // Moves the camera away first; otherwise the jump to the position could not be told from
    // standing still.
    camera.moveTo({0, 0}, 4);
    view.centreButton().click();
    EXPECT_EQ(camera.centre(), (map::GeoPoint{-10, -40}));
    EXPECT_EQ(camera.zoom(), 16);
    view.tapGroup(view.groups()[0]);
    // The tap has already centred the place but kept the zoom. Setting 5 here shows that the
    // centre button brings the zoom to 16, while the centre stays on the place instead of going to
    // (-10, -40).
    camera.setZoom(5);
    view.centreButton().click();
    EXPECT_EQ(camera.centre(), view.groups()[0].point);
    EXPECT_EQ(camera.zoom(), 16);
}

// A map squeezed shorter than its buttons (a short window's strip) drops from the top down the
// buttons that no longer fit, the two zoom buttons together.
TEST_F(MapsOnAStore, AShortMapDropsTheButtonsThatDoNotFitTheZoomPairTogether) {
    Maps& view = makeMaps();
    // isVisible() is false for every child of a window that is not shown, so without this the
    // expected true values could not be met.
    view.show();
    struct Case {
        int height;
        bool place, zoom, centre;
    };
    // As the height shrinks the centre button goes first, then the zoom pair, and the place button
    // last. That one is 44 high with a margin of 16, so it needs 60: it fits in 120 but not in 40.
    for (const Case& c : {Case{500, true, true, true}, Case{170, true, true, false},
                          Case{120, true, false, false}, Case{40, false, false, false}}) {
        SCOPED_TRACE(c.height);
        view.resize(600, c.height);
        EXPECT_EQ(view.placeButton().isVisible(), c.place);
        EXPECT_EQ(view.zoomInButton().isVisible(), c.zoom);
        EXPECT_EQ(view.zoomOutButton().isVisible(), c.zoom);
        EXPECT_EQ(view.centreButton().isVisible(), c.centre);
    }
}

TEST_F(MapsOnAStore, ANewPositionRecentresAtSixteenAndTheSameOneDoesNot) {
    Maps& view = makeMaps(map::MapPosition{{-10, -40}, 30});
    map::MapView& camera = view.mapView();
    // The first position only shows; the camera stays at the initial centre.
    EXPECT_EQ(camera.zoom(), 3);
    camera.moveTo({5, 5}, 9);
    // Equal coordinates count as no change, so a repeated fix does not pull the camera back from
    // where the user moved it.
    view.setCurrentPosition(map::MapPosition{{-10, -40}, 30});
    EXPECT_EQ(camera.centre(), (map::GeoPoint{5, 5}));
    view.setCurrentPosition(map::MapPosition{{-12, -41}, 30});
    EXPECT_NEAR(camera.centre().latitude, -12, 1e-9);
    EXPECT_NEAR(camera.centre().longitude, -41, 1e-9);
    EXPECT_EQ(camera.zoom(), 16);
    camera.moveTo({5, 5}, 9);
    // Losing the position leaves the camera alone, both centre and zoom.
    view.setCurrentPosition(std::nullopt);
    EXPECT_EQ(camera.centre(), (map::GeoPoint{5, 5}));
    EXPECT_EQ(camera.zoom(), 9);
}

TEST_F(MapsOnAStore, ALabelWithoutAMidPointSitsAtZeroAndAnErrorEmptiesTheLayer) {
    // A stream over the label table whose query fails on request.
    auto failing = std::make_shared<std::atomic<bool>>(false);
    // The query holds its own share of the flag, so the flag lives as long as the stream does. It
    // is atomic because the query may run on another thread than the test that flips it.
    auto labels =
        db->watch<Labels>({"tavri_measurement_group_label"}, [failing](sql::Connection& c) {
            if (*failing)
                throw std::runtime_error("the disk went away");
            return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
        });
    // Inserts the label directly, with no measurement behind it, so the row has no mid point.
    test::runTask(db->tavriMeasurementGroupLabelDao().saveMeasurementGroupLabelToDatabase(
        TavriMeasurementGroupLabelCompanion::insert("6gyf4b", "Sem ponto")));
    // A local map fed by the failing stream instead of the fixture's. It is destroyed at the end
    // of the test body, before TearDown closes the database. The two callbacks are empty, as
    // nothing is tapped here.
    Maps view({0, 0}, std::nullopt, labels, {}, {}, noTiles(cache));
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 1; }));
    EXPECT_EQ(view.groups()[0].point, (map::GeoPoint{0, 0}));
    *failing = true;
    // Setting the flag does not rerun the query; a write to the watched table does. The write
    // itself succeeds, and only the read that follows it throws.
    test::runTask(db->tavriMeasurementGroupLabelDao().saveMeasurementGroupLabelToDatabase(
        TavriMeasurementGroupLabelCompanion::insert("6gyf4c", "Outro")));
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().empty(); }));
    EXPECT_TRUE(view.mapView().markers().empty());
    *failing = false;
    test::runTask(db->tavriMeasurementGroupLabelDao().updateMeasurementGroupLabel(
        TavriMeasurementGroupLabelCompanion::insert("6gyf4c", "De novo")));
    // Two groups, not one: the row written while the query was failing had been stored. The stream
    // also has to survive its error for this list to arrive.
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 2; }));
}

// A group is a plain value: point, geohash and label all take part in equality, in the hash and in
// the text.
TEST(GroupedMeasurement, EqualityHashAndText) {
    const GroupedMeasurement a{{-23.5, -46.25}, "6gycfq", "Casa"};
    EXPECT_EQ(a, (GroupedMeasurement{{-23.5, -46.25}, "6gycfq", "Casa"}));
    // The same geohash with another label or mid point is another group.
    EXPECT_NE(a, (GroupedMeasurement{{-23.5, -46.25}, "6gycfq", "Trabalho"}));
    EXPECT_NE(a, (GroupedMeasurement{{-23.5, -46.26}, "6gycfq", "Casa"}));
    // The hash is the sum of the four field hashes. The sum is unsigned, so an overflow just
    // wraps, and equal groups hash alike.
    EXPECT_EQ(GroupedMeasurementHash()(a),
              std::hash<double>()(-23.5) + std::hash<double>()(-46.25) +
                  std::hash<std::string>()("6gycfq") + std::hash<std::string>()("Casa"));
    EXPECT_EQ(a.toString(),
              "GroupedMeasurement(point: LatLng(latitude:-23.5, longitude:-46.25), groupGeohash: "
              "6gycfq, label: Casa)");
}

// ---- what they look like ----

class MapsLook : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureGuiApplication(); }
};

// Draws one balloon at a pixel ratio of 2: 100 x 36 in logical units is 200 x 72 pixels. The card
// takes 30 of the height and the rest is left for the tip. The transparent ground lets a test tell
// unpainted spots from painted ones.
QImage paintTooltip(GeoTooltipVariant variant, const QString& label) {
    QImage image(QSize(100, 36) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintGeoTooltip(painter, QRectF(0, 0, 100, 30), label, variant, lightColors());
    painter.end();
    return image;
}

TEST_F(MapsLook, BalloonsCarryTheirVariantsColoursAndTip) {
    const QImage main = paintTooltip(GeoTooltipVariant::main, "Casa");
    const QImage plain = paintTooltip(GeoTooltipVariant::default_, "Casa");
    const QColor yellow(lightColors().primaryYellow());
    EXPECT_TRUE(test::colourNearAt(main, {8, 15}, yellow));
    EXPECT_TRUE(test::colourNearAt(plain, {8, 15}, Qt::black));
    // The middle of the card, where the label is: black text on the yellow variant, white text on
    // the black one.
    EXPECT_GT(test::inkOf(main, Qt::black, QRectF(30, 4, 40, 22)).pixels, 20);
    EXPECT_GT(test::inkOf(plain, Qt::white, QRectF(30, 4, 40, 22)).pixels, 20);
    // The tip hangs 5 below the card, to (32, 35).
    EXPECT_TRUE(test::colourNearAt(main, {32, 33.5}, yellow, 40));
    // Six to the left of the tip at the same height nothing is painted, so what hangs below the
    // card is a narrow pointer and not a taller card.
    EXPECT_TRUE(test::colourNearAt(main, {26, 33.5}, Qt::transparent));
    EXPECT_TRUE(test::colourNearAt(plain, {32, 33.5}, Qt::black, 40));
}

TEST_F(MapsOnAStore, TheMapFillsItsRoundedCardAndItsCornersAreSmooth) {
    Maps& view = makeMaps();
    test::saveArtefact(test::renderWidget(&view, QSize(600, 500), 2.0), "maps-card");
    // The card alone, over nothing: what holds it stays transparent.
    QImage image(QSize(600, 500) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // DrawChildren without DrawWindowBackground leaves out the card's own background fill,
        // which would otherwise cover the transparent corners. The enclosing block ends the
        // painter before the image is read.
        view.card().render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    EXPECT_EQ(view.card().geometry(), view.rect());
    EXPECT_EQ(view.card().child(), &view.mapView());
    EXPECT_EQ(view.card().radii(), CornerRadii::all(24));
    // Tiles would paint over the card: the tip of every corner shows what holds the map.
    for (const QPointF corner :
         {QPointF(1, 1), QPointF(598, 1), QPointF(1, 498), QPointF(598, 498)}) {
        // With a radius of 24 the arc's centre at the top left is (24, 24). The point (1, 1) is
        // about 32.5 away from it, so it lies outside the arc and has to stay clear.
        EXPECT_EQ(test::colourAt(image, corner).alpha(), 0) << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(test::colourAt(image, {300, 1}).alpha(), 255);
    EXPECT_EQ(test::colourAt(image, {1, 250}).alpha(), 255);
    // The arc is antialiased: along the top row, the pixels it crosses are partly covered.
    int partial = 0;
    // These are device pixels: 60 of them are 30 logical units, enough to pass the whole corner of
    // 24. A hard clip would give only alpha 0 or 255 and leave the count at zero.
    for (int x = 0; x < 60; ++x) {
        const int alpha = qAlpha(image.pixel(x, 0));
        partial += alpha > 0 && alpha < 255;
    }
    EXPECT_GT(partial, 0);
}

// White digits read 1.7:1 on the light yellow and 1.5:1 on the dark one: they take black,
// as the place label on the same yellow does.
TEST_F(MapsOnAStore, TheClusterIsAYellowDiscWithDigitsThatReadAndTheButtonIsBlackAtSeventyPercent) {
    // Three places within about 0.3 degree of each other: three groups in the list, but a single
    // cluster at zoom 6.
    save(-23.5505, -46.6333);
    save(-23.70, -46.80);
    save(-23.40, -46.50);
    Maps& view = makeMaps();
    ASSERT_TRUE(test::waitUntil([&] { return view.groups().size() == 3; }));
    view.mapView().moveTo({-23.55, -46.63}, 6);
    const auto& clusters = view.mapView().clusters();
    ASSERT_EQ(clusters.size(), 1u);
    QImage image;
    // The light set comes last on purpose: the image and the installed colours left by the loop
    // are used for the place button afterwards. The casts give both sets one type, which the
    // braced list needs.
    for (const FigmaThemeVariables* set :
         {static_cast<const FigmaThemeVariables*>(&darkColors()),
          static_cast<const FigmaThemeVariables*>(&lightColors())}) {
        SCOPED_TRACE(isDarkSet(*set) ? "dark" : "light");
        TavriColors::install(maps.get(), *set);
        image = test::renderWidget(&view, QSize(600, 500), 2.0);
        test::saveArtefact(image, isDarkSet(*set) ? "maps-cluster-dark" : "maps-cluster");
        // The cluster's centre is in world coordinates of zoom 6, so the zoom given here has to be
        // the one passed to moveTo above.
        const QPointF at =
            view.mapView().screenPoint(map::WebMercator::fromWorld(clusters[0].centre, 6));
        const QColor yellow(set->primaryYellow());
        // 11 from the centre lies inside the disc's radius of 15 but outside the 16 x 16 box of
        // the digits, so it shows the plain disc colour.
        EXPECT_TRUE(test::colourNearAt(image, at + QPointF(-11, 0), yellow));
        EXPECT_TRUE(test::colourNearAt(image, at + QPointF(0, 11), yellow));
        const QRectF digit(at - QPointF(8, 8), QSizeF(16, 16));
        EXPECT_GT(test::inkOtherThan(image, yellow, digit, 30).pixels, 10);
        EXPECT_GE(test::strongestContrast(image, digit, yellow), kMinTextContrast);
        // Outside the 30 x 30 disc, the grid.
        EXPECT_FALSE(test::colourNearAt(image, at + QPointF(-16, 0), yellow, 40));
    }

    // The place button: black at 70 % over the map.
    const QRect button = view.placeButton().geometry();
    EXPECT_EQ(button, QRect(16, 500 - 16 - 44, 600 - 32, 44));
    const QPointF spot(button.left() + 10, button.center().y());
    // Renders the map without its buttons to learn the colour beneath. The same spot can be used
    // in both images because the map fills the card and the card fills the view.
    const QColor under = test::colourAt(test::renderWidget(&view.mapView(), QSize(), 2.0), spot);
    // Black at 70 % lets 30 % of the colour beneath through: a channel of 200 becomes 60.
    const QColor expected(qRound(under.red() * 0.3), qRound(under.green() * 0.3),
                          qRound(under.blue() * 0.3));
    EXPECT_TRUE(test::colourNearAt(image, spot, expected, 3));
    EXPECT_GT(test::inkOf(image, Qt::white, QRectF(button)).pixels, 50);
}

}  // namespace
}  // namespace tavri
