#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "shell_fixture.h"
#include "support/gui_support.h"
#include "tavri_database/date_time.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_ui/navigation/routes.h"

namespace tavri {
namespace {

// What a person would call a stop: its accessible name, else its text, else its object name.
std::string nameOf(const QWidget* widget) {
    QString name = widget->accessibleName();
    if (name.isEmpty())
        if (auto* button = qobject_cast<const QAbstractButton*>(widget))
            name = button->text();
    if (name.isEmpty())
        name = widget->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(widget->metaObject()->className());
    return name.toStdString();
}

// Whether the ring shows: the stop drawn with the keyboard leading differs from it drawn
// without.
bool ringDrawn(QWidget* widget) {
    KeyboardFocus& keyboard = KeyboardFocus::instance();
    keyboard.setActive(false);
    const QImage plain = test::renderWidget(widget);
    keyboard.setActive(true);
    return test::renderWidget(widget) != plain;
}

struct Walk {
    std::vector<std::string> names;
    std::vector<std::string> problems;
};

// Presses Tab from the window's first stop until the focus comes back to it, checking at
// every stop that it lies whole inside the window, is not hidden and shows its ring.
Walk tabWalk(test::Shell& shell, int most = 60) {
    Walk walk;
    QApplication::setActiveWindow(&shell.window);
    test::settle();
    // Start where the window's chain starts, as the first Tab into it does.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QWidget* first = nullptr;
    for (int i = 0; i < most; ++i) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from ? from : &shell.window, Qt::Key_Tab);
        test::settle();
        QWidget* stop = QApplication::focusWidget();
        if (stop == nullptr || stop == first)
            break;
        if (first == nullptr)
            first = stop;
        const std::string name = nameOf(stop);
        walk.names.push_back(name);
        const QRect inWindow(stop->mapTo(&shell.window, QPoint(0, 0)), stop->size());
        if (!stop->isVisible() || stop->visibleRegion().isEmpty() ||
            !shell.window.rect().contains(inWindow))
            walk.problems.push_back(name + " is not in sight");
        if (!ringDrawn(stop))
            walk.problems.push_back(name + " shows no ring");
    }
    return walk;
}

std::string joined(const std::vector<std::string>& names) {
    std::string all;
    for (const std::string& name : names)
        all += (all.empty() ? "" : " | ") + name;
    return all;
}

// A Tab walk whose stops are all in sight and ringed, and begin with `stops`.
void expectWalk(test::Shell& shell, const std::vector<std::string>& stops) {
    const Walk walk = tabWalk(shell);
    EXPECT_EQ(walk.problems, std::vector<std::string>{}) << joined(walk.names);
    ASSERT_GE(walk.names.size(), stops.size()) << joined(walk.names);
    EXPECT_EQ(std::vector<std::string>(walk.names.begin(), walk.names.begin() + long(stops.size())),
              stops)
        << joined(walk.names);
}

TEST(KeyboardPath, EveryStopOfTheHistoryAndSettingsIsInSightInOrderAndRinged) {
    struct Screen {
        const char* location;
        std::vector<std::string> stops;
    };
    const std::vector<Screen> screens = {
        {"/historico", {"Open menu", "Medição", "Histórico"}},
        {"/settings",
         {"Open menu", "Medição", "Histórico", "Claro", "Escuro", "De acordo com o sistema",
          "Geolocalização dos Testes"}},
    };
    for (bool dark : {false, true}) {
        for (const Screen& screen : screens) {
            SCOPED_TRACE(std::string(screen.location) + (dark ? " dark" : " light"));
            test::Shell shell(1100, 860, false, dark);
            shell.router->go(screen.location);
            test::settle();
            expectWalk(shell, screen.stops);
        }
    }
}

TEST(KeyboardPath, TheHomeAndTheReportAreWalkedAsTheyAreReadAtEveryWidth) {
    // The bar, then the rail (or, on a phone, the page, then the bottom bar), then the page top
    // to bottom and left to right: the server card above the start button.
    struct Screen {
        int width;
        bool report;
        std::vector<std::string> stops;
    };
    const std::vector<Screen> screens = {
        {520, false, {"Open menu", "peer_selection", "Iniciar medição", "Medição", "Histórico"}},
        {1100, false, {"Open menu", "Medição", "Histórico", "peer_selection", "Iniciar medição"}},
        {1600, false, {"Open menu", "Medição", "Histórico", "peer_selection", "Iniciar medição"}},
        {520, true, {"Back Button", "Share report", "Open menu", "tavri::NavTabStrip"}},
        {1100,
         true,
         {"Open menu", "Medição", "Histórico", "Back Button", "Share report",
          "tavri::NavTabStrip"}},
        {1600,
         true,
         {"Open menu", "Medição", "Histórico", "Back Button", "Share report", "tavri::NavTabStrip",
          "Medir Novamente"}},
    };
    for (bool dark : {false, true}) {
        for (const Screen& screen : screens) {
            SCOPED_TRACE(std::to_string(screen.width) + (screen.report ? " report" : " home") +
                         (dark ? " dark" : " light"));
            test::Shell shell(screen.width, 860, false, dark);
            shell.router->go("/");
            if (screen.report) {
                // A stored run, as the home and the history open it: it can be shared.
                TavriMeasurementEntity stored;
                stored.id = 7;
                stored.dataMedicao = DateTime::utcFromMillis(1'700'000'000'000);
                shell.router->pushNamed("Report",
                                        std::make_shared<const TavriMeasurementEntity>(stored));
            }
            test::settle();
            expectWalk(shell, screen.stops);
        }
    }
}

TEST(KeyboardPath, TheFirstTabInANewWindowRingsTheStopTheWindowFocusedUnseen) {
    // A window system hands keys to the window, which passes them on to its focused control:
    // both see the key.
    const std::vector<std::pair<int, std::string>> seconds = {
        {520, "peer_selection"}, {1100, "Medição"}, {1600, "Medição"}};
    for (const auto& [width, second] : seconds) {
        SCOPED_TRACE(width);
        KeyboardFocus::instance().setActive(false);
        test::Shell shell(width, 860);
        shell.router->go("/");
        test::settle();
        // As the window system activates a new window once it is mapped: it picks its first stop.
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.windowHandle()->requestActivate();
        test::settle();
        shell.window.windowHandle()->requestActivate();
        test::settle();
        QWidget* first = QApplication::focusWidget();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(nameOf(first), "Open menu");
        EXPECT_FALSE(showsFocusRing(first));
        QTest::keyClick(shell.window.windowHandle(), Qt::Key_Tab);
        test::settle();
        EXPECT_EQ(QApplication::focusWidget(), first);
        EXPECT_TRUE(showsFocusRing(first));
        QTest::keyClick(shell.window.windowHandle(), Qt::Key_Tab);
        test::settle();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(nameOf(QApplication::focusWidget()), second);
    }
}

TEST(KeyboardPath, EachTabOfTheReportIsWalkedWithItsContentAtEveryWidth) {
    // A measurement with values, so that every tab has its controls.
    TavriMeasurementEntity measured;
    measured.id = 7;
    measured.dataMedicao = DateTime::utcFromMillis(1'700'000'000'000);
    measured.downloadBps = 91.5e6;
    measured.uploadBps = 21.5e6;
    measured.latenciaMs = 12;
    measured.jitterMs = 2;
    measured.perdaPacotesPercentual = 0;
    const auto measurement = std::make_shared<const TavriMeasurementEntity>(measured);
    const std::vector<std::string> activities = {"Por que valores de referência são tão baixos?",
                                                 "Streaming",
                                                 "Trabalho e Estudo",
                                                 "Redes sociais",
                                                 "Jogos online",
                                                 "Produção de conteúdo",
                                                 "HD",
                                                 "4K"};
    const std::vector<std::string> tips(4, "Expandir");
    // The desktop alone has the link and the metrics panel beside the card.
    std::vector<std::string> beside = {"Medir Novamente"};
    beside.insert(beside.end(), 5, "Expandir");
    auto then = [](std::vector<std::string> stops, const std::vector<std::string>& more) {
        stops.insert(stops.end(), more.begin(), more.end());
        return stops;
    };
    struct Screen {
        int width;
        int tab;
        // What follows the tab strip, to the end of the walk.
        std::vector<std::string> stops;
    };
    const std::vector<Screen> screens = {
        {520, 0, {}},
        {520, 1, then(then({"tavri::PageScrollView"}, activities), {"Como avaliamos"})},
        {520, 2, tips},
        {1100, 0, {}},
        {1100, 1, then(then({"tavri::PageScrollView"}, activities), {"Como avaliamos"})},
        {1100, 2, tips},
        {1600, 0, beside},
        {1600, 1, then(then(activities, beside), {"Como avaliamos"})},
        {1600, 2, then(tips, beside)},
    };
    for (bool dark : {false, true}) {
        for (const Screen& screen : screens) {
            SCOPED_TRACE(std::to_string(screen.width) + " tab " + std::to_string(screen.tab) +
                         (dark ? " dark" : " light"));
            test::Shell shell(screen.width, 860, false, dark);
            QApplication::setActiveWindow(&shell.window);
            shell.router->go("/");
            shell.router->pushNamed("Report", measurement);
            test::settle();
            NavTabStrip* strip = nullptr;
            for (auto* candidate : shell.window.findChildren<NavTabStrip*>())
                if (candidate->isVisible())
                    strip = candidate;
            ASSERT_NE(strip, nullptr);
            strip->setFocus(Qt::TabFocusReason);
            for (int i = 0; i < screen.tab; ++i)
                QTest::keyClick(strip, Qt::Key_Right);
            test::settle();
            const Walk walk = tabWalk(shell);
            EXPECT_EQ(walk.problems, std::vector<std::string>{}) << joined(walk.names);
            const auto at = std::find(walk.names.begin(), walk.names.end(), "tavri::NavTabStrip");
            ASSERT_NE(at, walk.names.end()) << joined(walk.names);
            EXPECT_EQ(std::vector<std::string>(at + 1, walk.names.end()), screen.stops)
                << joined(walk.names);
        }
    }
}

TEST(KeyboardPath, AWidgetMadeLaterTakesItsPlaceInTheChainAsItIsRead) {
    test::GuiApplication application;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* top = new QPushButton("top");
    auto* bottom = new QPushButton("bottom");
    layout->addWidget(top);
    layout->addWidget(bottom);
    window.show();
    QApplication::setActiveWindow(&window);
    test::settle();
    // Made after the one below it, as a replaced card is.
    auto* middle = new QPushButton("middle");
    layout->insertWidget(1, middle);
    test::settle();
    // The window handed top its focus unseen, and a first Tab would only show it there: the
    // keyboard brings the focus anew.
    top->clearFocus();
    top->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), top);
    QTest::keyClick(top, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), middle);
    QTest::keyClick(middle, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), bottom);
}

TEST(KeyboardPath, StartingTheRunByKeyboardHandsTheFocusToTheCloseButton) {
    for (int width : {520, 1100, 1600}) {
        SCOPED_TRACE(width);
        test::Shell shell(width, 860);
        QApplication::setActiveWindow(&shell.window);
        shell.router->go("/");
        test::settle();
        QWidget* start = shell.visible("ButtonStartMeasurement");
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Space);
        // What the controller answers to the start.
        shell.controller.setKind(MeasurementStateKind::measurementControllerPerformingSetup);
        test::settle();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), "close_button");
        EXPECT_TRUE(focused->isVisible());
        EXPECT_TRUE(showsFocusRing(focused));
    }
}

// The run's end takes the close button away and opens the report: a keyboard user goes on from
// the report's tabs at every width, not from the frame around the whole window or the menu.
TEST(KeyboardPath, TheReportOfARunStartedByKeyboardTakesTheFocusOnItsTabs) {
    for (int width : {520, 1100, 1600}) {
        SCOPED_TRACE(width);
        test::Shell shell(width, 1000);
        QApplication::setActiveWindow(&shell.window);
        shell.router->go("/");
        test::settle();
        QWidget* start = shell.visible("ButtonStartMeasurement");
        ASSERT_NE(start, nullptr);
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Space);
        shell.controller.setKind(MeasurementStateKind::measurementControllerPerformingSetup);
        test::settle();
        MeasurementControllerState completed(MeasurementStateKind::measurementControllerCompleted);
        completed.measurementContext = std::make_shared<MeasurementContext>(false);
        TavriMeasurementEntity measured;
        measured.dataMedicao = DateTime::utcFromMillis(1'700'000'000'000);
        completed.measurementContext->measurementEntity = measured;
        completed.measurementContext->storedMeasurementId = 1;
        shell.controller.setState(completed);
        for (int turn = 0; turn < 1000 && shell.router->location() != "/report"; ++turn)
            QTest::qWait(10);
        ASSERT_EQ(shell.router->location(), "/report");
        test::settle();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focused), nullptr) << nameOf(focused);
        EXPECT_TRUE(focused->isVisible()) << nameOf(focused);
        EXPECT_EQ(nameOf(focused), "tavri::NavTabStrip");
        EXPECT_TRUE(showsFocusRing(focused));
    }
}

TEST(KeyboardPath, TheSideTabTakesTheFocusWithItsRingAndOpensTheEvaluationOnEnter) {
    for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        test::Shell shell(1100, 860);
        QApplication::setActiveWindow(&shell.window);
        shell.router->go("/");
        shell.router->pushNamed("Report");
        shell.sideTab.setVisible();
        test::settle();
        QWidget* tab = shell.visible("draggable_fab");
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->focusPolicy() & Qt::TabFocus);
        tab->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(ringDrawn(tab));
        QTest::keyClick(tab, key);
        test::settle();
        EXPECT_FALSE(shell.sideTab.visible());
        EXPECT_EQ(shell.router->topState()->route, Routes::avaliacao);
    }
}

TEST(KeyboardPath, EscapeAndAltLeftGoBackFromAPushedPageAsTheBackButtonDoes) {
    for (auto [key, modifiers] :
         {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)}}) {
        SCOPED_TRACE(key);
        test::Shell shell(1100, 860);
        QApplication::setActiveWindow(&shell.window);
        shell.router->go("/historico");
        shell.router->pushNamed("Settings");
        test::settle();
        ASSERT_EQ(shell.router->topState()->route, Routes::settings);
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : shell.router->view(), key, modifiers);
        test::settle();
        EXPECT_EQ(shell.router->topState()->route, Routes::historico);
        // On a section's own page there is nowhere to go back to.
        QTest::keyClick(shell.router->view(), key, modifiers);
        test::settle();
        EXPECT_EQ(shell.router->topState()->route, Routes::historico);
    }
}

// The one shown widget of `T` whose accessible name is `name`, or null.
template <typename T>
T* shownNamed(const test::Shell& shell, const QString& name) {
    for (T* widget : shell.window.findChildren<T*>())
        if (widget->isVisible() && widget->accessibleName() == name)
            return widget;
    return nullptr;
}

TEST(KeyboardPath, GoingBackHandsTheFocusToTheControlThatOpenedThePage) {
    enum class Way { escape, altLeft, backButton };
    for (Way way : {Way::escape, Way::altLeft, Way::backButton}) {
        SCOPED_TRACE(static_cast<int>(way));
        // The phone's menu is a page: its row stays there under the page it opens.
        test::Shell shell(520, 860);
        QApplication::setActiveWindow(&shell.window);
        shell.router->go("/");
        shell.router->pushNamed("Menu");
        test::settle();
        auto* row = shownNamed<QAbstractButton>(shell, QStringLiteral("Central de Conhecimento"));
        ASSERT_NE(row, nullptr);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key_Space);
        test::settle();
        ASSERT_EQ(shell.router->topState()->route, Routes::centralConhecimento);
        QWidget* focused = QApplication::focusWidget();
        switch (way) {
            case Way::escape:
                QTest::keyClick(focused ? focused : shell.router->view(), Qt::Key_Escape);
                break;
            case Way::altLeft:
                QTest::keyClick(focused ? focused : shell.router->view(), Qt::Key_Left,
                                Qt::AltModifier);
                break;
            case Way::backButton: {
                QWidget* back = shell.visible("back_button");
                ASSERT_NE(back, nullptr);
                QTest::mouseClick(back, Qt::LeftButton);
                break;
            }
        }
        test::settle();
        ASSERT_EQ(shell.router->topState()->route, Routes::menu);
        EXPECT_EQ(QApplication::focusWidget(), row) << nameOf(QApplication::focusWidget());
        // The ring shows as the last input left it: after a click, none.
        EXPECT_EQ(showsFocusRing(row), way != Way::backButton);
    }
}

TEST(KeyboardPath, AltLeftGoesBackWhereverTheFocusIsAndMovesNothingElse) {
    test::Shell shell(1100, 860);
    QApplication::setActiveWindow(&shell.window);
    shell.router->go("/historico");
    test::settle();
    // On a section's own page it leads nowhere; the rail, which takes Left, stays as it is.
    auto* pill = shownNamed<FloatingNavbarPill>(shell, QString::fromUtf8("Histórico"));
    ASSERT_NE(pill, nullptr);
    pill->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pill, Qt::Key_Left, Qt::AltModifier);
    test::settle();
    EXPECT_EQ(shell.router->topState()->route, Routes::historico);
    EXPECT_EQ(QApplication::focusWidget(), pill);

    // From the report's scroll area, which takes Left too.
    shell.router->pushNamed("Report");
    test::settle();
    QAbstractScrollArea* area = nullptr;
    for (auto* candidate : shell.router->topPage()->findChildren<QAbstractScrollArea*>())
        if (candidate->isVisible() && area == nullptr)
            area = candidate;
    ASSERT_NE(area, nullptr);
    area->setFocus(Qt::TabFocusReason);
    QTest::keyClick(area, Qt::Key_Left, Qt::AltModifier);
    test::settle();
    EXPECT_EQ(shell.router->topState()->route, Routes::historico);
}

}  // namespace
}  // namespace tavri
