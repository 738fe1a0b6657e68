/*
 * Checks when a keyboard focus ring is painted and where it lies, mostly by rendering a control
 * before and after a focus change and comparing the pixels. A table of factories supplies the
 * controls, and a bounding box of the changed pixels stands for the ring. The tests share one
 * hidden state, whether the keyboard or the pointer was used last, so the order of presses, focus
 * changes and key clicks matters within each. Later tests cover focus handed on from a vanished
 * control, the ring's two colours and the calendar's days.
 */
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"

#include "tavri_design_system/scene.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include <gtest/gtest.h>

namespace tavri {
namespace {

using test::ThemedWindow;

// A focusable control and where its ring must lie, in its own coordinates.
struct Control {
    // Names the control in the failure trace.
    const char* name;
    // Builds the control under the given parent, which then owns it.
    std::function<QWidget*(QWidget* parent)> make;
    // Defaults to the widget's whole box; an entry overrides it when the ring surrounds just a
    // part.
    std::function<QRect(QWidget*)> ring = [](QWidget* w) { return w->rect(); };
};

// Returns factories rather than widgets, because each theme needs its own instance inside its own
// window.
std::vector<Control> controls() {
    return {
        {"TavriButton",
         [](QWidget* p) {
             return new TavriButton(
                 TavriButtonVariant::primary, TavriButtonState::defaultState, [] {},
                 QStringLiteral("Iniciar medição"), p);
         }},
        {"TavriButton tertiary",
         [](QWidget* p) {
             return new TavriButton(
                 TavriButtonVariant::tertiary, TavriButtonState::defaultState, [] {},
                 QStringLiteral("Salvar"), p);
         }},
        {"TavriIconButton",
         [](QWidget* p) {
             return new TavriIconButton(tavri_icons::menu, 52, 24, ColorToken::commonIcon, p);
         }},
        {"TavriToggle", [](QWidget* p) { return new TavriToggle([](bool) {}, true, p); }},
        {"segment",
         [](QWidget* p) {
             // The control under test is the second button inside the selector, not the selector
             // itself. value(1) yields null instead of asserting if there are fewer than two
             // buttons.
             auto* selector = new AnimatedSegmentedButton(
                 {{QStringLiteral("a"), QStringLiteral("IPv4")},
                  {QStringLiteral("b"), QStringLiteral("IPv6")}},
                 0, [](int) {}, 200, p);
             return selector->findChildren<QAbstractButton*>().value(1);
         }},
        {"FloatingNavbarPill",
         [](QWidget* p) {
             auto* pill = new FloatingNavbarPill(floatingNavbarItems()[0], true, p);
             pill->setBreakpoint(Breakpoint::DESKTOP, 1600);
             return pill;
         }},
        {"NavTabStrip",
         [](QWidget* p) {
             // The strip is a single focus stop holding two tabs, so its ring is expected around
             // tab 0 and not around the strip. toAlignedRect rounds the tab's fractional box
             // outwards to whole pixels.
             auto* strip =
                 new NavTabStrip({QStringLiteral("Resultado"), QStringLiteral("Avaliação")},
                                 TopNavBarVariant::resultado, new TabController(2, 0, p), p);
             strip->resize(300, strip->sizeHint().height());
             return strip;
         },
         [](QWidget* w) { return static_cast<NavTabStrip*>(w)->tabRect(0).toAlignedRect(); }},
        {"TavriTab",
         [](QWidget* p) {
             return new TavriTab(QStringLiteral("Streaming"), tavri_icons::streaming, false, {}, p);
         }},
        {"TavriTooltip", [](QWidget* p) { return TavriTooltip::bestPeer(p); }},
        {"HyperlinkText",
         [](QWidget* p) {
             return new HyperlinkText(
                 TextStyle::regular14, QStringLiteral("Veja mais"), [] {}, p);
         }},
        {"CalendarHeader",
         [](QWidget* p) {
             auto* header = new CalendarHeader(
                 QStringLiteral("Período"), QStringLiteral("Selecione um período"), true,
                 std::nullopt, [] {}, p);
             header->resize(360, header->height());
             return header;
         }},
        {"a card with a ring laid over its children",
         [](QWidget* p) {
             auto* card = TavriCard::rounded(new QLabel(QStringLiteral("ID do medidor")),
                                             std::nullopt, 24, std::nullopt, p);
             // The card is given a focus policy and a ring by hand here, which lets the test cover
             // installFocusRing on a plain container whose child label fills part of it.
             card->setFocusPolicy(Qt::StrongFocus);
             card->resize(240, 60);
             installFocusRing(card);
             return card;
         }},
    };
}

// Where two renderings differ.
QRect changedArea(const QImage& a, const QImage& b) {
    // Grows a bounding box from a null rectangle, so identical images give an empty result.
    // Differences at (2,3) and (10,3) give x 2 to 10 on row 3, including unchanged pixels between
    // them. Both images must have the same size, as b is read at a's coordinates.
    QRect area;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
}

// A press on the window's empty corner, as a click elsewhere makes one.
void pressElsewhere(ThemedWindow& scene) {
    // Two pixels in from the bottom right, (418,198) in a 420 by 200 window, which is clear of the
    // controls placed from (20,20).
    const QPoint corner(scene.window.width() - 2, scene.window.height() - 2);
    QTest::mousePress(&scene.window, Qt::LeftButton, {}, corner);
    QTest::mouseRelease(&scene.window, Qt::LeftButton, {}, corner);
}

// Takes each control through pointer focus, Tab focus, a press elsewhere and two keys, comparing
// each rendering with the one made while unfocused.
TEST(FocusRing, ShowsOnlyForTheKeyboardAndLiesWholeInsideEveryControl) {
    for (bool dark : {false, true}) {
        for (const Control& c : controls()) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            ThemedWindow scene(dark, QSize(420, 200));
            // A second focus stop, so that focus can leave the control and come back with a chosen
            // reason.
            auto* away = new QLabel(&scene.window);
            away->setFocusPolicy(Qt::StrongFocus);
            away->move(0, 180);
            QWidget* control = c.make(&scene.window);
            // Applies the size hint just to controls narrower than 30 px; the widths set by the
            // factories, such as 300 or 360, stay.
            if (control->size() != control->sizeHint() && control->width() < 30)
                control->resize(control->sizeHint());
            control->move(20, 20);
            scene.show();
            away->setFocus(Qt::OtherFocusReason);
            // The baseline has to be taken while the other label holds the focus, or a ring could
            // already be part of it.
            const QImage plain = test::renderWidget(control);

            // A click gives the focus without a ring: tabs, radios and icon buttons alike.
            pressElsewhere(scene);
            control->setFocus(Qt::MouseFocusReason);
            // Without the focus the next comparison would pass for the wrong reason.
            ASSERT_TRUE(control->hasFocus());
            EXPECT_EQ(test::renderWidget(control), plain);

            // Tab gives it the ring, drawn along the inside of its box on all four sides.
            away->setFocus(Qt::OtherFocusReason);
            // The focus had to go to the label first: setFocus on the widget that already has it
            // does nothing, and the new reason would be lost.
            control->setFocus(Qt::TabFocusReason);
            const QImage ringed = test::renderWidget(control);
            const QRect ring = c.ring(control);
            const QRect changed = changedArea(plain, ringed);
            // Stops here when nothing changed, since the edges of an empty rectangle mean nothing
            // in the checks below.
            ASSERT_FALSE(changed.isEmpty());
            // One pixel of slack on each edge: for a ring whose right edge is 239, a change ending
            // at 238 passes and one ending at 237 fails.
            EXPECT_LE(std::abs(changed.left() - ring.left()), 1);
            EXPECT_LE(std::abs(changed.top() - ring.top()), 1);
            EXPECT_LE(std::abs(changed.right() - ring.right()), 1);
            EXPECT_LE(std::abs(changed.bottom() - ring.bottom()), 1);
            const QPoint middle = ring.center();
            // The bounding box alone would also fit a ring broken in places, so the middle of each
            // side is probed too.
            for (QPoint side :
                 {QPoint(middle.x(), ring.top() + 1), QPoint(middle.x(), ring.bottom() - 1),
                  QPoint(ring.left() + 1, middle.y()), QPoint(ring.right() - 1, middle.y())}) {
                // A 5 by 5 square centred on the probe. Where it reaches past the image, copy()
                // fills both pictures with the same transparent pixels, which count as no change.
                const QRect band(side - QPoint(2, 2), QSize(5, 5));
                EXPECT_FALSE(changedArea(plain.copy(band), ringed.copy(band)).isEmpty())
                    << "no ring at " << side.x() << "," << side.y();
            }

            // A click elsewhere takes the ring away and a key brings it back.
            pressElsewhere(scene);
            EXPECT_EQ(test::renderWidget(control), plain);
            // A modifier pressed alone must not count as keyboard use, while F2 below does. Both
            // keys go straight to the control.
            QTest::keyClick(control, Qt::Key_Shift);
            EXPECT_EQ(test::renderWidget(control), plain);
            QTest::keyClick(control, Qt::Key_F2);
            EXPECT_FALSE(changedArea(plain, test::renderWidget(control)).isEmpty());
        }
    }
}

// Both ways end with the focus arriving by the Tab reason, the one that brings the ring in the
// test above, yet after pointer use no ring may show.
TEST(FocusRing, AFocusHandedOnFromAControlThatWentShowsNoRing) {
    // What Qt does when the focused control is hidden (a page replaced), and what follows when
    // it is destroyed (a toast closing): the focus moves on as Tab moves it.
    const std::vector<std::pair<const char*, std::function<void(QWidget*, QWidget*)>>> ways = {
        {"hidden", [](QWidget* going, QWidget*) { going->hide(); }},
        {"destroyed",
         [](QWidget* going, QWidget* next) {
             // Deleting leaves no focus widget, so the hand-over is made explicitly; in the hidden
             // case Qt moves the focus itself.
             delete going;
             next->setFocus(Qt::TabFocusReason);
         }},
    };
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        ThemedWindow scene(false, QSize(300, 200));
        auto* next =
            new TavriIconButton(tavri_icons::menu, 52, 24, ColorToken::commonIcon, &scene.window);
        next->move(20, 20);
        auto* going =
            new TavriIconButton(tavri_icons::close, 52, 24, ColorToken::commonIcon, &scene.window);
        going->move(20, 100);
        scene.show();
        pressElsewhere(scene);
        going->setFocus(Qt::MouseFocusReason);
        // Confirms the starting point: the press has switched keyboard mode off.
        ASSERT_FALSE(KeyboardFocus::instance().active());
        leave(going, next);
        // A ring missing from a control without the focus would prove nothing.
        ASSERT_EQ(QApplication::focusWidget(), next);
        EXPECT_FALSE(showsFocusRing(next));
        // The keyboard still brings the ring.
        QTest::keyClick(next, Qt::Key_Tab);
        // Asks for the current focus widget, because Tab may have moved the focus on from next.
        EXPECT_TRUE(showsFocusRing(QApplication::focusWidget()));
    }
}

TEST(FocusRing, StandsOutOnTheSelectedPillAndOnThePage) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ThemedWindow scene(dark, QSize(300, 120));
        auto* pill = new FloatingNavbarPill(floatingNavbarItems()[0], true, &scene.window);
        pill->setBreakpoint(Breakpoint::DESKTOP, 1600);
        pill->move(20, 20);
        scene.show();
        // The window handed its one stop the focus unseen: the keyboard brings it anew.
        pill->clearFocus();
        // Works only after clearFocus, since a widget that already has the focus gets no new focus
        // event.
        pill->setFocus(Qt::TabFocusReason);
        const QImage image = test::renderWidget(pill);
        test::saveArtefact(image, dark ? "focus-ring-pill-dark" : "focus-ring-pill-light");
        // The outer line in the text colour, the inner one in the page colour: one of the two
        // stands out of whatever fill lies under it.
        const QPoint top(pill->width() / 2, 0);
        // Probed at the middle of the top edge: row 1 must be near the text colour and row 2 near
        // the page colour, within 40 to allow for blended edges.
        EXPECT_TRUE(
            test::colourNearAt(image, top + QPoint(0, 1), scene.token(ColorToken::commonText), 40));
        EXPECT_TRUE(test::colourNearAt(image, top + QPoint(0, 2),
                                       scene.token(ColorToken::pageBackground), 40));
    }
}

TEST(FocusRing, TheCalendarRingsItsKeyboardDayAndEnterPicksIt) {
    ThemedWindow scene(false, QSize(420, 420));
    // The clock takes microseconds, hence the milliseconds times 1000. A day in mid-month keeps
    // the step to the left within the month shown.
    FakeClock clock(QDateTime(QDate(2025, 8, 14), QTime(9, 0)).toMSecsSinceEpoch() * 1000);
    auto* calendar = new RangeCalendar(clock, &scene.window);
    calendar->resize(360, 320);
    std::vector<std::vector<QDate>> picked;
    QObject::connect(calendar, &RangeCalendar::picked,
                     [&](const std::vector<QDate>& dates) { picked.push_back(dates); });
    scene.show();
    // The day view, not the calendar, takes the focus and the keys.
    QWidget* days = calendar->dayView();
    ASSERT_NE(days, nullptr);
    days->setFocus(Qt::TabFocusReason);
    const QDate today = calendar->selectedDate();
    QTest::keyClick(days, Qt::Key_Left);
    const QDate day = calendar->selectedDate();
    EXPECT_LT(day, today);
    const QImage image = test::renderWidget(calendar);
    const QRect cell = calendar->cellRect(day);
    // The cell's rectangle is in the day view's coordinates and the picture in the calendar's, so
    // the probe, 3 px below the cell's top edge, is mapped across.
    const QPoint topEdge = days->mapTo(calendar, QPoint(cell.center().x(), cell.top() + 3));
    EXPECT_TRUE(test::colourNearAt(image, topEdge, scene.token(ColorToken::commonText), 60));
    QTest::keyClick(days, Qt::Key_Return);
    // A count of one also shows that the arrow key moved the day without picking it. It guards
    // back(), which is undefined on an empty vector.
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked.back(), std::vector<QDate>{day});
    // The way back is open (the way forward stops at today's month).
    QAbstractButton* back = calendar->previousMonthButton();
    ASSERT_NE(back, nullptr);
    // Taken while the day view still has the focus, so the button is pictured without a ring.
    const QImage before = test::renderWidget(back);
    back->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(back->hasFocus());
    EXPECT_FALSE(changedArea(before, test::renderWidget(back)).isEmpty());
}

}  // namespace
}  // namespace tavri
