// The real toasts on the overlay layer, timed by the manual scheduler: durations, sticky ones,
// replacement by key, dismissal, their place and colours, and a window that keeps its input.
#include "common_ui/services/toaster.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "support/gui_support.h"
#include "support/screen_support.h"
#include "tavri_design_system/overlay_host.h"
#include "tavri_design_system/tavri_icon_button.h"
#include "tavri_design_system/toast_view.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// The scene with the real toaster: only the scheduler stays a fake.
struct ToastScene : test::ScreenScene {
    explicit ToastScene(bool dark = false) : ScreenScene(dark, QSize(900, 600)) {
        Provided<Toaster>::provide(&window, nullptr);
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
