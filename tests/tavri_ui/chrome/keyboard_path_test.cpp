#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "shell_fixture.h"
#include "support/gui_support.h"
#include "tavri_design_system/focus_ring.h"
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
        if (QWidget* from = QApplication::focusWidget()) {
            QTest::keyClick(from, Qt::Key_Tab);
        } else {
            QWidget* next = shell.window.nextInFocusChain();
            while (next != &shell.window && (!(next->focusPolicy() & Qt::TabFocus) ||
                                             !next->isVisible() || !next->isEnabled()))
                next = next->nextInFocusChain();
            next->setFocus(Qt::TabFocusReason);
        }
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
            const Walk walk = tabWalk(shell);
            EXPECT_EQ(walk.problems, std::vector<std::string>{}) << joined(walk.names);
            ASSERT_GE(walk.names.size(), screen.stops.size()) << joined(walk.names);
            EXPECT_EQ(std::vector<std::string>(walk.names.begin(),
                                               walk.names.begin() + long(screen.stops.size())),
                      screen.stops)
                << joined(walk.names);
        }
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

}  // namespace
}  // namespace tavri
