// The general controls: the card's colour and corners, the button's colours and input,
// the toggle and the segmented selectors (geometry, and showing the caller's value until
// it rebuilds them), the expandable panel, the edit panel, the link text and the settings
// row; and an image of them in both themes.
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/input.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include "tavri_design_system/scene.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tavri {
namespace {

using test::ThemedWindow;

// Delivers the enter event straight to the widget and returns once it is handled, so a test can
// check the hover state on its next line. The real pointer is not moved, and the event can live on
// the stack because sendEvent does not take ownership.
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)),
                      widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

// Counterpart of hover(): a plain Leave event carries no position, and it too is handled before
// the call returns.
void unhover(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// Both cards share one window so that a single image per theme covers the default look and the
// customised one. The probes below are in window coordinates.
TEST(TavriCard, DefaultsToTheThemesCardColourAndRoundsEachCornerByItsRadius) {
    for (bool dark : {false, true}) {
        ThemedWindow scene(dark, QSize(200, 100));
        auto* plain = TavriCard::rounded(nullptr);
        // The per-corner radii are given together with a radius of 24; the square corner probed
        // below shows that they take precedence over it.
        auto* shaped =
            TavriCard::rounded(nullptr, ColorToken::grey4, 24, CornerRadii{0, 40, 0, 40});
        auto* layout = new QHBoxLayout(&scene.window);
        // Without margins and spacing the two cards split the 200 pixels evenly: the plain one
        // starts at x = 0 and the shaped one at x = 100. The probe points depend on that split.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(plain);
        layout->addWidget(shaped);
        const QImage image = test::renderWidget(&scene.window);
        // The expected colour is read from the theme itself rather than through a token, and
        // fromRgba keeps the alpha that a plain QColor(QRgb) would drop.
        const QColor card = QColor::fromRgba((dark ? darkTheme() : lightTheme()).cardColor);
        const QColor page = scene.token(ColorToken::pageBackground);
        EXPECT_TRUE(test::colourNearAt(image, QPointF(50, 50), card));
        // Radius 24 leaves the very corner to the page.
        EXPECT_TRUE(test::colourNearAt(image, QPointF(1, 1), page));
        // The shaped card: square top left, rounded top right.
        EXPECT_TRUE(test::colourNearAt(image, QPointF(101, 1), scene.token(ColorToken::grey4)));
        // The arc of radius 40 is centred on (160, 40). This point is 38 away on each axis, about
        // 53.7 in a straight line, so it lies outside the card.
        EXPECT_TRUE(test::colourNearAt(image, QPointF(198, 2), page));
    }
}

// The state passed is the default one, so the null callback alone has to disable the button.
TEST(TavriButton, WithoutOnPressedItIsDisabledDrawnInTheDisabledColoursAndNeverHovered) {
    ThemedWindow scene;
    auto* button = new TavriButton(TavriButtonVariant::primary, TavriButtonState::defaultState,
                                   nullptr, QStringLiteral("Salvar"), &scene.window);
    button->resize(200, TavriButton::kHeight);
    scene.show();
    EXPECT_FALSE(button->isEnabled());
    // Qt drops mouse and key input for a disabled widget but still delivers Enter events, so the
    // button itself has to ignore this one. An overlay alpha of 0 shows that it did.
    hover(button);
    EXPECT_EQ(button->overlayColor().alpha(), 0);
    // Disabled colours are translucent black: 12% behind, 38% for the label. 0.12 of 255 is 30.6,
    // which may end up as 30 or 31, hence the tolerance of 1 in the comparisons.
    QColor behind(Qt::black);
    behind.setAlphaF(0.12f);
    QColor label(Qt::black);
    label.setAlphaF(0.38f);
    EXPECT_TRUE(test::colourNear(button->backgroundColor(), behind, 1));
    EXPECT_TRUE(test::colourNear(button->labelColor(), label, 1));
    // Enter and Space do nothing either.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_FALSE(button->isDown());
}

// Walks one button through rest, hovered, hovered and down, down only, then released. The third
// step settles the precedence: both states hold and the hover colour must show. The fourth proves
// that the pressed colour does appear once the pointer has left.
TEST(TavriButton, PaintsTheHoverOverlayWhichWinsOverThePressedOne) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ThemedWindow scene(dark, QSize(240, 80));
        int presses = 0;
        auto* button = new TavriButton(
            TavriButtonVariant::primary, TavriButtonState::defaultState, [&] { ++presses; },
            QStringLiteral("Iniciar"), &scene.window);
        button->setGeometry(10, 10, 220, TavriButton::kHeight);
        scene.show();
        const QPointF probe(30, 37);  // left of the label, inside the pill
        // Renders the window again on each call, so every check sees the state at that moment and
        // not an earlier image.
        auto probeColour = [&] { return test::colourAt(test::renderWidget(&scene.window), probe); };

        EXPECT_TRUE(test::colourNear(probeColour(), scene.token(ColorToken::primaryYellow)));
        hover(button);
        const QImage hovered = test::renderWidget(&scene.window);
        test::saveArtefact(hovered,
                           QStringLiteral("button-hovered-%1").arg(dark ? "dark" : "light"));
        EXPECT_TRUE(test::colourNearAt(hovered, probe, scene.token(ColorToken::yellowHover)));
        // Still a button under the pointer: it stands out from the page around it.
        EXPECT_GE(contrastRatio(test::colourAt(hovered, probe).rgba(),
                                scene.token(ColorToken::pageBackground).rgba()),
                  kMinGraphicContrast);
        // setDown changes only the look: it emits no clicked signal, so the press counter is still
        // 0 when the input checks below begin.
        button->setDown(true);
        EXPECT_TRUE(test::colourNear(probeColour(), scene.token(ColorToken::yellowHover)));
        unhover(button);
        EXPECT_TRUE(test::colourNear(probeColour(), scene.token(ColorToken::yellowPressed)));
        button->setDown(false);

        // Space, Return and a left click each have to run the callback once, which makes the 3
        // expected below.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(presses, 3);
    }
}

// The mapping is a free function from variant to tokens, so it can be checked without a window or
// a theme.
TEST(TavriButton, TheTertiaryVariantUsesItsOwnTokens) {
    const auto c = tavriButtonColors(TavriButtonVariant::tertiary);
    EXPECT_EQ(c.background, ColorToken::tabSelected);
    EXPECT_EQ(c.label, ColorToken::pageBackground);
    EXPECT_EQ(c.hovered, ColorToken::offBg);
    EXPECT_EQ(c.pressed, ColorToken::grey11);
}

// A focused control answers Enter and Return as it answers Space; other keys pass it by.
TEST(ButtonKeys, EveryTappableControlAnswersEnterReturnAndSpace) {
    ThemedWindow scene;
    int clicks = 0;
    // All the controls feed one counter, which is reset before each control is tried.
    const auto count = [&] { ++clicks; };
    // The first segment starts selected, and the list below takes the second, so the keys act on
    // the segment that would change the selection.
    auto* selector = makeAnimatedSegmentedButton<IpFamily>(
        {IpFamily::ipv4, IpFamily::ipv6}, 0, [&](IpFamily) { ++clicks; }, 200, &scene.window);
    std::vector<QAbstractButton*> buttons{
        new TavriButton(TavriButtonVariant::primary, TavriButtonState::defaultState, count,
                        QStringLiteral("Medir"), &scene.window),
        new TavriIconButton(tavri_icons::download, 32, 24, ColorToken::commonIcon, &scene.window),
        new TavriTab(QStringLiteral("Streaming"), tavri_icons::streaming, false, count,
                     &scene.window),
        qobject_cast<QAbstractButton*>(selector->segmentWidgets()[1]),
    };
    // The icon button takes no callback in its constructor, so its signal is connected here. The
    // index follows the order of the list above; keep the two in step.
    QObject::connect(buttons[1], &QAbstractButton::clicked, count);
    scene.show();
    for (QAbstractButton* button : buttons) {
        SCOPED_TRACE(button->metaObject()->className());
        ASSERT_NE(button, nullptr);
        clicks = 0;
        // Four keys but three clicks: Return, Enter and Space count once each, and A stands for
        // the keys that must have no effect.
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_A})
            QTest::keyClick(button, key);
        EXPECT_EQ(clicks, 3);
        // Once disabled, the same control must ignore Return, so the count stays at 3.
        button->setEnabled(false);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks, 3);
    }
}

// The toggle holds no state of its own making: a click only reports the opposite of the value
// shown, and setValue is what moves the thumb. A caller that ignores the report therefore leaves
// the control as it was.
TEST(TavriToggle, ReportsTheFlipButDrawsTheOldValueUntilTheCallerRebuildsIt) {
    ThemedWindow scene;
    std::vector<bool> reported;
    auto* toggle =
        new TavriToggle([&](bool value) { reported.push_back(value); }, false, &scene.window);
    toggle->resize(toggle->sizeHint());
    scene.show();
    EXPECT_EQ(toggle->objectName(), QStringLiteral("tavri_toggle"));
    // The 52 x 32 track, with room around it for the focus ring.
    EXPECT_EQ(toggle->sizeHint(), QSize(60, 40));
    // Kept as the reference for the off position: first to show that the click moved nothing, then
    // that setValue moved the thumb to the right.
    const QRectF offThumb = toggle->thumbRect();

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(reported, std::vector<bool>{true});
    EXPECT_FALSE(toggle->value());
    EXPECT_EQ(toggle->trackColor(), scene.token(ColorToken::grey9));
    EXPECT_EQ(toggle->thumbRect(), offThumb);

    toggle->setValue(true);
    // Only the hue is compared, within 2 degrees, so the track may differ from the token in
    // lightness or opacity.
    EXPECT_NEAR(toggle->trackColor().hue(), scene.token(ColorToken::actionGreenPressed).hue(), 2);
    EXPECT_GT(toggle->thumbRect().center().x(), offThumb.center().x());
    // The value is now true, so the same click reports false. The second entry shows that the
    // report follows the current value rather than repeating the first.
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The extra parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
    EXPECT_EQ(toggle->thumbColor(), scene.token(ColorToken::commonWhite));
}

// The white knob is what tells on from off: it must stand out from the track it slides on,
// in either state and theme, drawn as the user sees it.
TEST(TavriToggle, TheKnobShowsOnTheTrackInEitherStateAndTheme) {
    for (const bool dark : {false, true}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (on ? " on" : " off"));
            ThemedWindow scene(dark, QSize(80, 60));
            auto* toggle = new TavriToggle([](bool) {}, on, &scene.window);
            // The 60 x 40 hint placed at (10, 10) leaves a margin of 10 on every side of the 80 x
            // 60 window.
            toggle->setGeometry(QRect(QPoint(10, 10), toggle->sizeHint()));
            scene.show();
            const QImage image = test::renderWidget(&scene.window);
            test::saveArtefact(
                image,
                QStringLiteral("toggle-%1-%2").arg(dark ? "dark" : "light", on ? "on" : "off"));
            // thumbRect is in the toggle's own coordinates; adding the toggle's position of (10,
            // 10) turns it into window coordinates, which the image uses.
            const QRectF thumb = toggle->thumbRect().translated(10, 10);
            const QColor knob = test::colourAt(image, thumb.center());
            // The track beside the knob, on its far side.
            const QPointF beside(on ? thumb.left() - 6 : thumb.right() + 6, thumb.center().y());
            const QColor track = test::colourAt(image, beside);
            EXPECT_TRUE(test::colourNear(knob, scene.token(ColorToken::commonWhite)));
            // Ties the painted pixel to what trackColor() reports, so the contrast check below
            // measures the colour really on screen.
            EXPECT_TRUE(test::colourNear(track, toggle->trackColor()));
            EXPECT_GE(contrastRatio(knob.rgba(), track.rgba()), kMinGraphicContrast);
        }
    }
}

// Positions here are relative to the inside of the track, without its 4 pixel inset. In each case
// a share is 100 wide; the pill takes 92 of it and a segment 94.
TEST(SegmentedButton, GeometryPutsThePillAtEachShareAndSizesTheSegments) {
    struct Case {
        double width;
        int count;
        int selected;
        double pillX, pillWidth, segmentWidth;
    };
    for (const Case& c :
         {Case{200, 2, 0, 0, 92, 94}, Case{200, 2, 1, 100, 92, 94}, Case{300, 3, 0, 0, 92, 94},
          Case{300, 3, 1, 100, 92, 94}, Case{300, 3, 2, 200, 92, 94}}) {
        SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.selected));
        const SegmentedGeometry g = segmentedGeometry(c.width, c.count, c.selected);
        EXPECT_DOUBLE_EQ(g.pill.x(), c.pillX);
        EXPECT_DOUBLE_EQ(g.pill.width(), c.pillWidth);
        EXPECT_DOUBLE_EQ(g.pill.height(), 21);
        // An assertion rather than an expectation, because the loop below indexes the segments up
        // to count and must not run past the end.
        ASSERT_EQ(g.segments.size(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            EXPECT_DOUBLE_EQ(g.segments[i].width(), c.segmentWidth);
            // Segments advance by 98 (94 plus a gap of 4) while the pill advances by 100. With
            // three segments the last one starts at 196 and its pill at 200, so the two must not
            // be derived from each other.
            EXPECT_DOUBLE_EQ(g.segments[i].x(), i * (c.segmentWidth + 4));
        }
    }
}

// Like the toggle, the selector reports a tap and waits for the caller; setSelectedIndex stands in
// for the rebuild.
TEST(SegmentedButton, ATapReportsTheValueButTheSelectionMovesOnlyOnARebuild) {
    ThemedWindow scene;
    std::vector<IpFamily> reported;
    auto* selector = makeAnimatedSegmentedButton<IpFamily>(
        {IpFamily::ipv4, IpFamily::ipv6}, 0, [&](IpFamily f) { reported.push_back(f); }, 200,
        &scene.window);
    selector->move(10, 10);
    selector->resize(selector->sizeHint());
    scene.show();
    const auto cells = selector->segmentWidgets();
    ASSERT_EQ(cells.size(), 2);
    EXPECT_EQ(cells[0]->objectName(), QStringLiteral("ipv4"));
    EXPECT_EQ(cells[1]->objectName(), QStringLiteral("ipv6"));
    EXPECT_EQ(cells[1]->accessibleName(), QStringLiteral("IPv6"));
    // The inner geometry shifted by the 4 pixel inset: segments at 0 and 98 land on 4 and 102, and
    // the height of 21 sits 4 pixels below the top.
    EXPECT_EQ(cells[0]->geometry(), QRect(4, 4, 94, 21));
    EXPECT_EQ(cells[1]->geometry(), QRect(102, 4, 94, 21));
    EXPECT_EQ(selector->pillRect(), QRectF(4, 4, 92, 21));

    QTest::mouseClick(cells[1], Qt::LeftButton);
    EXPECT_EQ(reported, std::vector<IpFamily>{IpFamily::ipv6});
    // The report has already gone out, yet the pill and the "selected" property still mark the
    // first segment.
    EXPECT_EQ(selector->pillRect(), QRectF(4, 4, 92, 21));
    EXPECT_TRUE(cells[0]->property("selected").toBool());

    selector->setSelectedIndex(1);
    // The pill for index 1 is at 100 inside the track, so at 104 in the widget. It is read
    // straight after the call: the new position must not wait for a turn of the event loop.
    EXPECT_EQ(selector->pillRect(), QRectF(104, 4, 92, 21));
    EXPECT_TRUE(cells[1]->property("selected").toBool());
    EXPECT_FALSE(cells[0]->property("selected").toBool());

    // The pill is drawn where it says, over the grey3 track.
    const QImage image = test::renderWidget(selector);
    // The pill covers x 104 to 196 and y 4 to 25, so (150, 6) is just inside its upper edge, while
    // (50, 2) falls in the strip of track above the segments.
    EXPECT_TRUE(test::colourNearAt(image, QPointF(150, 6), scene.token(ColorToken::tabSelected)));
    EXPECT_TRUE(test::colourNearAt(image, QPointF(50, 2), scene.token(ColorToken::grey3)));
}

// The track is the given width, its 4 pixels of inner space at each end inside it: the
// pill at either end leaves 4 pixels of track beside it.
TEST(SegmentedButton, TheTrackIsTheGivenWidthWithFourPixelsOfTrackAtEachEnd) {
    for (bool dark : {false, true}) {
        ThemedWindow scene(dark);
        auto* selector = makeAnimatedSegmentedButton<IpFamily>(
            {IpFamily::ipv4, IpFamily::ipv6}, 1, [](IpFamily) {}, 200, &scene.window);
        // The height is 29 because the 21 pixel pill has 4 pixels of track above and below it.
        EXPECT_EQ(selector->sizeHint(), QSize(200, 29));
        selector->resize(selector->sizeHint());
        scene.show();
        const QImage right = test::renderWidget(selector);
        // The right-hand pill ends at 196: x = 194 is still pill and 197.5 is in the last 4 pixels
        // of track. x = 100 is track as well, since the pill starts at 104.
        EXPECT_TRUE(
            test::colourNearAt(right, QPointF(194, 14), scene.token(ColorToken::tabSelected)));
        EXPECT_TRUE(test::colourNearAt(right, QPointF(197.5, 14), scene.token(ColorToken::grey3)));
        EXPECT_TRUE(test::colourNearAt(right, QPointF(100, 14), scene.token(ColorToken::grey3)));
        selector->setSelectedIndex(0);
        const QImage left = test::renderWidget(selector);
        // Mirrored for index 0: the pill covers 4 to 96, so 2.5 is track, 6 is pill, and 194,
        // which was pill before, is track again.
        EXPECT_TRUE(test::colourNearAt(left, QPointF(2.5, 14), scene.token(ColorToken::grey3)));
        EXPECT_TRUE(test::colourNearAt(left, QPointF(6, 14), scene.token(ColorToken::tabSelected)));
        EXPECT_TRUE(test::colourNearAt(left, QPointF(194, 14), scene.token(ColorToken::grey3)));
    }
}

TEST(SegmentedButton, WithNoSelectedValueTheFirstSegmentIsMarked) {
    ThemedWindow scene;
    for (std::optional<IpFamily> selected :
         {std::optional<IpFamily>(), std::optional(IpFamily::ipv4),
          std::optional(IpFamily::ipv6)}) {
        auto* row = makeTavriSegmentedButton<IpFamily>(
            [](IpFamily) {}, selected, {IpFamily::ipv4, IpFamily::ipv6},
            QStringLiteral("Família IP"), 200, &scene.window);
        // Comparing an empty optional with a value gives false, so both "nothing selected" and
        // IPv4 expect index 0, and only IPv6 expects 1.
        const int expected = selected == IpFamily::ipv6 ? 1 : 0;
        EXPECT_EQ(row->selector()->selectedIndex(), expected);
        EXPECT_TRUE(row->selector()->segmentWidgets()[expected]->property("selected").toBool());
        EXPECT_EQ(row->label()->text(), QStringLiteral("Família IP"));
        EXPECT_EQ(row->label()->colorToken(), ColorToken::grey9);
    }
}

// Opening state, shown content and arrow angle are checked together after each tap, because they
// have to change as one.
TEST(ExpandablePanelList, StartingOpenItShowsItsContentAndTwoTapsLeaveItOpen) {
    ThemedWindow scene(false, QSize(400, 300));
    ExpandablePanelListOptions options;
    options.title = QStringLiteral("Detalhes");
    options.subtitle = QStringLiteral("Toque para abrir");
    options.startsOpen = true;
    options.content = new TavriText(QStringLiteral("Conteúdo"));
    auto* panel = new ExpandablePanelList(options, &scene.window);
    panel->resize(400, 200);
    scene.show();
    EXPECT_TRUE(panel->isOpen());
    EXPECT_TRUE(panel->contentShown());

    // The first tap lands on the tile near its top left corner, away from the arrow, and closes
    // the panel.
    QTest::mouseClick(panel->tile(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(panel->isOpen());
    EXPECT_FALSE(panel->contentShown());
    EXPECT_DOUBLE_EQ(panel->arrow()->rotation(), 0);
    // The arrow is a second tap target for the same state: tapping it reopens the panel and turns
    // it back from 0 to 180 degrees.
    QTest::mouseClick(panel->arrow(), Qt::LeftButton);
    EXPECT_TRUE(panel->isOpen());
    EXPECT_TRUE(panel->contentShown());
    EXPECT_DOUBLE_EQ(panel->arrow()->rotation(), 180);
}

// startsOpen and the subtitle are left unset, so this checks the defaults of the options
// structure.
TEST(ExpandablePanelList, ClosedByDefault) {
    ThemedWindow scene;
    ExpandablePanelListOptions options;
    options.title = QStringLiteral("Detalhes");
    options.content = new TavriText(QStringLiteral("Conteúdo"));
    auto* panel = new ExpandablePanelList(options, &scene.window);
    scene.show();
    EXPECT_FALSE(panel->isOpen());
    EXPECT_FALSE(panel->contentShown());
}

// Runs the same edit in both forms, inline and as a sheet; they differ in height and in whether a
// text is shown above the field.
TEST(TavriChangeTextValue, SalvarHandsOverTheTextUntrimmed) {
    for (bool asSheet : {false, true}) {
        ThemedWindow scene;
        std::vector<QString> saved;
        auto* panel = new TavriChangeTextValue([&](const QString& text) { saved.push_back(text); },
                                               QStringLiteral("Casa"), asSheet, &scene.window);
        panel->resize(360,
                      asSheet ? TavriChangeTextValue::kSheetHeight : panel->sizeHint().height());
        scene.show();
        EXPECT_EQ(panel->input()->text(), QStringLiteral("Casa"));
        EXPECT_EQ(panel->saveButton()->text(), QStringLiteral("Salvar"));
        EXPECT_EQ(panel->saveButton()->variant(), TavriButtonVariant::tertiary);
        EXPECT_EQ(panel->input()->height(), Input::kHeight);
        EXPECT_FALSE(panel->input()->hasFrame());
        // Two leading spaces and one trailing space must reach the callback as typed, so any
        // trimming is left to the caller.
        panel->input()->setText(QStringLiteral("  Escritório "));
        QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
        EXPECT_EQ(saved, std::vector<QString>{QStringLiteral("  Escritório ")});
        // findChildren searches the whole subtree: the sheet has exactly one TavriText and the
        // inline form none, which also means that the save button's label is not one.
        EXPECT_EQ(panel->findChildren<TavriText*>().size(), asSheet ? 1 : 0);
        if (asSheet) {
            EXPECT_EQ(panel->height(), 221);
        }
    }
}

// The link is given no accessible name here, so the one checked below has to come from its text.
TEST(HyperlinkText, ShowsTheHandIsNamedByItsTextAndRunsOnTap) {
    ThemedWindow scene;
    int taps = 0;
    auto* link = new HyperlinkText(
        TextStyle::medium14, QStringLiteral("Termos de uso"), [&] { ++taps; }, &scene.window);
    link->resize(link->sizeHint());
    scene.show();
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->accessibleName(), QStringLiteral("Termos de uso"));
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

TEST(SettingsInfoContainer, SpreadsItsChildrenToBothEnds) {
    ThemedWindow scene(false, QSize(400, 60));
    auto* left = new TavriText(QStringLiteral("Modo escuro"));
    auto* right = new TavriToggle([](bool) {}, true);
    auto* card = makeSettingsInfoContainer({left, right}, ColorToken::grey4, &scene.window);
    card->resize(400, 60);
    scene.show();
    // The image itself is not used; the positions below are read after the card has been rendered
    // at its full size.
    test::renderWidget(card, QSize(400, 60));
    EXPECT_EQ(left->geometry().left(), 0);
    // Maps the point just past the toggle's last column into the card, so touching the edge gives
    // exactly 400. QRect::right() would give one less.
    EXPECT_EQ(right->mapTo(card, QPoint(right->width(), 0)).x(), 400);
    EXPECT_EQ(card->fillColor(), scene.token(ColorToken::grey4));
}

TEST(EmptyStateWidget, CentresItsColumnOrKeepsItAtTheTop) {
    for (bool centered : {true, false}) {
        ThemedWindow scene(false, QSize(300, 400));
        auto* empty = new EmptyStateWidget(QStringLiteral("Nenhuma medição"),
                                           QStringLiteral("Faça uma medição para vê-la aqui."),
                                           0xE317, centered, &scene.window);
        empty->resize(300, 400);
        scene.show();
        test::renderWidget(empty, QSize(300, 400));
        EXPECT_EQ(empty->icon()->size(), QSize(90, 90));
        // An icon 90 wide centred in 300 covers columns 105 to 194, and QRect::center() rounds the
        // middle of those down to 149.
        EXPECT_EQ(empty->icon()->geometry().center().x(), 149);
        if (centered) {
            // The exact position depends on the height of the texts, so only a bound is checked: a
            // centred column starts below 100 when it is less than 200 tall in the 400 available.
            EXPECT_GT(empty->icon()->y(), 100);
        } else {
            EXPECT_EQ(empty->icon()->y(), 0);
        }
    }
}

TEST(RetireWidget, AButtonReplacingItselfFromItsClickLeavesTheTreeAtOnceAndGoesLater) {
    // This test uses no ThemedWindow, and a QWidget cannot be created before the application
    // object exists.
    test::ensureGuiApplication();
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    // A QPointer becomes null when its object is destroyed, which lets the test tell "detached"
    // from "deleted".
    QPointer<QPushButton> old = new QPushButton(QStringLiteral("antigo"));
    column->addWidget(old);
    QObject::connect(old, &QPushButton::clicked, [&] {
        // Runs inside the button's own clicked signal. Deleting it here would destroy an object
        // whose mouse release handling is still on the stack, so it is only detached and hidden
        // now.
        retireWidget(old);
        column->addWidget(new QPushButton(QStringLiteral("novo")));
        EXPECT_EQ(old->parent(), nullptr);
        EXPECT_FALSE(old->isVisible());
    });
    // The page has to be shown for the visibility check in the handler to mean anything: a button
    // on a hidden page is not visible in any case.
    page.show();
    QTest::mouseClick(old, Qt::LeftButton);
    // The button must have outlived its own click; the layout and the page, however, already hold
    // only the replacement.
    ASSERT_FALSE(old.isNull());
    EXPECT_EQ(column->indexOf(old.data()), -1);
    EXPECT_EQ(page.findChildren<QPushButton*>().size(), 1);
    // No event loop runs in this test, so the pending deletion is carried out explicitly; a null
    // receiver means the posted deletions of every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    // A null pointer is accepted, so callers may retire a widget that was not created yet.
    retireWidget(nullptr);
}

}  // namespace
}  // namespace tavri
