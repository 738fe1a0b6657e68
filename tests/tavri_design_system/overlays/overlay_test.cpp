// The overlay layer and what opens on it: how a modal closes and reports, focus going in
// and back, a layer that cannot be dismissed, the modal's size, and where a tooltip's
// bubble and tail go near each edge of the window.
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/text/tavri_text.h"

#include "tavri_design_system/scene.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tavri {
namespace {

using test::ThemedWindow;

// What an awaited modal left behind. An empty `result` alone is ambiguous, because a modal closed
// without an answer reports none as well; `done` tells "still open" from "closed with nothing".
struct ModalOutcome {
    bool done = false;
    std::optional<QVariant> result;
};

// Both parameters are taken by value so that they live in the coroutine's own frame while it is
// suspended: the task stays alive until it answers, and the shared outcome can be written even if
// the test's other objects are gone by then. A QCoro task starts at once, so this runs up to the
// `co_await` within the call itself.
QCoro::Task<void> awaitModal(QCoro::Task<std::optional<QVariant>> task,
                             std::shared_ptr<ModalOutcome> outcome) {
    // The result is stored before `done` is set, so whoever sees `done` can read a final result.
    outcome->result = co_await task;
    outcome->done = true;
}

// Content of a fixed natural size.
class Box final : public QWidget {
  public:
    // The hint and the minimum hint are the same size, so a layout that respects them cannot
    // squeeze the box, and a measured frame size can be traced back to it. Taking no focus, the
    // box is no Tab stop either.
    explicit Box(QSize size) : size_(size) { setFocusPolicy(Qt::NoFocus); }
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }
    // Changing the hint alone would go unnoticed, since layouts cache it: `updateGeometry` is what
    // tells the parent's layout to ask again.
    void setHint(QSize size) {
        size_ = size;
        updateGeometry();
    }

  private:
    QSize size_;
};

// Opens a modal over the scene's window and keeps its waiting task for as long as the struct
// lives. Without an `onPressed` the modal has no close button, and without content it gets a plain
// box of 300 by 120.
struct OpenModal {
    explicit OpenModal(ThemedWindow& scene, std::function<void()> onPressed = nullptr,
                       QWidget* content = nullptr)
        : outcome(std::make_shared<ModalOutcome>()),
          driver(awaitModal(
              showTavriModal(content ? content : new Box(QSize(300, 120)), &scene.window, true,
                             QStringLiteral("Editar local"), std::nullopt, std::move(onPressed)),
              outcome)) {
        // Lets what the opening posted to the event loop arrive before the test looks at focus or
        // geometry.
        QApplication::processEvents();
    }
    // Must stay declared before `driver`: members are initialised in this order, and the
    // initialiser of `driver` copies `outcome`.
    std::shared_ptr<ModalOutcome> outcome;
    QCoro::Task<void> driver;
};

// Uses `find`, which does not create a host as a side effect, so a test can also ask whether
// anything was opened at all. Null stands both for no host and for a host with nothing open.
Overlay* topOverlay(ThemedWindow& scene) {
    auto* host = OverlayHost::find(&scene.window);
    return host ? host->top() : nullptr;
}

// Each way of closing runs in a scene of its own, with a button under the modal that holds the
// focus beforehand, so that there is a known place for the focus to return to.
TEST(Overlay, AModalClosesWithNoResultByATapOutsideEscapeOrItsCloseButton) {
    enum class Way { tapOutside, escape, closeButton };
    for (Way way : {Way::tapOutside, Way::escape, Way::closeButton}) {
        SCOPED_TRACE(static_cast<int>(way));
        ThemedWindow scene;
        auto* opener = new TavriButton(
            TavriButtonVariant::primary, TavriButtonState::defaultState, [] {},
            QStringLiteral("Abrir"), &scene.window);
        scene.show();
        opener->setFocus();
        // Records the order of two events: the press callback has to run while the outcome is not
        // yet done. `seen` is filled only after the modal is built, because the callback must
        // exist before the outcome it looks at; until then the null check keeps the flag false.
        bool pressedBeforeResult = false;
        std::shared_ptr<ModalOutcome> seen;
        OpenModal modal(scene, [&] { pressedBeforeResult = seen && !seen->done; });
        seen = modal.outcome;

        Overlay* overlay = topOverlay(scene);
        ASSERT_NE(overlay, nullptr);
        // The colour is read as ARGB: black with an alpha of 0x8A, that is 138 of 255, or about 54
        // percent.
        EXPECT_EQ(overlay->options().barrier->rgba(), 0x8A000000u);
        EXPECT_TRUE(overlay->isAncestorOf(scene.window.focusWidget()))
            << "focus moves into the dialog";
        auto* frame = qobject_cast<TavriModal*>(overlay->content());
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->closeButton(), nullptr);

        switch (way) {
            case Way::tapOutside:
                // A point close to the overlay's corner, well away from the centred dialog, so it
                // lands on the barrier.
                QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case Way::escape:
                // The key goes to the widget that holds the focus inside the dialog, so Escape has
                // to work from there and not just when the overlay itself receives it.
                QTest::keyClick(scene.window.focusWidget(), Qt::Key_Escape);
                break;
            case Way::closeButton:
                QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
                break;
        }
        QApplication::processEvents();
        EXPECT_TRUE(modal.outcome->done);
        EXPECT_FALSE(modal.outcome->result.has_value());
        // The callback belongs to the close button alone: a tap outside and Escape close the modal
        // without calling it.
        EXPECT_EQ(pressedBeforeResult, way == Way::closeButton);
        EXPECT_EQ(scene.window.focusWidget(), opener) << "focus returns to the opener";
        // Result and focus are due after one turn of the loop, the overlay's absence only after a
        // second, which leaves it time to go after it has reported.
        QApplication::processEvents();
        EXPECT_EQ(topOverlay(scene), nullptr);
    }
}

// A task that waits for a modal must not hang when the modal disappears without being closed.
// Three things can go from under it: the whole window, the layer that holds the overlays, or the
// widget the modal was opened from.
TEST(Overlay, AnAwaitedModalEndsWhenItsWindowHostOrOpenerIsDestroyed) {
    enum class Gone { window, host, opener };
    for (Gone gone : {Gone::window, Gone::host, Gone::opener}) {
        SCOPED_TRACE(static_cast<int>(gone));
        // Held by pointer so that the window can be destroyed in the middle of the test, while the
        // outcome and the waiting task live on.
        auto scene = std::make_unique<ThemedWindow>();
        // A screen of the window opens the modal over it, as the pages do.
        auto* screen = new QWidget(&scene->window);
        screen->resize(scene->window.size());
        scene->show();
        auto outcome = std::make_shared<ModalOutcome>();
        auto driver = awaitModal(
            showTavriModal(new Box(QSize(300, 120)), screen, true, QStringLiteral("Editar local")),
            outcome);
        QApplication::processEvents();
        ASSERT_NE(topOverlay(*scene), nullptr);
        // Becomes null by itself when the window is destroyed. The last check dereferences
        // `scene`, which is empty in the window case, and so runs only while this is set.
        QPointer<QWidget> window(&scene->window);

        switch (gone) {
            case Gone::window:
                scene.reset();
                break;
            case Gone::host:
                delete OverlayHost::find(&scene->window);
                break;
            case Gone::opener:
                delete screen;
                break;
        }
        QApplication::processEvents();
        EXPECT_TRUE(outcome->done) << "the task ends within one turn of the loop";
        EXPECT_FALSE(outcome->result.has_value());
        QApplication::processEvents();
        if (window) {
            EXPECT_EQ(topOverlay(*scene), nullptr) << "the overlay closes with its opener";
        }
    }
}

// The program's exit: the layer goes (or the window with it) while a modal opened from a row
// of another dialog is open. The modal belongs to that row and would hand focus back to it
// while the row is being destroyed, leaving the application's focus on freed memory.
TEST(Overlay, TearingDownAModalOpenedFromAnotherDialogLeavesFocusOnNoGoneWidget) {
    enum class Gone { host, window };
    for (Gone gone : {Gone::host, Gone::window}) {
        SCOPED_TRACE(static_cast<int>(gone));
        auto scene = std::make_unique<ThemedWindow>();
        scene->show();
        // The lower dialog: a column of buttons in an overlay of its own. The third one will open
        // the modal and so becomes its opener.
        auto* rows = new QWidget;
        auto* column = new QVBoxLayout(rows);
        QList<QWidget*> cells;
        for (const char* label : {"Sobre", "Central", "Configuração", "Feedback", "Sair"}) {
            auto* cell = new TavriButton(
                TavriButtonVariant::primary, TavriButtonState::defaultState, [] {},
                QString::fromUtf8(label));
            column->addWidget(cell);
            cells.append(cell);
        }
        OverlayOptions options;
        options.owner = &scene->window;
        OverlayHost::of(&scene->window)->open(rows, options);
        QTest::mouseClick(cells[2], Qt::LeftButton);
        // The opener has to hold the focus as the modal opens, as this is the widget the modal
        // would hand the focus back to; without it the test could pass without trying anything.
        cells[2]->setFocus(Qt::MouseFocusReason);
        auto outcome = std::make_shared<ModalOutcome>();
        auto driver =
            awaitModal(showTavriModal(new Box(QSize(300, 120)), cells[2], true,
                                      QString::fromUtf8("Configuração"), std::nullopt, [] {}),
                       outcome);
        QApplication::processEvents();
        // Both layers are open, the rows below and the modal above, before anything is torn down.
        ASSERT_EQ(OverlayHost::find(&scene->window)->overlays().size(), 2);

        // The addresses are noted while the buttons exist and are afterwards only compared, never
        // followed. A guarded pointer would not do here: it turns null with its widget and could
        // no longer be matched against a stale focus pointer.
        const QList<const void*> gonePlaces(cells.begin(), cells.end());
        if (gone == Gone::host)
            delete OverlayHost::find(&scene->window);
        else
            scene.reset();
        // Looked at before the loop turns again, so the focus is seen as the destruction itself
        // left it.
        EXPECT_FALSE(gonePlaces.contains(QApplication::focusWidget()))
            << "focus went back into a row that was being destroyed";
        // In the host case the window survives and keeps a focus widget of its own, which must not
        // be one of the destroyed buttons either.
        if (scene) {
            EXPECT_FALSE(gonePlaces.contains(scene->window.focusWidget()));
        }
        QApplication::processEvents();
        EXPECT_TRUE(outcome->done);
    }
}

TEST(Overlay, ATapInsideTheDialogLeavesItOpen) {
    ThemedWindow scene;
    scene.show();
    OpenModal modal(scene);
    Overlay* overlay = topOverlay(scene);
    ASSERT_NE(overlay, nullptr);
    // The click is sent to the overlay itself, at a point that lies over the content, so the
    // overlay has to tell by the position that this is no tap outside.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->content()->geometry().center());
    EXPECT_FALSE(modal.outcome->done);
    EXPECT_EQ(topOverlay(scene), overlay);

    // The barrier dims the page: 0x8A black over the light page colour.
    const QImage image = test::renderWidget(&scene.window);
    test::saveArtefact(image, QStringLiteral("modal-open-light"));
    // The share of the page's light that passes the barrier: 1 - 138 / 255 is about 0.459, which
    // takes the page's 0xF4 (244) down to 111.95, rounded to 112. The comparison below allows a
    // difference of 2 for the blending's own rounding.
    const double kept = 1 - 0x8A / 255.0;
    const int dimmed = static_cast<int>(std::lround(0xF4 * kept));
    EXPECT_TRUE(test::colourNearAt(image, QPointF(4, 4), QColor(dimmed, dimmed, dimmed), 2));
    // The box paints nothing of its own, so 50 pixels below the middle the modal's card shows
    // through, not dimmed by the barrier beneath it.
    EXPECT_TRUE(test::colourNearAt(image, overlay->content()->geometry().center() + QPoint(0, 50),
                                   scene.token(ColorToken::cardSurface)));
}

TEST(Overlay, OneOpenedAsNotDismissableIgnoresTapsOutsideAndEscape) {
    ThemedWindow scene;
    scene.show();
    OverlayOptions options;
    options.dismissable = false;
    auto* content = new TavriButton(
        TavriButtonVariant::primary, TavriButtonState::defaultState, [] {},
        QStringLiteral("Atualizar"));
    Overlay* overlay = OverlayHost::of(&scene.window)->open(content, options);
    // Two optionals, one in the other: the outer one says whether `finished` was emitted at all,
    // the inner one is the result it carried, which may itself be none.
    std::optional<std::optional<QVariant>> reported;
    QObject::connect(overlay, &Overlay::finished,
                     [&](std::optional<QVariant> result) { reported = result; });

    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::keyClick(scene.window.focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(reported.has_value());
    EXPECT_EQ(topOverlay(scene), overlay);

    // Not dismissable concerns the user's ways out only. Code can still close the overlay, and the
    // report arrives within the call: no turn of the loop lies between this and the check.
    overlay->close(QVariant(QStringLiteral("depois")));
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->value().toString(), QStringLiteral("depois"));
}

TEST(Overlay, TheAwaitingTaskGetsTheResultTheContentClosesWith) {
    ThemedWindow scene;
    scene.show();
    auto* content = new QWidget;
    // Created without a callback, because the callback needs the button's own pointer to find the
    // overlay it sits in; it is set on the next line.
    auto* choose = new TavriButton(TavriButtonVariant::tertiary, TavriButtonState::defaultState,
                                   nullptr, QStringLiteral("Escolher"), content);
    choose->setOnPressed([choose] { closeOverlayOf(choose, QVariant(42)); });
    content->resize(300, 60);
    OpenModal modal(scene, nullptr, content);
    // The value travels from the button through the overlay that encloses it into the awaiting
    // task: 42 goes in as a QVariant and comes out of the outcome as 42.
    QTest::mouseClick(choose, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(modal.outcome->done);
    ASSERT_TRUE(modal.outcome->result.has_value());
    EXPECT_EQ(modal.outcome->result->toInt(), 42);
}

// With `false` for shown, the task is finished before the call returns: the outcome is checked
// without a turn of the event loop. No host is created for it, so asking for a modal that is not
// to be shown leaves the window untouched.
TEST(Overlay, NotShownMeansNothingIsCreatedAndNoneAtOnce) {
    ThemedWindow scene;
    scene.show();
    auto outcome = std::make_shared<ModalOutcome>();
    auto driver = awaitModal(
        showTavriModal(new Box(QSize(100, 100)), &scene.window, false, QStringLiteral("Título")),
        outcome);
    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->result.has_value());
    EXPECT_EQ(OverlayHost::find(&scene.window), nullptr);
    EXPECT_TRUE(scene.window.findChildren<TavriModal*>().isEmpty());
}

TEST(Overlay, TheCloseButtonClosesOnlyItsOwnOverlay) {
    ThemedWindow scene;
    scene.show();
    // Both modals get an empty callback just to have a close button, so that the two could be
    // mixed up.
    OpenModal below(scene, [] {});
    OpenModal above(scene, [] {});
    auto* host = OverlayHost::find(&scene.window);
    ASSERT_EQ(host->overlays().size(), 2);
    // The top overlay is the one opened last, `above`. Its button must end that task and leave the
    // one below waiting, with its overlay still in the host.
    auto* frame = qobject_cast<TavriModal*>(host->top()->content());
    QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(above.outcome->done);
    EXPECT_FALSE(below.outcome->done);
    EXPECT_EQ(host->overlays().size(), 1);
}

TEST(Overlay, TheTitleStandsInTheMiddleOfTheModalWithOrWithoutItsCloseButton) {
    for (const bool closable : {false, true}) {
        SCOPED_TRACE(closable ? "closable" : "without close button");
        ThemedWindow scene;
        scene.show();
        // The lambda is wrapped in a `std::function` because a bare lambda and `nullptr` have no
        // common type for the conditional.
        OpenModal modal(scene, closable ? std::function<void()>([] {}) : nullptr);
        auto* frame = qobject_cast<TavriModal*>(topOverlay(scene)->content());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->closeButton() != nullptr, closable);
        const QImage image = test::renderWidget(frame);
        // The title row past the place of the close button, inside the frame's padding.
        const QRect band(
            QPoint(TavriModal::kPadding + 52, TavriModal::kPadding),
            QPoint(frame->width() - TavriModal::kPadding - 1, TavriModal::kPadding + 51));
        // Whatever in the band differs from the card's colour is taken for the title, and its
        // bounds give the place where the text was really drawn, not where its widget lies.
        const QRect title =
            test::inkOtherThan(image, scene.token(ColorToken::cardSurface), band, 40).bounds;
        ASSERT_FALSE(title.isEmpty());
        // The middle is that of the whole frame, not of the room left beside the close button: a
        // title centred in that room would sit off to one side once the button is there. Three
        // pixels are allowed for the shapes of the letters.
        EXPECT_NEAR(QRectF(title).center().x(), frame->width() / 2.0, 3);
    }
}

// The update prompt's way: two text buttons and no close button. The first takes the focus, and
// Tab goes round the two alone, never to a stop that shows nothing.
TEST(Overlay, TabGoesRoundTheDialogsControlsFromTheFirstOne) {
    ThemedWindow scene;
    // A control beneath the modal that could take the focus. It must not turn up among the stops
    // below, or Tab would have left the dialog.
    auto* under = new TavriButton(
        TavriButtonVariant::primary, TavriButtonState::defaultState, [] {},
        QStringLiteral("Abaixo"), &scene.window);
    scene.show();
    under->setFocus();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    std::vector<QWidget*> buttons;
    for (const char* label : {"MAIS TARDE", "ATUALIZAR"}) {
        buttons.push_back(new TavriButton(
            TavriButtonVariant::tertiary, TavriButtonState::defaultState, [] {},
            QString::fromUtf8(label)));
        row->addWidget(buttons.back());
    }
    OpenModal modal(scene, nullptr, content);
    EXPECT_EQ(scene.window.focusWidget(), buttons[0]);
    std::vector<QWidget*> stops;
    for (int i = 0; i < 4; ++i) {
        // The focus widget is asked for anew at each turn, so every Tab starts where the previous
        // one ended.
        QTest::keyClick(scene.window.focusWidget(), Qt::Key_Tab);
        stops.push_back(scene.window.focusWidget());
    }
    // The focus begins on the first button, so four presses go round twice: second, first, second,
    // first.
    EXPECT_EQ(stops, (std::vector<QWidget*>{buttons[1], buttons[0], buttons[1], buttons[0]}));
}

// The table fixes the limits: where the window has room, content of 100 is widened to 280, content
// of 600 is held at 500, and 400 stays as it is. In a window of 300 the width is 220 for narrow
// and wide content alike, so the window's limit goes before the least width.
TEST(Overlay, TheModalIsAsWideAsItsContentWithinItsLimitsAndTheWindow) {
    struct Case {
        int content;
        int window;
        int width;
    };
    for (const Case& c :
         {Case{600, 300, 220}, Case{600, 700, 500}, Case{600, 1600, 500}, Case{100, 300, 220},
          Case{100, 700, 280}, Case{100, 1600, 280}, Case{400, 700, 400}, Case{400, 1600, 400}}) {
        EXPECT_EQ(tavriModalWidth(c.content, c.window), c.width) << c.content << " in " << c.window;
    }
    // The same through a real frame: its content of 400 plus the padding.
    for (int window : {300, 700, 1600}) {
        ThemedWindow scene(false, QSize(window, 600));
        scene.show();
        OpenModal modal(scene, nullptr, new Box(QSize(400 - 2 * TavriModal::kPadding, 100)));
        const QRect frame = topOverlay(scene)->content()->geometry();
        EXPECT_EQ(frame.width(), window == 300 ? 220 : 400) << window;
        // `QRect::center` works in whole pixels with an inclusive right edge, so it lands one
        // short of half an even width. In the window of 300 the frame of 220 covers 40 to 259, and
        // (40 + 259) / 2 gives 149, which is 150 - 1.
        EXPECT_EQ(frame.center().x(), window / 2 - (window % 2 == 0 ? 1 : 0)) << window;
    }
}

// "Compartilhar relatório" over narrow content: the frame widens for the title rather than cut
// it, with or without the close button, as far as the window allows.
TEST(Overlay, TheModalIsWideEnoughForItsTitle) {
    for (const bool closable : {false, true}) {
        for (const int window : {520, 1100, 1600}) {
            SCOPED_TRACE(std::to_string(window) + (closable ? " closable" : ""));
            ThemedWindow scene(false, QSize(window, 700));
            scene.show();
            auto* content = new Box(QSize(120, 80));
            auto outcome = std::make_shared<ModalOutcome>();
            auto driver =
                awaitModal(showTavriModal(content, &scene.window, true,
                                          QString::fromUtf8("Compartilhar relatório"), std::nullopt,
                                          closable ? std::function<void()>([] {}) : nullptr),
                           outcome);
            QApplication::processEvents();
            auto* frame = qobject_cast<TavriModal*>(topOverlay(scene)->content());
            ASSERT_NE(frame, nullptr);
            EXPECT_FALSE(frame->titleText()->elided()) << frame->width();
            // Without this upper bound a frame that simply took its greatest width would pass as
            // well.
            EXPECT_LT(frame->width(), 400) << "no wider than the title needs";
        }
    }
}

TEST(Overlay, ContentTallerThanTheWindowScrollsInsideTheModal) {
    ThemedWindow scene(false, QSize(800, 400));
    scene.show();
    OpenModal modal(scene, nullptr, new Box(QSize(300, 1000)));
    auto* frame = qobject_cast<TavriModal*>(topOverlay(scene)->content());
    // The content alone, at 1000, is higher than the window of 400, so the frame stops at the
    // window's height less its margin.
    EXPECT_EQ(frame->height(), 400 - TavriModal::kWindowMarginY);
    QApplication::processEvents();
    // A range above zero means that the hidden part can be scrolled to and is not merely cut off.
    EXPECT_GT(frame->scrollArea()->verticalScrollBar()->maximum(), 0);
}

// A panel that opens, or text that arrives, after the modal opened: the frame follows, up
// to the window's limit, and scrolls only beyond it. The content sits inside a layout, as a
// screen's does, so the request travels up through it.
TEST(Overlay, TheModalFollowsItsContentsSizeAfterOpening) {
    struct Case {
        int grownTo;
        bool scrolls;
    };
    // One case of each kind: growth that still fits, shrinking below the first 120, and growth
    // past the window's limit.
    for (const Case& c : {Case{300, false}, Case{80, false}, Case{1000, true}}) {
        SCOPED_TRACE(c.grownTo);
        ThemedWindow scene(false, QSize(800, 600));
        scene.show();
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* part = new Box(QSize(300, 120));
        column->addWidget(part);
        OpenModal modal(
            scene, [] {}, content);
        auto* frame = qobject_cast<TavriModal*>(topOverlay(scene)->content());
        // What the frame adds around its content, measured and not assumed: its first height less
        // the 120 of the part. It stays the same as the content changes, so the expected heights
        // below can be built on it.
        const int chrome = frame->height() - 120;

        part->setHint(QSize(300, c.grownTo));
        // The request for a new layout climbs from the part to the frame through posted events,
        // and handling one may post the next, so several turns are given for it to settle.
        for (int turn = 0; turn < 10; ++turn)
            QApplication::processEvents();
        // For 300 and 80 this is the chrome plus the part; for 1000 the window's limit is the
        // smaller and wins, and this is the one case in which the scroll bar has a range.
        const int expected = std::min(chrome + c.grownTo, 600 - TavriModal::kWindowMarginY);
        EXPECT_EQ(frame->height(), expected);
        EXPECT_EQ(frame->y(), (600 - expected) / 2) << "still centred";
        EXPECT_EQ(frame->scrollArea()->verticalScrollBar()->maximum() > 0, c.scrolls);
    }
}

TEST(Overlay, ASheetRisesAtFullWidthFromTheBottom) {
    ThemedWindow scene(false, QSize(640, 480));
    scene.show();
    OverlayOptions options;
    options.kind = OverlayKind::sheet;
    Overlay* overlay = OverlayHost::of(&scene.window)->open(new Box(QSize(200, 221)), options);
    // The sheet keeps its content's height but not its width: the box asks for 200 by 221 and gets
    // the whole 640, with its top at 480 - 221 = 259.
    EXPECT_EQ(overlay->content()->geometry(), QRect(0, 480 - 221, 640, 221));
    // Following the window.
    scene.window.resize(700, 500);
    // In the resized window the top moves to 500 - 221 = 279 and the width to 700, so the sheet
    // still stands on the bottom edge.
    EXPECT_EQ(overlay->content()->geometry(), QRect(0, 500 - 221, 700, 221));
}

// Works on plain numbers without a widget, which lets each edge of the window be tried exactly.
// The bubble may be pushed sideways to stay inside, while the tip of the tail stays on the icon's
// centre line.
TEST(Tooltip, TheBubbleKeepsInsideTheMarginAndItsTailPointsAtTheIcon) {
    const QSizeF window(800, 600);
    const QSizeF bubble(300, 100);
    struct Case {
        const char* where;
        QRectF icon;
        bool below;
    };
    for (const Case& c : {Case{"middle", QRectF(388, 300, 24, 24), false},
                          Case{"left edge", QRectF(0, 300, 24, 24), false},
                          Case{"right edge", QRectF(776, 300, 24, 24), false},
                          Case{"bottom edge", QRectF(388, 576, 24, 24), false},
                          Case{"top edge", QRectF(388, 0, 24, 24), true},
                          Case{"top left corner", QRectF(4, 20, 24, 24), true}}) {
        SCOPED_TRACE(c.where);
        // A tail 35 long with a base 30 wide. Above the icon, bubble and tail need 100 + 35 = 135
        // pixels: an icon at 300 leaves room for that, with the bubble's top at about 165, while
        // icons at 0 and 20 do not, so there the bubble goes below.
        const TooltipGeometry g = tooltipGeometry(window, c.icon, bubble, 35, 30);
        EXPECT_EQ(g.below, c.below);
        EXPECT_GE(g.bubble.left(), kTooltipMargin);
        EXPECT_LE(g.bubble.right(), window.width() - kTooltipMargin);
        EXPECT_EQ(g.bubble.size(), bubble);
        // At the right edge the icon's centre is at 788. A bubble centred there would reach from
        // 638 to 938, past the window, so it has to move left, and the tail alone still points at
        // 788.
        EXPECT_DOUBLE_EQ(g.tip.x(), c.icon.center().x());
        EXPECT_DOUBLE_EQ(g.tip.y(), c.below ? c.icon.bottom() : c.icon.top());
        // The tail is a list of points: the two ends of its base first, the tip last. The checks
        // below rely on this order.
        EXPECT_EQ(g.tail.last(), g.tip);
        // The tail's base lies on the bubble's edge facing the icon, as wide as given.
        const double edge = c.below ? g.bubble.top() : g.bubble.bottom();
        EXPECT_NEAR(g.tail[0].y(), edge, 1.0);
        EXPECT_NEAR(g.tail[1].x() - g.tail[0].x(), 30, 1e-9);
        EXPECT_NEAR(std::abs(g.tip.y() - edge), 35, 1.0);
        if (!c.below) {
            EXPECT_GE(g.bubble.top(), kTooltipMargin);
        }
    }
    // Centred over the icon when there is room.
    const TooltipGeometry middle =
        tooltipGeometry(window, QRectF(388, 300, 24, 24), bubble, 35, 30);
    EXPECT_DOUBLE_EQ(middle.bubble.center().x(), 400);
}

// Each builder is a ready-made tooltip with fixed texts and looks. The window is never shown here:
// the values are read from the getters alone. The two latency cases differ in the colour passed
// in, and with none given the icon falls back to grey9.
TEST(Tooltip, TheBuildersCarryTheirTextsColoursGlyphsAndTails) {
    ThemedWindow scene;
    struct Case {
        TavriTooltip* tooltip;
        QString text;
        ColorToken background;
        char32_t glyph;
        ColorToken icon;
        double tailLength, tailBase;
    };
    const Case cases[] = {
        {TavriTooltip::bestPeer(&scene.window),
         QStringLiteral("Escolhe servidores independentes para IPv4 e IPv6. Prioriza servidores "
                        "na ordem provedor, Junxo e públicos e, como segundo critério, por menor "
                        "latência."),
         ColorToken::cardSurface, 0xE315, ColorToken::grey9, 35, 30},
        {TavriTooltip::emptyLatency(std::nullopt, IpFamily::ipv6, &scene.window),
         QStringLiteral("Servidor sem rota disponível em IPv6"), ColorToken::cardSurface, 0xE315,
         ColorToken::grey9, 35, 30},
        {TavriTooltip::emptyLatency(ColorToken::errorRed, IpFamily::ipv4, &scene.window),
         QStringLiteral("Servidor sem rota disponível em IPv4"), ColorToken::cardSurface, 0xE315,
         ColorToken::errorRed, 35, 30},
        {TavriTooltip::emptyMetricValue(&scene.window),
         QStringLiteral("Atualmente o TAVRI faz a medição da velocidade em apenas uma família "
                        "IP.\nAguarde por novas atualizações!"),
         ColorToken::grey5, 0xE315, ColorToken::grey9, 35, 30},
        {TavriTooltip::expertMode(&scene.window),
         QStringLiteral(
             "Ative o modo Expert para resultados técnicos mais detalhados no aplicativo, como "
             "por exemplo as métricas em IPv4 e IPv6.\n\nDesative o modo Expert para uma "
             "experiência mais simples, com foco em explicações e conclusões úteis para o "
             "consumidor comum.\n\nA ativação do modo Expert é indicado com a letra \"E\" "
             "aparecendo no menu e com o título \"Tavri Expert\" na página principal."),
         ColorToken::grey5, 0xE471, ColorToken::grey8, 56, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.tooltip->tooltipText(), c.text);
        // The background is compared as a reference to a token, the icon's colour below as the
        // colour that the token has in the scene's theme.
        EXPECT_EQ(c.tooltip->backgroundColor(), ColorRef(c.background));
        EXPECT_EQ(c.tooltip->glyph(), c.glyph);
        EXPECT_EQ(c.tooltip->iconColor(), scene.token(c.icon));
        EXPECT_EQ(c.tooltip->tailLength(), c.tailLength);
        EXPECT_EQ(c.tooltip->tailBaseWidth(), c.tailBase);
        EXPECT_EQ(c.tooltip->sizeHint(), QSize(24, 24));
    }
}

TEST(Tooltip, ATapOpensTheBubbleAndATapOutsideClosesIt) {
    for (bool dark : {false, true}) {
        ThemedWindow scene(dark, QSize(480, 560));
        auto* tooltip = TavriTooltip::expertMode(&scene.window);
        tooltip->move(40, 12);  // too close to the top: the bubble opens below
        scene.show();
        QTest::mouseClick(tooltip, Qt::LeftButton);
        ASSERT_NE(tooltip->bubble(), nullptr);
        // `bubble()` is the overlay that covers the window; the bubble as drawn is its content,
        // and its geometry is the one to measure.
        QWidget* bubble = tooltip->bubble()->content();
        // The geometry is worked out in fractions and a widget sits on whole pixels, hence the
        // pixel of slack at the sides.
        EXPECT_GE(bubble->geometry().left(), kTooltipMargin - 1);
        EXPECT_LE(bubble->geometry().right(), 480 - kTooltipMargin + 1);
        EXPECT_LE(bubble->geometry().bottom(), 560 - kTooltipMargin);
        EXPECT_GE(bubble->geometry().top(), tooltip->geometry().bottom());

        const QImage image = test::renderWidget(&scene.window);
        test::saveArtefact(image, QStringLiteral("tooltip-expert-%1").arg(dark ? "dark" : "light"));
        // The bubble's fill is grey5 just inside its body.
        const QRect at = bubble->geometry();
        EXPECT_TRUE(test::colourNearAt(image, QPointF(at.center().x(), at.bottom() - 4),
                                       scene.token(ColorToken::grey5)));
        // Its body text is grey9, as the cells' and notices' body texts.
        EXPECT_GT(test::inkOf(image, scene.token(ColorToken::grey9), at).pixels, 300);
        // Not a single pixel may have the common text colour, so the count above cannot come from
        // a text drawn partly in the wrong one.
        EXPECT_EQ(test::inkOf(image, scene.token(ColorToken::commonText), at).pixels, 0);

        // Ten pixels from the right and the bottom edge of the 480 by 560 window, outside the
        // bubble. The click goes to the overlay, which closes as any dismissable one does.
        QTest::mouseClick(tooltip->bubble(), Qt::LeftButton, {}, QPoint(470, 550));
        QApplication::processEvents();
        // The tooltip lets go of its overlay once it has closed, so null here means that no bubble
        // is open.
        EXPECT_EQ(tooltip->bubble(), nullptr);
    }
}

}  // namespace
}  // namespace tavri
