/*
 * Checks the frame drawn around the app's pages: which kind a window width gets, when the phone's
 * bottom bar and the rail's highlight show, how the menu dialog sizes and closes, and what margins
 * pages keep. Most tests build a test::Shell of a given size, navigate through its router, let the
 * event loop settle, then look widgets up by object name and compare their geometry or state.
 * Settling comes between action and check, because lookups and positions are only meaningful once
 * pages and layouts have caught up. The side tab is tested first alone, in a small window with its
 * own tap counter, then inside the full shell, where a tap must navigate.
 */
#include <gtest/gtest.h>

#include <any>
#include <tuple>
#include <vector>

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "common_ui/history/historico_layout_screen.h"
#include "common_ui/info/menu_screen.h"
#include "shell_fixture.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_ui/chrome/draggable_fab_screen.h"
#include "tavri_ui/chrome/scaffolds.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/pages/page_builders.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {
namespace {

// Looks through every nested frame under the window and returns the first one not hidden, or null
// if there is none. isVisibleTo asks about visibility relative to the window, so the answer does
// not depend on the window itself being on screen.
ScaffoldWithNestedNavigation* shownFrame(const test::Shell& shell) {
    for (auto* frame : shell.window.findChildren<ScaffoldWithNestedNavigation*>()) {
        if (frame->isVisibleTo(&shell.window))
            return frame;
    }
    return nullptr;
}

TEST(Frames, TheKindFollowsTheWindowWidthOnEveryResize) {
    test::Shell shell;
    shell.router->go("/");
    // The widths climb from 600 to 1400 and then drop back to 600 in the same shell, so the change
    // from rail to bottom bar is exercised as well as the growth. 900 and 1100 share a kind, which
    // covers a resize that must not change it.
    const std::vector<std::pair<int, FrameKind>> cases = {
        {600, FrameKind::navigationBar}, {900, FrameKind::railTablet},
        {1100, FrameKind::railTablet},   {1400, FrameKind::railDesktop},
        {600, FrameKind::navigationBar},
    };
    for (const auto& [width, kind] : cases) {
        shell.resize(width);
        SCOPED_TRACE(width);
        auto* frame = shownFrame(shell);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->frameKind(), kind);
        // The two rail kinds are one class, ScaffoldWithNavigationRail, told apart by tablet();
        // only the bottom bar has a class of its own. That is why the class is checked first and
        // the flag only when the cast to the rail succeeds.
        const bool bar = qobject_cast<ScaffoldWithNavigationBar*>(frame->frame()) != nullptr;
        EXPECT_EQ(bar, kind == FrameKind::navigationBar);
        if (auto* rail = qobject_cast<ScaffoldWithNavigationRail*>(frame->frame())) {
            EXPECT_EQ(rail->tablet(), kind == FrameKind::railTablet);
        }
        // The branch's page survives every change of frame.
        EXPECT_TRUE(shell.router->shell().branchPage(0)->isVisibleTo(&shell.window));
    }
}

TEST(Frames, ThePhoneBottomBarShowsOnTheBranchesOnlyWhileNoRunIsGoing) {
    test::Shell shell;
    shell.router->go("/historico");
    EXPECT_NE(shell.visible("bottom_navigation_bar"), nullptr);
    // Pushed over the history, the report hides the bar that the branch's own page has just shown.
    shell.router->pushNamed("Report");
    test::settle();
    EXPECT_EQ(shell.visible("bottom_navigation_bar"), nullptr);

    shell.router->go("/");
    // The three initial kinds, the cancelled one and the error show the bar. A completed
    // measurement still counts as going: its row expects the bar hidden, just like the setup and
    // bandwidth rows. The controller walks through all rows in one shell, so the bar also has to
    // come back after being hidden.
    const std::vector<std::pair<MeasurementStateKind, bool>> kinds = {
        {MeasurementStateKind::measurementInitial, true},
        {MeasurementStateKind::measurementTimeoutStateInitial, true},
        {MeasurementStateKind::measurementTimeoutCompletedStateInitial, true},
        {MeasurementStateKind::measurementControllerPerformingSetup, false},
        {MeasurementStateKind::measurementTimeoutStatePerformingSetup, false},
        {MeasurementStateKind::measurementTimeoutCompletedStatePerformingSetup, false},
        {MeasurementStateKind::measurementControllerPacketTrainInProgress, false},
        {MeasurementStateKind::measurementControllerPacketTrainCompleted, false},
        {MeasurementStateKind::measurementControllerBandwidthInProgress, false},
        {MeasurementStateKind::measurementControllerFinishingMeasurement, false},
        {MeasurementStateKind::measurementControllerCompleted, false},
        {MeasurementStateKind::measurementControllerCancelled, true},
        {MeasurementStateKind::measurementError, true},
    };
    for (const auto& [kind, shown] : kinds) {
        shell.controller.setKind(kind);
        test::settle();
        SCOPED_TRACE(std::string(stateKindName(kind)));
        auto* bar = qobject_cast<FloatingNavbar*>(shell.visible("bottom_navigation_bar"));
        EXPECT_EQ(bar != nullptr, shown);
        // While hidden, visible() gives null and there is no index to read. When shown, index 0
        // must be lit, since the shell stands on "/" throughout the loop.
        if (bar) {
            EXPECT_EQ(bar->currentIndex(), 0);
        }
    }
}

TEST(Frames, TheRailKeepsTheBranchAPageWasPushedFromAndLightsNoneForOtherPages) {
    test::Shell shell(1100);
    struct Case {
        const char* location;
        std::vector<const char*> pushed;
        int selected;  // -1: no item lit
    };
    // The page at the bottom of the pushed stack decides, not the one on top. "Avaliacao" over
    // "Report" from the history keeps item 1 lit, yet the same "Avaliacao" over
    // "CentralConhecimento" lights none, because the page beneath it has already left the
    // branches.
    const std::vector<Case> cases = {
        {"/historico", {"Report"}, 1},
        {"/", {"Report"}, 0},
        {"/historico", {"Report", "Avaliacao"}, 1},
        {"/historico", {"FilterHistory"}, 1},
        // The menu's pages and those reached by a link belong to neither branch.
        {"/historico", {"CentralConhecimento"}, -1},
        {"/", {"CentralConhecimento", "Avaliacao"}, -1},
        {"/", {"Sobre"}, -1},
        {"/developer_menu", {}, -1},
        {"/central_conhecimento/avaliacao", {}, -1},
    };
    // One shell serves all cases, so each go() must also drop the pages the previous case pushed;
    // otherwise the old selection would leak into the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " +" + std::to_string(c.pushed.size()));
        shell.router->go(c.location);
        for (const char* name : c.pushed)
            shell.router->pushNamed(name);
        test::settle();
        auto* rail = qobject_cast<FloatingNavbar*>(shell.visible("side_navigation_bar"));
        ASSERT_NE(rail, nullptr);
        EXPECT_EQ(rail->currentIndex(), c.selected);
        // The pills are checked one by one so that their own state agrees with currentIndex().
        // With -1 expected, i == c.selected is false for each i, so every pill must be unlit.
        for (int i = 0; i < int(rail->pills().size()); ++i)
            EXPECT_EQ(rail->pills()[i]->isCurrent(), i == c.selected) << i;
    }
}

TEST(Frames, TheWideTopBarOpensTheMenuDialogAndItsTitleGoesHome) {
    test::Shell shell(1400);
    std::vector<QWidget*> contexts;
    // Replaces the menu with a single named entry and records the context handed over. It has to
    // be set before the button is clicked, since the dialog asks for its content on opening.
    shell.chrome.menuDialogContent = [&](QWidget* context) {
        contexts.push_back(context);
        auto* entry = new QWidget;
        entry->setObjectName("menu_entry");
        entry->setMinimumHeight(40);
        return entry;
    };
    shell.router->go("/sobre");
    test::settle();
    shell.click("button_menu");
    auto* dialog = shell.visible("menu_dialog");
    ASSERT_NE(dialog, nullptr);
    // One opening must ask for the content exactly once. The context it gets has to lead to the
    // shell's router, which is how real entries find where to navigate.
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(AppNavigator::of(contexts[0]), shell.router.get());
    EXPECT_NE(shell.visible("menu_entry"), nullptr);
    const QRect placed(dialog->mapTo(&shell.window, QPoint(0, 0)), dialog->size());
    EXPECT_EQ(placed.top(), ScaffoldWithNavigationRail::kMenuTop);
    // QRect::right() is the last covered column, one less than the edge, hence the + 1 before
    // comparing with the distance from the 1400 px window's right side.
    EXPECT_EQ(placed.right() + 1, 1400 - ScaffoldWithNavigationRail::kMenuRight);
    EXPECT_EQ(placed.width(), ScaffoldWithNavigationRail::kMenuMaxWidth);

    auto* title = qobject_cast<AppBarTitleWidget*>(shell.visible("app_bar_title"));
    ASSERT_NE(title, nullptr);
    // The signal is emitted directly, so this covers what the click leads to and not the title's
    // mouse handling. The shell stands on "/sobre", which makes the arrival at "/" a real change.
    emit title->clicked();
    test::settle();
    EXPECT_EQ(shell.router->location(), "/");
}

TEST(Frames, TheMenuDialogHoldsTheMenuAndAnEntryOpensItsPageAndClosesTheDialog) {
    test::Shell shell(1400);
    shell.router->go("/historico");
    test::settle();
    shell.click("button_menu");
    auto* dialog = shell.visible("menu_dialog");
    ASSERT_NE(dialog, nullptr);
    QStringList entries;
    // findChildren ignores visibility, so entries inside a folded panel are listed too; the panel
    // is toggled only after this list is compared.
    for (auto* entry : dialog->findChildren<MenuTappable*>())
        entries.append(entry->text());
    EXPECT_EQ(entries,
              (QStringList{"TAVRI", "Termos de Uso", QString::fromUtf8("Política de Privacidade"),
                           "Central de Conhecimento", QString::fromUtf8("Configuração"), "Feedback",
                           "Sair"}));
    dialog->findChild<ExpandablePanelList*>()->toggle();
    for (auto* entry : dialog->findChildren<MenuTappable*>()) {
        if (entry->text() == "Termos de Uso")
            entry->click();
    }
    test::settle();
    EXPECT_EQ(shell.router->location(), "/termos");
    EXPECT_NE(shell.visible("page_TermosUso"), nullptr);
    auto* host = OverlayHost::find(&shell.window);
    // Either no host is left or it holds no overlay: both mean the dialog is closed.
    EXPECT_TRUE(host == nullptr || host->top() == nullptr);
}

// Layout requests climb one level per turn of the loop.
void settleLayout() {
    // A single turn would leave the outer widgets at their old size, and heights read then would
    // be those from before the change.
    for (int i = 0; i < 4; ++i)
        test::settle();
}

// Finds an entry by its exact text, accents included, whether or not it is visible. Returns null
// when nothing matches.
MenuTappable* menuEntry(QWidget* dialog, const QString& text) {
    for (auto* entry : dialog->findChildren<MenuTappable*>()) {
        if (entry->text() == text)
            return entry;
    }
    return nullptr;
}

// "Sobre" opening inside the dialog makes it grow: every row keeps its height and stays
// inside, where it can be clicked. "Configuração" then closes the menu before its modal
// opens, and closing the modal gives focus back to the menu button.
TEST(Frames, TheMenuDialogGrowsWithSobreAndGivesWayToTheSettingsModal) {
    test::Shell shell(1400, 900);
    shell.router->go("/");
    test::settle();
    // The pointer is kept because the last check compares the window's focus widget with this very
    // button.
    auto* menuButton = qobject_cast<QAbstractButton*>(shell.visible("button_menu"));
    ASSERT_NE(menuButton, nullptr);
    QTest::mouseClick(menuButton, Qt::LeftButton);
    settleLayout();
    auto* dialog = shell.visible("menu_dialog");
    ASSERT_NE(dialog, nullptr);
    const int closedHeight = dialog->height();

    dialog->findChild<ExpandablePanelList*>()->toggle();
    settleLayout();
    // Three rows of at least 52 px make 156, so the dialog must gain more than that. Had it kept
    // its height, the rows would have been squeezed or pushed outside, which the loop below checks
    // row by row.
    EXPECT_GT(dialog->height(), closedHeight + 3 * 52);
    for (auto* entry : dialog->findChildren<MenuTappable*>()) {
        SCOPED_TRACE(entry->text().toStdString());
        const QRect placed(entry->mapTo(dialog, QPoint(0, 0)), entry->size());
        EXPECT_TRUE(dialog->rect().contains(placed));
        EXPECT_GE(entry->height(), 52);
    }
    auto* header = dialog->findChild<ExpandablePanelList*>();
    // The panel itself must reach at least 64 + 156 = 220 px, so the growth has to belong to the
    // panel and not just to the dialog around it.
    EXPECT_GE(header->height(), 64 + 3 * 52);

    QTest::mouseClick(menuEntry(dialog, QString::fromUtf8("Configuração")), Qt::LeftButton);
    settleLayout();
    auto* host = OverlayHost::find(&shell.window);
    ASSERT_NE(host, nullptr);
    // With the menu still open there would be two overlays. Exactly one also means top() has
    // something to return on the next line.
    ASSERT_EQ(host->overlays().size(), 1) << "the menu closed before the modal opened";
    auto* modal = qobject_cast<TavriModal*>(host->top()->content());
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->titleText()->text(), QString::fromUtf8("Configuração"));
    EXPECT_EQ(shell.visible("menu_dialog"), nullptr);

    QTest::keyClick(host->top(), Qt::Key_Escape);
    settleLayout();
    EXPECT_TRUE(host->overlays().isEmpty());
    // The window's own focusWidget() is used, which remembers the focused child even when the
    // window is not the active one; QApplication::focusWidget() would then be null.
    EXPECT_EQ(shell.window.focusWidget(), menuButton);
}

// Where the window or the dialog's greatest height (604) leaves less room than the menu asks
// for, the dialog stops there and its content scrolls, so the last entry can still be reached.
TEST(Frames, TheMenuDialogStopsAtItsLimitAndScrolls) {
    struct Case {
        int windowHeight;
        int tallContent;  // 0: the program's menu, "Sobre" opened
        int height;
    };
    // The gap kept at the right is also the gap kept below, so it is subtracted from the window's
    // height together with the menu's top.
    const int fitsWindow =
        560 - ScaffoldWithNavigationRail::kMenuTop - ScaffoldWithNavigationRail::kMenuRight;
    // Each case meets a different limit. At 560 the window is what stops the dialog; at 1000 there
    // is room to spare, and content of 900 px runs into kMenuMaxHeight instead.
    for (const Case& c :
         {Case{560, 0, fitsWindow}, Case{1000, 900, ScaffoldWithNavigationRail::kMenuMaxHeight}}) {
        SCOPED_TRACE(c.windowHeight);
        test::Shell shell(1400, c.windowHeight);
        if (c.tallContent > 0) {
            // The callback holds c by reference. The shell that stores it is destroyed at the end
            // of the same loop turn, before c moves on to the next case.
            shell.chrome.menuDialogContent = [&](QWidget*) {
                auto* tall = new QWidget;
                tall->setMinimumHeight(c.tallContent);
                return tall;
            };
        }
        shell.router->go("/");
        test::settle();
        shell.click("button_menu");
        auto* dialog = shell.visible("menu_dialog");
        ASSERT_NE(dialog, nullptr);
        if (c.tallContent == 0)
            dialog->findChild<ExpandablePanelList*>()->toggle();
        settleLayout();
        EXPECT_EQ(dialog->height(), c.height);
        auto* area = dialog->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        // A scroll bar's maximum is above zero only when the content is taller than the viewport,
        // so this shows that the content was not squeezed to fit.
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        if (c.tallContent == 0) {
            auto* last = menuEntry(dialog, "Sair");
            // Scrolls just far enough, with no extra margin, then maps the entry into the
            // viewport, where its position already includes the scrolling. Contained there means
            // it can be seen and clicked whole.
            area->ensureWidgetVisible(last, 0, 0);
            const QRect placed(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
            EXPECT_TRUE(area->viewport()->rect().contains(placed));
        }
    }
}

TEST(Frames, DrawOnThePageBackgroundInBothThemesAtEveryWidth) {
    struct Case {
        int width;
        bool dark;
        bool expert;
        const char* location;
    };
    const std::vector<Case> cases = {
        {600, false, false, "/"},
        {600, true, true, "/historico"},
        {600, false, false, "/settings"},
        {1100, false, true, "/"},
        {1100, true, false, "/central_conhecimento/avaliacao"},
        {1400, false, true, "/report"},
        {1400, true, true, "/"},
    };
    for (const auto& c : cases) {
        test::Shell shell(c.width, 800, c.expert, c.dark);
        shell.router->go(c.location);
        shell.sideTab.setVisible();
        test::settle();
        const QImage image = test::renderWidget(&shell.window);
        // The location's slashes become underscores: "/historico" at 600 in dark gives
        // "frame_600_dark__historico.png". The expert flag is not part of the name, so two cases
        // differing only in it would share one file.
        QString name = QString("frame_%1_%2_%3.png")
                           .arg(c.width)
                           .arg(c.dark ? "dark" : "light")
                           .arg(QString(c.location).replace('/', '_').replace('?', '_'));
        test::saveArtefact(image, name);
        // Both branches are cast to FigmaThemeVariables so that the conditional has one common
        // type, through which pageBackground() is then called.
        const QColor page =
            QColor::fromRgba((c.dark ? static_cast<const FigmaThemeVariables&>(darkColors())
                                     : static_cast<const FigmaThemeVariables&>(lightColors()))
                                 .pageBackground());
        // The corner is checked at every width. The second point, ten pixels above the bottom of
        // the 800 px window, counts only above 768, so the 600 cases pass there whatever is drawn.
        EXPECT_TRUE(test::colourNearAt(image, QPointF(2, 2), page)) << name.toStdString();
        // Beside the page (the report and the evaluation page fill their middle).
        EXPECT_TRUE(test::colourNearAt(image, QPointF(120, 790), page) || c.width <= 768)
            << name.toStdString();
    }
}

TEST(Frames, APaddedPageHasOneMarginInEitherFrame) {
    // The phone frame pads its page itself; the wide frames leave that to the page.
    for (const int width : {600, 1400}) {
        SCOPED_TRACE(width);
        test::Shell shell(width, 800);
        shell.router->go("/historico");
        test::settle();
        QWidget* page = shell.visible("page_Historico");
        ASSERT_NE(page, nullptr);
        auto* screen = page->findChild<HistoricoLayoutScreen*>();
        ASSERT_NE(screen, nullptr);
        const QRect inWindow(screen->mapTo(&shell.window, QPoint(0, 0)), screen->size());
        // Columns count from 0 and right() is inclusive: at 600 wide, a screen ending at column
        // 583 leaves 584 to 599, and 600 - 1 - 583 = 16.
        EXPECT_EQ(shell.window.width() - 1 - inWindow.right(), 16);
        // Only the phone frame has the page against the window's left edge; in the wide one the
        // rail lies between them.
        if (width == 600) {
            EXPECT_EQ(inWindow.left(), 16);
        }
    }
}

// Beside the rail every page stops 16 px short of the window's right and bottom edges, as
// the history does, whether it has margins of its own, cards that fill it or a scroll bar.
TEST(Frames, BesideTheRailEveryPageKeepsTheSameRightAndBottomMargin) {
    const std::vector<std::pair<const char*, const char*>> pages = {
        {"/", "MeasurementLayoutScreen"},
        {"/historico", "page_Historico"},
        {"/settings", "page_Settings"},
        {"/developer_menu", "page_DeveloperMenu"},
        {"/central_conhecimento", "page_CentralConhecimento"},
        {"/central_conhecimento/avaliacao", "page_Avaliacao"},
        {"/sobre", "page_Sobre"},
        {"/termos", "page_TermosUso"},
        {"/privacidade", "page_Privacidade"},
        {"/faq", "page_PerguntasFrequentes"},
    };
    for (const int width : {1100, 1600}) {
        for (const auto& [location, name] : pages) {
            SCOPED_TRACE(std::to_string(width) + " " + location);
            test::Shell shell(width, 800);
            shell.router->go(location);
            test::settle();
            QWidget* page = shell.visible(name);
            ASSERT_NE(page, nullptr);
            const QRect inWindow(page->mapTo(&shell.window, QPoint(0, 0)), page->size());
            // The page, or the frame's scroll bar beside it, ends 16 short of the edge.
            int rightmost = inWindow.right();
            // Climbs from the page to the nearest enclosing scroll area whose vertical bar shows,
            // and takes that area's outer right edge, bar included. Without such an area the
            // page's own edge stands. At 1100 wide, either must be column 1083.
            for (QWidget* above = page->parentWidget(); above; above = above->parentWidget()) {
                auto* area = qobject_cast<QAbstractScrollArea*>(above);
                if (area != nullptr && area->verticalScrollBar()->isVisible()) {
                    rightmost = area->mapTo(&shell.window, area->rect().topRight()).x();
                    break;
                }
            }
            EXPECT_EQ(width - 1 - rightmost, 16);
            // Nothing of the page in the margin, down to the window's last row.
            const QImage image = test::renderWidget(&shell.window);
            const QColor ground = QColor::fromRgba(lightColors().pageBackground());
            // The right strip leaves out the top 72 rows. The bottom strip starts at the page's
            // left edge, so what the rail draws beside the page does not count as ink.
            const QRectF right(width - 16, 72, 16, 800 - 72);
            const QRectF bottom(inWindow.left(), 800 - 16, width - inWindow.left(), 16);
            EXPECT_EQ(test::inkOtherThan(image, ground, right, 2).pixels, 0);
            EXPECT_EQ(test::inkOtherThan(image, ground, bottom, 2).pixels, 0);
        }
    }
}

// The side tab alone over a page of the window.
struct SideTab : test::ProvidedWindow {
    // The layout has no margins, so the host fills the window and the tab's positions can be
    // compared directly with window coordinates. Adding the host to the layout makes it the
    // window's child. The tap callback captures this, so a SideTab must stay where it was built.
    explicit SideTab(int width) : test::ProvidedWindow(width, 700) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        host = new DraggableFABScreenProviderState(new QWidget, &sideTab, [this] { ++taps; });
        layout->addWidget(host);
        sideTab.setVisible();
        window.show();
        test::settle();
    }
    // Asks the host each time, because the tab can go away: once hidden, this returns null.
    DraggableFABScreen* tab() const { return host->tab(); }

    DraggableFABScreenProviderState* host;
    int taps = 0;
};

TEST(SideTab, IsWideWithItsTextBeyondMobileAndNarrowOnMobile) {
    for (const auto& [width, tabWidth, text] :
         std::vector<std::tuple<int, int, bool>>{{900, 167, true}, {600, 40, false}}) {
        SideTab side(width);
        ASSERT_NE(side.tab(), nullptr);
        EXPECT_EQ(side.tab()->tabWidth(), tabWidth);
        EXPECT_EQ(side.tab()->showsText(), text);
        // The tab rests against the right edge: x is 900 - 167 = 733 at y 250 on the wide window,
        // and 600 - 40 = 560 at y 150 on the narrow one.
        EXPECT_EQ(side.tab()->target(), QPoint(width - tabWidth, width > 768 ? 250 : 150));
        test::saveArtefact(test::renderWidget(&side.window), QString("side_tab_%1.png").arg(width));
    }
    // Built narrow and then widened, the tab must take the wide size on a live resize, not only at
    // construction.
    SideTab side(600);
    side.resize(900, 700);
    EXPECT_EQ(side.tab()->tabWidth(), 167);
}

TEST(SideTab, DragsWithinTheWindowAndGoesBackToItsPlaceOnResize) {
    SideTab side(900);
    DraggableFABScreen* tab = side.tab();
    tab->panStart(QPoint(800, 260));
    tab->panUpdate(QPoint(700, 300));
    // The pointer moved by (-100, +40), and the tab moves by the same amount from its resting
    // place: (733, 250) becomes (633, 290).
    EXPECT_EQ(tab->target(), QPoint(633, 290));
    // Far outside the window the target stops at the edges, keeping the whole tab inside: first
    // the bottom left corner, then the top right one at (733, 0).
    tab->panUpdate(QPoint(-5000, 5000));
    EXPECT_EQ(tab->target(), QPoint(0, 700 - DraggableFABScreen::kHeight));
    tab->panUpdate(QPoint(5000, -5000));
    EXPECT_EQ(tab->target(), QPoint(900 - 167, 0));

    side.resize(1000, 700);
    // Both coordinates of the drag are dropped: from (733, 0) the tab returns to y 250, and x
    // follows the new width to 833.
    EXPECT_EQ(side.tab()->target(), QPoint(1000 - 167, 250));
}

TEST(SideTab, TheFirstDoubleTapLeavesItFlushAndTheSecondTucksItIn) {
    SideTab side(900);
    DraggableFABScreen* tab = side.tab();
    tab->doubleTap();
    // The first double tap leaves the target at x 733, so there is nothing to animate. The second
    // moves it to 900 - 175 = 725, and the third brings it back to 733.
    EXPECT_EQ(tab->target(), QPoint(900 - 167, 250));
    EXPECT_FALSE(tab->animating());
    tab->doubleTap();
    EXPECT_EQ(tab->target(), QPoint(900 - (167 + 8), 250));
    tab->doubleTap();
    EXPECT_EQ(tab->target(), QPoint(900 - 167, 250));
}

TEST(SideTab, ATapHidesItThenCallsBack) {
    SideTab side(900);
    side.tab()->tap();
    test::settle();
    EXPECT_EQ(side.taps, 1);
    EXPECT_FALSE(side.sideTab.visible());
    // The tab is gone after the tap, so it is asked for again here; a pointer kept from before the
    // tap must not be used.
    EXPECT_EQ(side.tab(), nullptr);
}

}  // namespace
}  // namespace tavri

namespace tavri {
namespace {

TEST(SideTab, InEitherFrameOpensTheEvaluationPage) {
    // One width for the bottom bar and one for the rail. Unlike the tests above, the tap's
    // callback is the shell's own, so the result shows in the router's location as well as in the
    // cleared side tab.
    for (int width : {600, 1400}) {
        test::Shell shell(width);
        shell.router->go("/");
        shell.sideTab.setVisible();
        test::settle();
        auto* tab = qobject_cast<DraggableFABScreen*>(shell.visible("draggable_fab"));
        ASSERT_NE(tab, nullptr) << width;
        tab->tap();
        test::settle();
        EXPECT_EQ(shell.router->location(), "/central_conhecimento/avaliacao") << width;
        EXPECT_FALSE(shell.sideTab.visible());
    }
}

}  // namespace
}  // namespace tavri
