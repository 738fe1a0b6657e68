// The server list from fixture servers through the real mesh (sections, names, highlight,
// expert latencies, taps, empty state) and the server card (description, enabled or not, the
// dialog's bounds).
#include "common_ui/servers/peer_selection.h"
#include "common_ui/servers/peer_selection_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "common_ui/widgets/connection_type_stream_icon.h"
#include "qt_print.h"
#include "support/fake_connectivity.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/screen_support.h"
#include "support/wait_until.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"

namespace tavri {
namespace {

// Builds servers by hand, feeds them to the server list and the server card as options, and checks
// what the widgets show and which callbacks run. The servers come from peer(), Fixture groups five
// of them into options, and recording() adds callbacks that write to a shared log. Tests of the
// card go through renderPeerSelectionModal, which needs a parent window and a connection type
// service that CardScene holds ready. Taps start coroutines, so tests that read the log or a
// closed dialog's state first let the event loop settle. The last test saves pictures as well as
// checking them.
MeasurementPeerPtr peer(const std::string& host, const std::string& locality, PeersGroups group,
                        int64_t index, std::optional<double> latency) {
    // With start position 0, rfind compares only the beginning of the host, so this is a prefix
    // test. A host without the "ipv6." prefix counts as IPv4, whatever else it holds.
    const IpFamily family = host.rfind("ipv6.", 0) == 0 ? IpFamily::ipv6 : IpFamily::ipv4;
    return std::make_shared<MeasurementPeer>(host, locality, group, family, index, latency, Json(),
                                             PeerServices{});
}

// Five servers that make four rows. sp4 and sp6 agree in locality, group and index and share a
// row, as do rj4 and rj6; pub4 has no IPv6 partner. The latencies differ on purpose: IPv4 is lower
// in São Paulo (23.4 against 30.0), IPv6 in Rio (12.2 against 40.6). Changing one of them changes
// the expected texts of several tests.
struct Fixture {
    MeasurementPeerPtr sp4 =
        peer("ipv4.sp-p1.lab.test", "São Paulo", PeersGroups::ispPeers, 0, 23.4);
    MeasurementPeerPtr rj4 =
        peer("ipv4.rj-p2.lab.test", "Rio de Janeiro", PeersGroups::ixPeers, 1, 40.6);
    MeasurementPeerPtr pub4 = peer("ipv4.pub.lab.test", "Brasil", PeersGroups::publicPeers, 2, 55);
    MeasurementPeerPtr sp6 =
        peer("ipv6.sp-p1.lab.test", "São Paulo", PeersGroups::ispPeers, 0, 30.0);
    MeasurementPeerPtr rj6 =
        peer("ipv6.rj-p2.lab.test", "Rio de Janeiro", PeersGroups::ixPeers, 1, 12.2);

    // Leaves the selection, the manual flag and the callbacks at their defaults; a test that needs
    // them sets them on the returned copy.
    PeerSelectionSettingsOptions options(bool expert = false) const {
        PeerSelectionSettingsOptions o;
        o.availableLocalitiesV4 = {sp4, rj4, pub4};
        o.availableLocalitiesV6 = {sp6, rj6};
        o.expert = expert;
        return o;
    }
};

// Keeps the order of the given list, so an expectation on the result checks order as well as
// wording.
QStringList texts(const QList<TavriText*>& list) {
    QStringList out;
    for (const TavriText* text : list)
        out.append(text->text());
    return out;
}

// Reads the names from the row widgets, not from the options, in the order in which the list
// returns its rows.
QStringList rowNames(const PeerSelectionSettings& list) {
    QStringList out;
    for (const PeerRow* row : list.rows())
        out.append(row->name()->text());
    return out;
}

// A latency column as text: the shown latency ("23ms", "*" when bold) or "tooltip <family>".
QString latencyOf(const PeerRow* row, IpFamily family) {
    // A null column gives "none", which is how standard mode shows up here. A cell that is neither
    // a text nor holds a tooltip gives "?", so an unexpected widget fails the comparison with a
    // readable value instead of crashing.
    QWidget* cell = row->latencyColumn(family);
    if (cell == nullptr)
        return QStringLiteral("none");
    if (auto* text = qobject_cast<TavriText*>(cell))
        return text->text() + (text->textStyle().weight == 700 ? QStringLiteral("*") : QString());
    auto* tooltip = cell->findChild<TavriTooltip*>();
    return tooltip != nullptr ? QStringLiteral("tooltip: ") + tooltip->tooltipText()
                              : QStringLiteral("?");
}

// The fixture has one locality per group, so each of the four titles stands over one row and the
// two expected lists line up by position.
TEST(PeerSelectionSettings, ShowsTheBestRowFirstThenEachGroupInOrder) {
    test::ScreenScene scene;
    Fixture f;
    PeerSelectionSettings list(f.options(), &scene.window);
    EXPECT_EQ(texts(list.sectionTitles()),
              (QStringList{"Seleção Automática (Otimizada)", "Servidores do provedor",
                           "Servidores do Junxo", "Servidor público"}));
    EXPECT_EQ(rowNames(list), (QStringList{"Melhor Servidor", "Provedor São Paulo - p1",
                                           "IX Rio de Janeiro - p2", "Público Brasil"}));
    ASSERT_FALSE(list.groups().empty());
    // The best row belongs to no locality, which its group marks with the index -1; the fixture's
    // own servers start at 0.
    EXPECT_EQ(list.groups().front().localityIndex, -1);
    EXPECT_EQ(list.groups().front().group, PeersGroups::bestPeers);
    // The best row pairs each family's first server, and its title carries the tooltip.
    EXPECT_EQ(list.rows().front()->row().peerV4, f.sp4);
    EXPECT_EQ(list.rows().front()->row().peerV6, f.sp6);
    // The tooltip is not a child of the title text but lies somewhere under the same parent, so
    // the search starts one level up.
    EXPECT_NE(list.sectionTitles().front()->parentWidget()->findChild<TavriTooltip*>(), nullptr);
    EXPECT_EQ(list.header(), nullptr);  // standard mode: no latency columns
    EXPECT_EQ(latencyOf(list.rows().front(), IpFamily::ipv4), "none");
    for (const PeerRow* row : list.rows())
        EXPECT_EQ(row->height(), 56);
}

// Each case builds a new list from the same servers and changes only the manual flag and the
// selected pair. The whole highlight pattern is compared, so a second highlighted row fails as
// surely as a missing one.
TEST(PeerSelectionSettings, HighlightsTheChosenRowByLocalityGroupAndProbe) {
    test::ScreenScene scene;
    // The rows hold f.rj4, while the selection holds a different object with latency 99 instead of
    // 40.6. A match by pointer or by latency would leave the Rio row plain.
    Fixture f;
    // Another object for the same server, as the controller's state holds.
    const auto rj4Again =
        peer("ipv4.rj-p2.lab.test", "Rio de Janeiro", PeersGroups::ixPeers, 1, 99);
    // Has the group, index and "p1" label of the São Paulo server but another locality. If the
    // locality were left out of the match, the São Paulo row would light up in the last case.
    const auto elsewhere =
        peer("ipv4.poa-p1.lab.test", "Porto Alegre", PeersGroups::ispPeers, 0, 9);
    struct Case {
        const char* name;
        bool manual;
        MeasurementPeerPtr v4, v6;
        std::vector<bool> highlighted;  // best, São Paulo, Rio, público
    };
    // In the automatic case the selected servers are those of the São Paulo row too, yet only the
    // best row may be highlighted: the manual flag decides before any matching. The two manual
    // cases leave one family null, so a match in the other family has to be enough.
    const Case cases[] = {
        {"automatic: the best row", false, f.sp4, f.sp6, {true, false, false, false}},
        {"manual, matched by the IPv4 server",
         true,
         rj4Again,
         nullptr,
         {false, false, true, false}},
        {"manual, matched by the IPv6 server", true, nullptr, f.rj6, {false, false, true, false}},
        {"manual, no row matches", true, elsewhere, nullptr, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerSelectionSettingsOptions options = f.options();
        options.manual = c.manual;
        options.selectedLocalityV4 = c.v4;
        options.selectedLocalityV6 = c.v6;
        PeerSelectionSettings list(options, &scene.window);
        const auto rows = list.rows();
        // Stops the test before the loop indexes four rows of a shorter list.
        ASSERT_EQ(rows.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rows[i]->highlighted(), c.highlighted[i]) << i;
            // The highlight is a fixed opaque colour in ARGB order, while the plain fill is looked
            // up in the scene's theme and follows it.
            EXPECT_EQ(rows[i]->fillColor(), c.highlighted[i] ? QColor::fromRgba(0xFFA3BA53)
                                                             : scene.token(ColorToken::grey5))
                << i;
        }
    }
}

TEST(PeerSelectionSettings, ExpertModeShowsBothLatenciesTheLowerInBold) {
    test::ScreenScene scene;
    Fixture f;
    PeerSelectionSettings list(f.options(true), &scene.window);
    ASSERT_NE(list.header(), nullptr);
    EXPECT_EQ(texts(list.header()->findChildren<TavriText*>()), (QStringList{"IPv4", "IPv6"}));
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 4);
    const QString noV6 = QStringLiteral("tooltip: Servidor sem rota disponível em IPv6");
    // Latencies are rounded to whole milliseconds: 23.4 gives 23ms, 40.6 gives 41ms and 12.2 gives
    // 12ms. In the Rio row 12.2 is below 40.6, so the IPv6 side is bold. The public row has one
    // latency, which is bold for want of a rival, and a tooltip in place of the other.
    const std::vector<std::pair<QString, QString>> expected = {
        {"23ms*", "30ms*"},  // the best row is always bold
        {"23ms*", "30ms"},
        {"41ms", "12ms*"},
        {"55ms*", noV6},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(latencyOf(rows[i], IpFamily::ipv4), expected[i].first) << i;
        EXPECT_EQ(latencyOf(rows[i], IpFamily::ipv6), expected[i].second) << i;
        EXPECT_EQ(rows[i]->latencyColumn(IpFamily::ipv4)->width(), 50);
    }
    // The same content keeps the header; leaving expert mode removes it.
    QWidget* header = list.header();
    // Compares the pointer, not just the presence of a header: options with equal content must not
    // rebuild it. After the switch to standard mode the saved pointer is no longer used, since the
    // header it named is gone from the list.
    list.setOptions(f.options(true));
    EXPECT_EQ(list.header(), header);
    list.setOptions(f.options(false));
    EXPECT_EQ(list.header(), nullptr);

    // IPv4 servers only: the best row has no IPv6 server.
    PeerSelectionSettingsOptions v4Only = f.options(true);
    // With the IPv6 list empty the best row still takes sp4 for IPv4, so one half shows 23ms in
    // bold and the other explains the missing route.
    v4Only.availableLocalitiesV6.clear();
    PeerSelectionSettings onlyV4(v4Only, &scene.window);
    EXPECT_EQ(latencyOf(onlyV4.rows().front(), IpFamily::ipv6),
              "tooltip: Servidor sem rota disponível em IPv6");
    EXPECT_EQ(latencyOf(onlyV4.rows().front(), IpFamily::ipv4), "23ms*");
}

// Expert mode is switched on here so that the missing header is due to the empty lists and not to
// standard mode.
TEST(PeerSelectionSettings, BothListsEmptyGiveTheEmptyState) {
    test::ScreenScene scene;
    PeerSelectionSettingsOptions options;
    options.expert = true;
    PeerSelectionSettings list(options, &scene.window);
    ASSERT_NE(list.emptyState(), nullptr);
    EXPECT_TRUE(list.rows().isEmpty());
    EXPECT_EQ(list.header(), nullptr);
    // static_cast checks nothing at run time, so this relies on the list making its empty state as
    // an EmptyStateWidget. The assertion above rules out null.
    auto* empty = static_cast<EmptyStateWidget*>(list.emptyState());
    EXPECT_EQ(empty->title()->text(), "Não foi possível carregar a lista de servidores");
    EXPECT_EQ(empty->subtitle()->text(), "Verifique sua conexão.");
}

TEST(PeerSelectionSettings, TheEmptyListHasACloseControl) {
    test::ScreenScene scene;
    // Declared before the list because the callback holds a reference to it, which must stay valid
    // for as long as the list can call.
    int closed = 0;
    PeerSelectionSettingsOptions options;
    options.onClose = [&] { ++closed; };
    PeerSelectionSettings list(options, &scene.window);
    // isVisible() is true only once the window and every parent in between are shown, so the scene
    // has to be shown before the check.
    scene.show();
    ASSERT_NE(list.closeControl(), nullptr);
    EXPECT_TRUE(list.closeControl()->isVisible());
    QTest::mouseClick(list.closeControl(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    // A list with servers has rows to choose from instead.
    Fixture f;
    PeerSelectionSettings full(f.options(), &scene.window);
    EXPECT_EQ(full.closeControl(), nullptr);
}

// What the callbacks saw, in order.
struct Calls {
    // Shared between the test and the callbacks through a shared_ptr. The callbacks read
    // failChoose when they run, so a test can turn failure on after the list has been built.
    std::vector<std::string> seen;
    bool failChoose = false;
};

// Each callback keeps its own reference to the log, so copies of the options inside a list go on
// writing to the same one.
PeerSelectionSettingsOptions recording(const Fixture& f, std::shared_ptr<Calls> calls) {
    PeerSelectionSettingsOptions o = f.options();
    o.onChoose = [calls](MeasurementPeerPtr chosen) -> QCoro::Task<void> {
        // Logged before the possible throw, so a failed choice still leaves its "choose" entry and
        // the test can see that no "close" followed it.
        calls->seen.push_back("choose " + chosen->hostname());
        // An exception thrown in a coroutine is kept in its task and comes out where the task is
        // awaited, so the caller of onChoose meets it there and not at the call itself.
        if (calls->failChoose)
            throw std::runtime_error("the server list changed");
        co_return;
    };
    o.onAutomatic = [calls]() -> QCoro::Task<void> {
        calls->seen.push_back("automatic");
        co_return;
    };
    o.onClose = [calls] { calls->seen.push_back("close"); };
    return o;
}

// Three clicks and one key press go out before the event loop settles, and the log must still show
// each choice followed directly by its own "close". The second half repeats a tap with a failing
// callback.
TEST(PeerSelectionSettings, ATapChoosesThenClosesAndAFailedChoiceLeavesItOpen) {
    test::ScreenScene scene;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    PeerSelectionSettings list(recording(f, calls), &scene.window);
    list.resize(400, 500);
    scene.show();
    const auto rows = list.rows();
    QTest::mouseClick(rows[0], Qt::LeftButton);
    QTest::mouseClick(rows[2], Qt::LeftButton);  // has both: its IPv6 server
    QTest::mouseClick(rows[3], Qt::LeftButton);  // no IPv6 server: its IPv4 one
    // The keyboard way: a focused row takes Return as a tap. São Paulo has both families, so its
    // IPv6 server is chosen.
    rows[1]->setFocus();
    QTest::keyClick(rows[1], Qt::Key_Return);
    test::settle(std::chrono::milliseconds(20));
    EXPECT_EQ(calls->seen,
              (std::vector<std::string>{"automatic", "close", "choose ipv6.rj-p2.lab.test", "close",
                                        "choose ipv4.pub.lab.test", "close",
                                        "choose ipv6.sp-p1.lab.test", "close"}));

    // The capture starts only after the successful taps, and the log is emptied, so what follows
    // belongs to the failed tap alone.
    calls->seen.clear();
    calls->failChoose = true;
    test::LogCapture log;
    QTest::mouseClick(rows[2], Qt::LeftButton);
    test::settle(std::chrono::milliseconds(20));
    // One entry and no "close": the failure stops the sequence, and the list stays open for
    // another try.
    EXPECT_EQ(calls->seen, std::vector<std::string>{"choose ipv6.rj-p2.lab.test"});
    const auto lines = log.linesOf("Main");
    // Exactly one line in the "Main" log, and a guard for the lines[0] checks below. The line must
    // start with the severity and carry both the exception's text and the callback's name.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("SEVERE error ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("the server list changed"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("<PeerSelectionSettings.onChoose>"), std::string::npos) << lines[0];
}

TEST(PeerSelectionSettings, AChoiceThatRebuildsTheListWhileItIsTappedIsSafe) {
    // The controller's new state reaches the list before the tap is over.
    test::ScreenScene scene;
    Fixture f;
    auto calls = std::make_shared<Calls>();
    PeerSelectionSettingsOptions options = recording(f, calls);
    PeerSelectionSettings* list = nullptr;
    // The callback is needed to build the list but also has to reach it, so it captures the
    // pointer variable by reference and reads it only at the tap, when it has been set. The
    // fixture and the log are captured by value.
    options.onAutomatic = [&list, f, calls]() -> QCoro::Task<void> {
        PeerSelectionSettingsOptions next = recording(f, calls);
        next.manual = false;
        list->setOptions(next);
        // calls is a capture of the very callback that setOptions has just replaced in the
        // options. Reaching this entry therefore depends on the list keeping the running callback
        // alive until it ends.
        calls->seen.push_back("rebuilt");
        co_return;
    };
    // Made with new and given a parent, so the scene's window deletes it.
    list = new PeerSelectionSettings(options, &scene.window);
    list->resize(400, 500);
    scene.show();
    QTest::mouseClick(list->rows().front(), Qt::LeftButton);
    test::settle(std::chrono::milliseconds(20));
    // The "close" after "rebuilt" shows that the tap was carried through to its end although the
    // rows were renewed in the middle of it.
    EXPECT_EQ(calls->seen, (std::vector<std::string>{"rebuilt", "close"}));
    EXPECT_EQ(list->rows().size(), 4);
}

// --- the card

struct CardScene {
    // Members are built in the order of their declaration, not of this list, so provider has to
    // stay declared before service, which is built from it.
    CardScene() : provider(std::make_shared<test::FakeConnectivityProvider>()), service(provider) {}
    // Uses the default size and leaves the list factory null unless a test opens the dialog. The
    // window is the card's parent; a test that makes several cards deletes each one before the
    // next, since all are put at the same place.
    PeerSelection* card(bool automatic, bool loading, bool enabled, MeasurementPeerPtr server,
                        std::function<QWidget*()> list = nullptr) {
        auto* made = PeerSelection::renderPeerSelectionModal(
            &scene.window, automatic, loading, enabled, std::move(server), std::move(list),
            std::nullopt, PeerSelection::kDefaultHeight, PeerSelection::kDefaultWidth, &service);
        made->move(20, 20);
        return made;
    }
    test::ScreenScene scene{false, QSize(800, 600)};
    std::shared_ptr<test::FakeConnectivityProvider> provider;
    NetworkConnectionTypeService service;
};

// A server without a probe label names its place without a dangling " - ", in the card and
// in the list.
TEST(PeerSelection, ANameWithoutItsSecondPartHasNoDash) {
    // The "p2" in a name comes from the host, where it follows the dash in "rj-p2". These two
    // hosts, "saopaulo" and "rj", have no dash, so the name must end after the locality.
    const MeasurementPeerPtr ix =
        peer("ipv4.saopaulo.lab.test", "São Paulo", PeersGroups::ixPeers, 0, 20.0);
    const MeasurementPeerPtr isp = peer("ipv4.rj.lab.test", "Rio", PeersGroups::ispPeers, 0, 9.0);
    Fixture f;
    EXPECT_EQ(peerNameText(*ix), QStringLiteral("IX São Paulo"));
    EXPECT_EQ(peerNameText(*isp), QStringLiteral("Provedor Rio"));
    EXPECT_EQ(peerNameText(*f.rj4), QStringLiteral("IX Rio de Janeiro - p2"));
    EXPECT_EQ(PeerSelection::descriptionText(false, false, ix), QStringLiteral("IX São Paulo"));
    test::ScreenScene scene;
    PeerSelectionSettingsOptions options;
    options.availableLocalitiesV4 = {ix};
    PeerSelectionSettings list(options, &scene.window);
    QStringList names;
    for (const PeerRow* row : list.rows())
        names.append(row->name()->text());
    EXPECT_TRUE(names.contains(QStringLiteral("IX São Paulo"))) << names.join(", ").toStdString();
}

// The card takes the width it is given up to its own, and its description wraps rather than
// being cut: on a 335-wide card (the developer menu's) and in a 300-wide slot.
TEST(PeerSelection, TheCardFitsTheWidthItIsGiven) {
    Fixture f;
    CardScene s;
    auto* slot = new QWidget(&s.scene.window);
    auto* column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    // The card's width is the smaller of its own and the slot's: 500 in 600 gives 500, 335 in 600
    // gives 335, and both give 300 in a slot of 300.
    for (const int given : {500, 335}) {
        SCOPED_TRACE(given);
        for (const int room : {600, 300}) {
            SCOPED_TRACE(room);
            auto* card = PeerSelection::renderPeerSelectionModal(&s.scene.window, true, false, true,
                                                                 f.sp6, nullptr, std::nullopt, 70,
                                                                 given, &s.service);
            column->addWidget(card);
            slot->setGeometry(0, 0, room, 400);
            s.scene.show();
            // Applies the new geometry at once, so the widths below are measured after the layout
            // has run.
            column->activate();
            EXPECT_EQ(card->width(), std::min(given, room));
            // Only a lower bound: 70 is the height asked for, and a description that wraps onto
            // more lines may make the card taller.
            EXPECT_GE(card->height(), 70);
            const TavriText* description = nullptr;
            // The card is searched for the text widget that shows its description, since the same
            // words are what the test knows about it.
            for (const TavriText* text : card->findChildren<TavriText*>()) {
                if (text->text() == card->description())
                    description = text;
            }
            ASSERT_NE(description, nullptr);
            EXPECT_FALSE(description->elided());
            // The right edge of the text in the card's coordinates, so the offsets of the widgets
            // in between are counted too.
            EXPECT_LE(description->mapTo(card, QPoint(description->width(), 0)).x(), card->width());
            // Also takes the card out of the layout, so the next one has the slot to itself.
            delete card;
        }
    }
}

TEST(PeerSelection, DescribesTheServerInEachCase) {
    Fixture f;
    struct Case {
        bool automatic, loading;
        MeasurementPeerPtr server;
        const char* text;
    };
    // Loading wins over everything: the first case is automatic and has a server, yet shows the
    // loading text. A missing server comes next and gives the same text in automatic and manual
    // mode. Only then does the mode choose between the automatic label and the server's name.
    const Case cases[] = {
        {true, true, f.sp4, "Carregando Servidores"},
        {true, false, f.sp6, "Seleção Automática (Otimizada)"},
        {false, false, f.rj4, "IX Rio de Janeiro - p2"},
        {true, false, nullptr, "Nenhum servidor disponível"},
        {false, false, nullptr, "Nenhum servidor disponível"},
    };
    CardScene s;
    for (const Case& c : cases) {
        PeerSelection* card = s.card(c.automatic, c.loading, true, c.server);
        EXPECT_EQ(card->description(), QString::fromUtf8(c.text));
        // The bar must be there while loading and absent otherwise; both directions are checked by
        // comparing the two booleans.
        EXPECT_EQ(card->findChild<LoadingBar*>() != nullptr, c.loading) << c.text;
        EXPECT_EQ(card->cell()->column()->valueText()->text(), "Servidor");
        EXPECT_EQ(card->size(), QSize(500, 74));
        EXPECT_EQ(card->cell()->iconButton()->glyph(), U'\uEF01');
        EXPECT_NE(card->connectionIcon(), nullptr);
        delete card;
    }
}

// The design's grey12 reads 3.3:1 on the light card and 2.5:1 on the dark one: the
// description, loading or not, reads at 4.5:1 on the card it lies on.
TEST(PeerSelection, TheDescriptionReadsOnItsCardInBothThemes) {
    Fixture f;
    for (const bool dark : {false, true}) {
        for (const bool loading : {false, true}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (loading ? " loading" : ""));
            // The window is 540 wide so that a card of 500 placed at 20 keeps a margin of 20 on
            // both sides.
            test::ScreenScene scene(dark, QSize(540, 200));
            NetworkConnectionTypeService service(
                std::make_shared<test::FakeConnectivityProvider>());
            auto* card =
                PeerSelection::renderPeerSelectionModal(&scene.window, false, loading, true, f.rj6,
                                                        nullptr, std::nullopt, 74, 500, &service);
            card->move(20, 20);
            scene.show();
            // Contrast is measured on the painted pixels and not on the colour tokens, so whatever
            // the widget does to its colour while painting is counted.
            const QImage image = test::renderWidget(&scene.window);
            const QColor ground = scene.token(ColorToken::cardSurface);
            const TavriText* description = nullptr;
            for (const TavriText* text : card->findChildren<TavriText*>()) {
                if (text->text() == card->description())
                    description = text;
            }
            ASSERT_NE(description, nullptr);
            // Mapped to the window because the image shows the whole window, not the card.
            const QRectF box(description->mapTo(&scene.window, QPoint()), description->size());
            // Makes sure that text was painted in the box at all before its contrast is judged.
            EXPECT_GT(test::inkOtherThan(image, ground, box).pixels, 20);
            EXPECT_GE(test::strongestContrast(image, box, ground), kMinTextContrast);
            delete card;
        }
    }
}

TEST(PeerSelection, OpensTheListOnlyWhenEnabledWithinTheCardsWidthAnd80PercentOfTheWindow) {
    Fixture f;
    CardScene s;
    int made = 0;
    // Counts its calls, so the test can tell when a list is made. The 30 extra localities make the
    // content far taller than the dialog may be.
    auto longList = [&]() -> QWidget* {
        ++made;
        PeerSelectionSettingsOptions options = f.options(true);
        for (int i = 0; i < 30; ++i)
            options.availableLocalitiesV4.push_back(
                peer("ipv4.x" + std::to_string(i) + "-p1.lab.test", "Local " + std::to_string(i),
                     PeersGroups::ispPeers, 0, 50 + i));
        return new PeerSelectionSettings(options);
    };
    PeerSelection* disabled = s.card(true, false, false, f.sp4, longList);
    s.scene.show();
    QTest::mouseClick(disabled, Qt::LeftButton);
    QTest::mouseClick(disabled->cell()->iconButton(), Qt::LeftButton);
    // Neither the tap nor the button called the factory, so the list is not made in advance for a
    // card that cannot open it.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(disabled->dialog(), nullptr);
    delete disabled;

    PeerSelection* card = s.card(true, false, true, f.sp4, longList);
    card->show();
    QTest::mouseClick(card->cell()->iconButton(), Qt::LeftButton);
    ASSERT_NE(card->dialog(), nullptr);
    EXPECT_EQ(made, 1);
    QWidget* frame = card->dialog()->content();
    EXPECT_LE(frame->width(), 500);
    // The window is 600 high, and 80 percent of that is 480.
    EXPECT_LE(frame->height(), 480);
    EXPECT_EQ(frame->height(), 480);  // a long list takes all it may and scrolls
    ASSERT_NE(frame->findChild<PeerSelectionSettings*>(), nullptr);
    // Escape closes it without a choice.
    QTest::keyClick(card->dialog(), Qt::Key_Escape);
    // Accepts both outcomes of closing: the dialog is already gone, or it is finished but not yet
    // cleared from the card.
    EXPECT_TRUE(card->dialog() == nullptr || card->dialog()->isFinished());

    // A narrow window keeps the dialog inside it; a short list keeps it short.
    EXPECT_EQ(PeerSelection::dialogPlace(QSize(400, 600), QSize(500, 2000), 500),
              QRect(16, 60, 368, 480));
    // Here the content fits, so it keeps its size and is centred: (800 - 500) / 2 = 150 and (600 -
    // 200) / 2 = 200. In the narrow window above, margins of 16 leave 400 - 32 = 368 in width, the
    // height is cut from 2000 to 480, and (600 - 480) / 2 = 60 is the top.
    EXPECT_EQ(PeerSelection::dialogPlace(QSize(800, 600), QSize(500, 200), 500),
              QRect(150, 200, 500, 200));
    // Enter on the focused card, and a tap on it, open it as the button does.
    test::settle(std::chrono::milliseconds(20));
    card->setFocus();
    QTest::keyClick(card, Qt::Key_Return);
    // Each opening makes a new list, so the count goes up by one each time and also proves that
    // the dialog opened again after it was closed.
    EXPECT_EQ(made, 2);
    ASSERT_NE(card->dialog(), nullptr);
    card->dialog()->close();
    test::settle(std::chrono::milliseconds(20));
    // A point inside the card and at half its height of 74, given explicitly so that the tap does
    // not depend on the widget's centre.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(200, 37));
    EXPECT_EQ(made, 3);
}

// The card and the list in both themes and modes, and the loading card over the empty list:
// each text shows whole and each widget stays inside its card; the pictures are saved for a
// person to look at.
TEST(PeerSelection, RendersTheCardAndTheListForReview) {
    Fixture f;
    for (const bool dark : {false, true}) {
        for (const bool expert : {false, true}) {
            test::ScreenScene scene(dark, QSize(540, 640));
            PeerSelectionSettingsOptions options = f.options(expert);
            // A manual choice of Rio's IPv6 server, so the pictures show a highlighted row other
            // than the best one and the card names the same server.
            options.manual = true;
            options.selectedLocalityV6 = f.rj6;
            auto* list = new PeerSelectionSettings(options, &scene.window);
            // The card ends at 20 + 74 = 94, so the list starting at 120 does not overlap it, and
            // it ends at 620 in a window of 640.
            list->setGeometry(20, 120, 500, 500);
            auto provider = std::make_shared<test::FakeConnectivityProvider>(
                ConnectivityReport{ConnectivityTransport::wifi});
            NetworkConnectionTypeService service(provider);
            auto* card = PeerSelection::renderPeerSelectionModal(
                &scene.window, false, false, true, f.rj6, nullptr, std::nullopt, 74, 500, &service);
            card->move(20, 20);
            scene.show();
            QApplication::processEvents();
            test::expectWholeAndSave(&scene.window, QStringLiteral("peer_selection_%1_%2")
                                                        .arg(dark ? "dark" : "light")
                                                        .arg(expert ? "expert" : "standard"));
            // The card was given a pointer to service, which goes out of scope before scene does;
            // deleting it here ends it while service still exists.
            delete card;
        }
    }
    // The loading card and the empty list.
    test::ScreenScene scene(false, QSize(540, 420));
    // Only its connection service is used; the card and the empty list go into the other scene's
    // window.
    CardScene s;
    PeerSelection* loading = PeerSelection::renderPeerSelectionModal(
        &scene.window, true, true, true, nullptr, nullptr, std::nullopt, 74, 500, &s.service);
    loading->move(20, 20);
    auto* empty = new PeerSelectionSettings(PeerSelectionSettingsOptions{}, &scene.window);
    empty->setGeometry(20, 110, 500, 300);
    scene.show();
    QApplication::processEvents();
    test::expectWholeAndSave(&scene.window, QStringLiteral("peer_selection_loading_empty"));
}

}  // namespace
}  // namespace tavri
