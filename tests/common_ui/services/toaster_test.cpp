// The real toasts on the overlay layer, timed by the manual scheduler: durations, sticky ones,
// replacement by key, dismissal, their place and colours, and a window that keeps its input.
#include "common_ui/services/toaster.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <QTest>
#include <cctype>

#include "support/gui_support.h"
#include "support/screen_support.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/toast_view.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// The scene with the real toaster: only the scheduler stays a fake.
struct ToastScene : test::ScreenScene {
    explicit ToastScene(bool dark = false) : ScreenScene(dark, QSize(900, 600)) {
        Provided<Toaster>::provide(&window, &Toaster::system());
        show();
    }
    QList<Overlay*> toasts() const {
        OverlayHost* host = OverlayHost::find(&window);
        return host ? host->toasts() : QList<Overlay*>();
    }
    QStringList titles() const {
        QStringList out;
        for (Overlay* toast : toasts())
            out << qobject_cast<ToastView*>(toast->content())->title();
        return out;
    }
    void settle() { scheduler.advance(0ms); }
    Toaster& toaster() { return Toaster::of(&window); }
};

Toast toast(QString title, std::optional<std::chrono::milliseconds> duration, QString key = {},
            ToastStyle style = ToastStyle::error) {
    return Toast{style, std::move(title), QStringLiteral("Descrição"), duration, std::move(key)};
}

TEST(Toasts, CloseAtTheirDurationStayWhenStickyAndGiveWayToTheirKey) {
    ToastScene scene;
    scene.toaster().show(&scene.window, toast("cinco", 5s));
    scene.toaster().show(&scene.window, toast("fixo", std::nullopt));
    scene.toaster().show(&scene.window, toast("chave 1", std::nullopt, "k"));
    scene.settle();
    EXPECT_EQ(scene.titles(), (QStringList{"chave 1", "fixo", "cinco"}));

    scene.toaster().show(&scene.window, toast("chave 2", std::nullopt, "k"));
    scene.settle();
    EXPECT_EQ(scene.titles(), (QStringList{"chave 2", "fixo", "cinco"}));

    scene.scheduler.advance(4999ms);
    EXPECT_EQ(scene.titles().size(), 3);
    scene.scheduler.advance(1ms);
    EXPECT_EQ(scene.titles(), (QStringList{"chave 2", "fixo"}));
    scene.scheduler.advance(10min);
    EXPECT_EQ(scene.titles(), (QStringList{"chave 2", "fixo"}));

    scene.toaster().dismiss(&scene.window, "k");
    scene.settle();
    EXPECT_EQ(scene.titles(), QStringList{"fixo"});
    scene.toaster().show(&scene.window, toast("outro", std::nullopt));
    scene.toaster().dismissAll(&scene.window);
    scene.settle();
    EXPECT_TRUE(scene.toasts().isEmpty());
}

TEST(Toasts, StackAtTheTopRightAndLeaveInputAndFocusWithTheWindow) {
    ToastScene scene;
    int pressed = 0;
    auto* below = new QPushButton("abaixo", &scene.window);
    below->setGeometry(20, 20, 120, 40);
    below->show();
    QObject::connect(below, &QPushButton::clicked, [&] { ++pressed; });
    below->setFocus();
    scene.toaster().show(&scene.window, toast("primeiro", std::nullopt));
    scene.toaster().show(&scene.window, toast("segundo", std::nullopt));
    scene.settle();

    const QList<Overlay*> toasts = scene.toasts();
    ASSERT_EQ(toasts.size(), 2);
    const QRect newest = toasts[0]->geometry(), older = toasts[1]->geometry();
    EXPECT_EQ(newest.right(), scene.window.width() - OverlayHost::kToastMargin - 1);
    EXPECT_EQ(newest.top(), OverlayHost::kToastMargin);
    EXPECT_EQ(older.top(), newest.bottom() + 1 + OverlayHost::kToastGap);
    EXPECT_EQ(newest.width(), ToastView::kWidth);

    EXPECT_EQ(QApplication::focusWidget(), below);
    // A press where no toast is reaches the window's own widget under the layer.
    EXPECT_EQ(scene.window.childAt(below->geometry().center()), below);
    QTest::mouseClick(scene.window.windowHandle(), Qt::LeftButton, {}, below->geometry().center());
    EXPECT_EQ(pressed, 1);

    // The close button of the older one closes it alone.
    auto* view = qobject_cast<ToastView*>(toasts[1]->content());
    QTest::mouseClick(view->closeButton(), Qt::LeftButton);
    scene.settle();
    EXPECT_EQ(scene.titles(), QStringList{"segundo"});
}

// The toasts keep off the window's controls (the app bar's menu and share buttons stand at
// the top right): they take the first free place of top right, bottom right, top centre,
// bottom centre, top left and bottom left, else the one covering the fewest.
TEST(Toasts, StandWhereTheyCoverNoControl) {
    struct Case {
        const char* blocked;  // the places that hold a button, by letter as listed above
        const char* expected;
    };
    const int w = 900, h = 600, m = OverlayHost::kToastMargin;
    // A button in the middle of each place's column of one toast.
    const auto spot = [&](char place, QSize column) {
        const int x = place == 'R' || place == 'r'   ? w - m - column.width() / 2
                      : place == 'C' || place == 'c' ? w / 2
                                                     : m + column.width() / 2;
        const int y = std::isupper(place) ? m + column.height() / 2 : h - m - column.height() / 2;
        return QPoint(x, y);
    };
    for (const Case& c : {Case{"", "R"}, Case{"R", "r"}, Case{"Rr", "C"}, Case{"RrC", "c"},
                          Case{"RrCc", "L"}, Case{"RrCcL", "l"}}) {
        SCOPED_TRACE(c.blocked);
        ToastScene scene;
        scene.toaster().show(&scene.window, toast("primeiro", std::nullopt));
        scene.settle();
        const QSize column = scene.toasts().first()->size();
        scene.toaster().dismissAll(&scene.window);
        scene.settle();
        for (const char* at = c.blocked; *at; ++at) {
            auto* button = new QPushButton("x", &scene.window);
            button->setGeometry(QRect(spot(*at, column) - QPoint(20, 20), QSize(40, 40)));
            button->show();
        }
        scene.toaster().show(&scene.window, toast("segundo", std::nullopt));
        scene.settle();
        const QRect shown = scene.toasts().first()->geometry();
        EXPECT_TRUE(shown.contains(spot(c.expected[0], column))) << shown.x() << "," << shown.y();
        for (auto* button : scene.window.findChildren<QPushButton*>())
            EXPECT_FALSE(shown.intersects(button->geometry()));
    }

    // Everywhere taken: the place that covers the fewest, and a second toast joins the first.
    ToastScene scene;
    for (const QPoint at :
         {QPoint(w - 60, 30), QPoint(w - 60, h - 30), QPoint(w / 2, 30), QPoint(w / 2, h - 30),
          QPoint(60, 30), QPoint(40, h - 30), QPoint(120, h - 30)}) {
        auto* button = new QPushButton("x", &scene.window);
        button->setGeometry(QRect(at - QPoint(10, 10), QSize(20, 20)));
        button->show();
    }
    scene.toaster().show(&scene.window, toast("primeiro", std::nullopt));
    scene.toaster().show(&scene.window, toast("segundo", std::nullopt));
    scene.settle();
    const QRect newest = scene.toasts()[0]->geometry(), older = scene.toasts()[1]->geometry();
    EXPECT_EQ(newest.topRight(), QPoint(w - m - 1, m)) << "one button covered, the first tried";
    EXPECT_EQ(older.top(), newest.bottom() + 1 + OverlayHost::kToastGap);
}

// Another page brings a button where the toast stands: it moves off it.
TEST(Toasts, MoveOffAControlShownBeneathThem) {
    ToastScene scene;
    scene.toaster().show(&scene.window, toast("primeiro", std::nullopt));
    scene.settle();
    const QRect before = scene.toasts().first()->geometry();
    auto* share = new QPushButton("compartilhar", &scene.window);
    share->setGeometry(QRect(before.center() - QPoint(20, 20), QSize(40, 40)));
    share->show();
    scene.settle();
    const QRect after = scene.toasts().first()->geometry();
    EXPECT_NE(after, before);
    EXPECT_FALSE(after.intersects(share->geometry()));
}

TEST(Toasts, EachStyleDrawsItsOwnColourInBothThemes) {
    for (const bool dark : {false, true}) {
        ToastScene scene(dark);
        for (const ToastStyle style :
             {ToastStyle::information, ToastStyle::warning, ToastStyle::error}) {
            SCOPED_TRACE(testing::Message() << "dark " << dark << " style " << int(style));
            scene.toaster().show(&scene.window, toast("Título", std::nullopt, {}, style));
            scene.settle();
            Overlay* shown = scene.toasts().first();
            const QImage image = test::renderWidget(shown->content());
            EXPECT_TRUE(test::colourNearAt(image, QPointF(image.width() - 8, image.height() - 8),
                                           scene.token(toastColors(style).fill)));
            EXPECT_GT(test::inkOf(image, scene.token(toastColors(style).accent)).pixels, 20);
            test::saveArtefact(
                image, QStringLiteral("toast_%1_%2").arg(int(style)).arg(dark ? "dark" : "light"));
            scene.toaster().dismissAll(&scene.window);
            scene.settle();
        }
    }
}

}  // namespace
}  // namespace tavri
