// The navigation controls: the floating bar's widths and colours per window class, the top
// bar's variants, the collapsing header and the activity strip on its carousel.
#include "tavri_design_system/navigation/navigation.h"

#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/scene.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace tavri {
namespace {

TEST(FloatingNavbar, ItemWidthsFollowTheWindowClass) {
    struct Case {
        int width;
        int item;
    };
    for (const Case& c : {Case{700, 330}, Case{768, 364}, Case{769, 93}, Case{1023, 93},
                          Case{1024, 93}, Case{1280, 93}, Case{1281, 190}, Case{1600, 190}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(floatingNavbarItemWidth(Breakpoints::classify(c.width), c.width), c.item);
    }
    ASSERT_EQ(floatingNavbarItems().size(), 2u);
    EXPECT_EQ(floatingNavbarItems()[0].label, QStringLiteral("Medição"));
    EXPECT_EQ(floatingNavbarItems()[1].icon, U'\uE34D');
}

TEST(FloatingNavbar, RowOnMobileColumnOtherwiseWithPillsInTheirColours) {
    struct Case {
        int width;
        bool row;
        int item;
    };
    for (bool dark : {false, true}) {
        for (const Case& c :
             {Case{700, true, 330}, Case{1100, false, 93}, Case{1600, false, 190}}) {
            SCOPED_TRACE(std::to_string(c.width) + (dark ? " dark" : " light"));
            test::ThemedWindow scene(dark, QSize(c.width, 400));
            std::vector<int> taps;
            auto* bar = new FloatingNavbar(
                floatingNavbarItems(), 1, [&](int i) { taps.push_back(i); }, &scene.window);
            scene.show();
            bar->adjustSize();
            EXPECT_EQ(bar->isRow(), c.row);
            auto* current = bar->pills()[1];
            auto* other = bar->pills()[0];
            EXPECT_EQ(current->width(), c.item);
            if (c.row)
                EXPECT_GT(current->x(), other->x());
            else
                EXPECT_GT(current->y(), other->y());
            const QImage image = test::renderWidget(&scene.window);
            test::saveArtefact(
                image, QStringLiteral("navbar-%1-%2").arg(c.width).arg(dark ? "dark" : "light"));
            const QPointF inCurrent = current->geometry().topLeft() + QPointF(6, 20);
            const QPointF inOther = other->geometry().topLeft() + QPointF(6, 20);
            EXPECT_TRUE(test::colourNearAt(image, inCurrent, scene.token(ColorToken::tabSelected)));
            EXPECT_TRUE(test::colourNearAt(image, inOther,
                                           c.row ? scene.token(ColorToken::navbarBackground)
                                                 : scene.token(ColorToken::pageBackground)));
            EXPECT_GT(test::inkOf(image, scene.token(ColorToken::navbarBackground),
                                  QRectF(current->geometry()))
                          .pixels,
                      20);  // icon and label on the current pill
            QTest::mouseClick(current, Qt::LeftButton);
            QTest::mouseClick(other, Qt::LeftButton);
            EXPECT_EQ(taps, (std::vector<int>{1, 0}));
        }
    }
}

QLabel* page(const char* text) {
    return new QLabel(QString::fromUtf8(text));
}

TEST(TopNavBar, VariantsPlaceTheirExtrasAndShareTheController) {
    struct Case {
        TopNavBarVariant variant;
        int height;
        bool extrasAbove;
    };
    for (const Case& c :
         {Case{TopNavBarVariant::resultado, 50, true}, Case{TopNavBarVariant::historico, 50, false},
          Case{TopNavBarVariant::calendar, 60, false}}) {
        for (bool withExtras : {true, false}) {
            SCOPED_TRACE(std::to_string(int(c.variant)) + (withExtras ? " extras" : ""));
            test::ThemedWindow scene(false, QSize(600, 500));
            TabController controller(2);
            QList<QWidget*> extras;
            if (withExtras)
                extras = {page("extra")};
            auto* bar = new TopNavBar({"Um", "Dois"}, {page("one"), page("two")}, extras, c.variant,
                                      ColorToken::cardSurface, &controller);
            (new QVBoxLayout(&scene.window))->addWidget(bar);
            scene.window.layout()->setContentsMargins(0, 0, 0, 0);
            scene.show();
            EXPECT_EQ(bar->tabBar()->height(), c.height);
            const int barTop = bar->tabBar()->y();
            const int pagesTop = bar->pageView()->y();
            if (!withExtras) {
                EXPECT_EQ(bar->extrasBox(), nullptr);
                EXPECT_EQ(barTop, 0);
                EXPECT_EQ(pagesTop, c.height + TopNavBar::kGap);
            } else if (c.extrasAbove) {
                EXPECT_EQ(bar->extrasBox()->y(), 0);
                EXPECT_EQ(barTop, bar->extrasBox()->height());
                EXPECT_EQ(pagesTop, barTop + c.height + TopNavBar::kGap);
            } else {
                EXPECT_EQ(barTop, 0);
                EXPECT_EQ(bar->extrasBox()->y(), c.height);
                EXPECT_EQ(pagesTop, c.height + bar->extrasBox()->height() + TopNavBar::kGap);
            }
            NavTabStrip* strip = bar->tabStrip();
            QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(1).center().toPoint());
            EXPECT_EQ(controller.index(), 1);
            EXPECT_EQ(bar->pageView()->currentIndex(), 1);
            controller.animateTo(0);
            EXPECT_EQ(bar->pageView()->currentIndex(), 0);
            const QImage image = test::renderWidget(&scene.window);
            const QPointF inSelected =
                strip->mapTo(&scene.window, strip->tabRect(0).center().toPoint() + QPoint(0, -12));
            // The grey pill gives way to the nearest grey that stands out of the card.
            const ColorToken indicator = c.variant == TopNavBarVariant::resultado
                                             ? ColorToken::tabSelected
                                             : ColorToken::grey12;
            EXPECT_TRUE(test::colourNearAt(image, inSelected, scene.token(indicator)));
        }
    }
}

// A long scrolling page.
QScrollArea* scrollingPage();

// The design's grey pill is all but the bar's own colour (1.1:1) and its label told apart
// only by black against dark grey: the pill gives way to a grey that stands out of the bar
// at 3:1, and each label reads at 4.5:1 on what lies under it.
TEST(TopNavBar, ThePickerAndHistoryPillsStandOutOfTheirBarsInBothThemes) {
    for (bool dark : {false, true}) {
        for (bool picker : {true, false}) {
            SCOPED_TRACE(std::string(picker ? "calendar" : "historico") +
                         (dark ? " dark" : " light"));
            TabController controller(2);
            test::ThemedWindow scene(dark, QSize(900, 600));
            auto* layout = new QVBoxLayout(&scene.window);
            NavTabStrip* strip = nullptr;
            int selected = 0;
            if (picker) {
                auto* options =
                    new CalendarOptions(CalendarOptionsType::semanal, [](const Period&, auto) {});
                layout->addWidget(options);
                strip = options->topNavBar()->tabStrip();
                selected = 1;
            } else {
                auto* bar = new FlexibleTopNavBar({scrollingPage(), scrollingPage()},
                                                  page("Histórico"), 80, &controller);
                layout->addWidget(bar);
                strip = bar->tabStrip();
            }
            scene.show();
            const QImage image = test::renderWidget(&scene.window);
            test::saveArtefact(image, QStringLiteral("bar-contrast-%1-%2")
                                          .arg(picker ? "calendar" : "historico")
                                          .arg(dark ? "dark" : "light"));
            // Beside the labels, which are centred: the same place in the pill and in a
            // tab without it.
            const auto besideLabel = [&](int tab) {
                const QRectF r = strip->tabRect(tab);
                return QPointF(
                    strip->mapTo(&scene.window, QPoint(int(r.left()) + 30, int(r.center().y()))));
            };
            const QColor pill = test::colourAt(image, besideLabel(selected));
            const QColor bar = test::colourAt(image, besideLabel(selected + 1));
            EXPECT_TRUE(test::colourNear(bar, scene.token(ColorToken::cardSurface)));
            EXPECT_GE(contrastRatio(pill.rgb(), bar.rgb()), kMinGraphicContrast)
                << pill.name().toStdString() << " on " << bar.name().toStdString();
            const auto labelOf = [&](int tab) {
                return strip->tabRect(tab)
                    .translated(strip->mapTo(&scene.window, QPoint(0, 0)))
                    .adjusted(30, 4, -30, -4);
            };
            EXPECT_GE(test::strongestContrast(image, labelOf(selected), pill), kMinTextContrast);
            EXPECT_GE(test::strongestContrast(image, labelOf(selected + 1), bar), kMinTextContrast);
        }
    }
}

QScrollArea* scrollingPage() {
    auto* area = new QScrollArea;
    auto* content = new QWidget;
    content->setFixedSize(300, 5000);
    area->setWidget(content);
    return area;
}

TEST(FlexibleTopNavBar, HeaderScrollsAwayAndFloatsBack) {
    test::ThemedWindow scene(false, QSize(400, 800));
    TabController controller(2);
    auto* header = page("header");
    auto* first = scrollingPage();
    auto* second = scrollingPage();
    auto* bar = new FlexibleTopNavBar({first, second}, header, 100, &controller);
    (new QVBoxLayout(&scene.window))->addWidget(bar);
    scene.window.layout()->setContentsMargins(0, 0, 0, 0);
    scene.show();
    const int area = 100 + FlexibleTopNavBar::kHeaderExtra;
    EXPECT_EQ(bar->bar()->y(), area);
    EXPECT_EQ(bar->bar()->height(), FlexibleTopNavBar::kBarHeight);
    EXPECT_EQ(bar->tabStrip()->labels(), (QStringList{"Medições", "Gráficos"}));

    first->verticalScrollBar()->setValue(100);
    EXPECT_EQ(bar->headerArea()->y(), -100);
    EXPECT_EQ(bar->bar()->y(), area - 100);
    first->verticalScrollBar()->setValue(1000);
    EXPECT_EQ(bar->bar()->y(), 0);  // only the bar is left
    EXPECT_EQ(bar->pageView()->y(), FlexibleTopNavBar::kBarHeight);
    first->verticalScrollBar()->setValue(970);
    EXPECT_EQ(bar->bar()->y(), 30);  // back at once, far from the top of the content

    // The other page, at its top, shows the header whole: a page that cannot scroll could
    // never bring it back.
    controller.animateTo(1);
    EXPECT_EQ(bar->pageView()->currentWidget(), second);
    EXPECT_EQ(bar->bar()->y(), area);
    second->verticalScrollBar()->setValue(10);
    EXPECT_EQ(bar->bar()->y(), area - 10);
    // Back on the first, scrolled down: the header stays as it was.
    controller.animateTo(0);
    EXPECT_EQ(bar->bar()->y(), area - 10);
}

// A page that shows a message first and its scrolling content once it has it, as the
// charts do, and builds that content anew on every change.
class LateScrollingPage : public QWidget {
  public:
    LateScrollingPage() : stack_(new QStackedLayout(this)) { stack_->addWidget(page("...")); }
    QScrollArea* replaceContent() {
        QWidget* previous = stack_->currentWidget();
        auto* area = scrollingPage();
        stack_->addWidget(area);
        stack_->setCurrentWidget(area);
        stack_->removeWidget(previous);
        previous->deleteLater();
        QApplication::processEvents();  // the turn of the loop before the user scrolls
        return area;
    }

  private:
    QStackedLayout* stack_;
};

TEST(FlexibleTopNavBar, FollowsTheScrollAreaAPageBringsLater) {
    test::ThemedWindow scene(false, QSize(400, 800));
    TabController controller(2);
    auto* late = new LateScrollingPage;
    auto* bar = new FlexibleTopNavBar({scrollingPage(), late}, page("header"), 100, &controller);
    (new QVBoxLayout(&scene.window))->addWidget(bar);
    scene.window.layout()->setContentsMargins(0, 0, 0, 0);
    scene.show();
    controller.animateTo(1);
    const int area = 100 + FlexibleTopNavBar::kHeaderExtra;

    QScrollArea* first = late->replaceContent();
    first->verticalScrollBar()->setValue(40);
    EXPECT_EQ(bar->bar()->y(), area - 40);
    // Built again: the new area leads, at its top with the header whole, and the one going
    // away no longer does.
    QScrollArea* second = late->replaceContent();
    EXPECT_EQ(second->verticalScrollBar()->value(), 0);
    EXPECT_EQ(bar->bar()->y(), area);
    second->verticalScrollBar()->setValue(60);
    EXPECT_EQ(bar->bar()->y(), area - 60);
    first->verticalScrollBar()->setValue(0);
    EXPECT_EQ(bar->bar()->y(), area - 60);
}

// A list as high as its rows, in a scroll area, without a widget per row.
class RowsArea : public QAbstractScrollArea {
  public:
    explicit RowsArea(int contentHeight) : content_(contentHeight) {}
    int content() const { return content_; }
    // The content's bottom edge in `to`'s coordinates.
    int contentBottomIn(QWidget* to) const {
        return viewport()->mapTo(to, QPoint(0, content_ - verticalScrollBar()->value())).y();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, std::max(0, content_ - viewport()->height()));
    }

  private:
    int content_;
};

// Whatever way the user goes to the end (one jump, small steps), the content's bottom comes
// into view, also when the content is only a little higher than the room under the header;
// back at the top the header is whole again.
TEST(FlexibleTopNavBar, TheEndOfAShortListCanBeReached) {
    constexpr int kHeader = 100;
    constexpr int kWindow = 800;
    const int area = kHeader + FlexibleTopNavBar::kHeaderExtra;
    const int underHeader = kWindow - area - FlexibleTopNavBar::kBarHeight;
    for (const int overflow : {10, area / 2, area - 1, area, area + 1, 2 * area, 3000}) {
        for (const int step : {0, 40}) {
            SCOPED_TRACE("overflow " + std::to_string(overflow) + " step " + std::to_string(step));
            test::ThemedWindow scene(false, QSize(400, kWindow));
            TabController controller(2);
            auto* rows = new RowsArea(underHeader + overflow);
            auto* bar = new FlexibleTopNavBar({rows, scrollingPage()}, page("header"), kHeader,
                                              &controller);
            (new QVBoxLayout(&scene.window))->addWidget(bar);
            scene.window.layout()->setContentsMargins(0, 0, 0, 0);
            scene.show();
            QScrollBar* scroll = rows->verticalScrollBar();
            for (int turn = 0; turn < 200 && scroll->value() < scroll->maximum(); ++turn)
                scroll->setValue(step ? scroll->value() + step : scroll->maximum());
            EXPECT_EQ(scroll->value(), scroll->maximum());
            EXPECT_LE(rows->contentBottomIn(bar), bar->height());
            for (int turn = 0; turn < 200 && scroll->value() > 0; ++turn)
                scroll->setValue(step ? scroll->value() - step : 0);
            EXPECT_EQ(bar->headerOffset(), 0);
            EXPECT_EQ(bar->bar()->y(), area);
        }
    }
}

// A window that grows takes the page's range, and with it the value, down without a scroll:
// at the top the header is whole, and stays so as the window shrinks again.
TEST(FlexibleTopNavBar, AtTheTopOfThePageTheHeaderIsWholeAfterAResize) {
    constexpr int kHeader = 100;
    const int area = kHeader + FlexibleTopNavBar::kHeaderExtra;
    test::ThemedWindow scene(false, QSize(400, 700));
    TabController controller(2);
    // Rows 300 higher than the room under the whole header at 700.
    auto* rows = new RowsArea(700 - area - FlexibleTopNavBar::kBarHeight + 300);
    auto* bar =
        new FlexibleTopNavBar({rows, scrollingPage()}, page("header"), kHeader, &controller);
    (new QVBoxLayout(&scene.window))->addWidget(bar);
    scene.window.layout()->setContentsMargins(0, 0, 0, 0);
    scene.show();
    QScrollBar* scroll = rows->verticalScrollBar();
    for (int turn = 0; turn < 50 && scroll->value() < scroll->maximum(); ++turn)
        scroll->setValue(scroll->value() + 40);
    ASSERT_GT(bar->headerOffset(), 0);

    for (const int height : {1100, 700}) {
        SCOPED_TRACE(height);
        scene.window.resize(400, height);
        QApplication::processEvents();
        if (height == 1100) {
            EXPECT_EQ(scroll->maximum(), 0);
        }
        for (int turn = 0; turn < 50 && scroll->value() > 0; ++turn)
            scroll->setValue(scroll->value() - 40);
        EXPECT_EQ(scroll->value(), 0);
        EXPECT_EQ(bar->headerOffset(), 0);
        EXPECT_EQ(bar->bar()->y(), area);
    }
}

TEST(TavriTabBar, APressScrollsFirstThenSelectsAndReports) {
    test::ThemedWindow scene(false, QSize(1000, 200));
    std::vector<std::pair<QString, int>> reports;
    TavriTabBar* strip = nullptr;
    strip = new TavriTabBar([&](const TavriTabEntry& e) {
        reports.push_back({e.name, strip->carousel()->offset()});
        EXPECT_TRUE(strip->tab(1)->isSelected());
    });
    (new QVBoxLayout(&scene.window))->addWidget(strip);
    scene.show();
    ASSERT_NE(strip->tab(1), nullptr);
    EXPECT_TRUE(strip->tab(0)->isSelected());
    EXPECT_EQ(strip->tab(1)->text(), QStringLiteral("Trabalho e Estudo"));
    QTest::mouseClick(strip->tab(1), Qt::LeftButton);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, QStringLiteral("trabalhoEstudo"));
    EXPECT_EQ(reports[0].second, 200);
    EXPECT_FALSE(strip->tab(0)->isSelected());
    const QImage image = test::renderWidget(&scene.window);
    test::saveArtefact(image, "activity-strip");
}

// At 700 a fifth of the window is narrower than a tab may be: the places keep the tab's
// least width and the strip scrolls to reach the last ones.
TEST(TavriTabBar, TabsKeepTheirLeastWidthOnANarrowWindowAndTheStripScrolls) {
    test::ThemedWindow scene(false, QSize(700, 200));
    std::vector<QString> reports;
    auto* strip = new TavriTabBar([&](const TavriTabEntry& e) { reports.push_back(e.name); });
    (new QVBoxLayout(&scene.window))->addWidget(strip);
    scene.show();
    const int place = TavriTab::kMinWidth + TavriTabBar::kSpaceAfterTab;
    EXPECT_EQ(strip->carousel()->placeWidth(), place);
    ASSERT_NE(strip->tab(0), nullptr);
    EXPECT_EQ(strip->tab(0)->width(), TavriTab::kMinWidth);
    strip->press(1);
    EXPECT_EQ(strip->carousel()->offset(), place);
    strip->press(4);
    ASSERT_NE(strip->tab(4), nullptr);
    // As wide as its label needs: "Produção de conteúdo" needs more than the least width.
    EXPECT_EQ(strip->tab(4)->width(), TavriTab::widthFor(strip->tab(4)->text()));
    EXPECT_GT(strip->tab(4)->width(), TavriTab::kMinWidth);
    const QWidget* viewport = strip->carousel()->viewport();
    const QRect last(strip->tab(4)->mapTo(viewport, QPoint(0, 0)), strip->tab(4)->size());
    EXPECT_TRUE(viewport->rect().contains(last));
    EXPECT_EQ(reports, (std::vector<QString>{"trabalhoEstudo", "producaoConteudo"}));
    test::saveArtefact(test::renderWidget(&scene.window), "activity-strip-700");
}

TEST(CustomCarouselSlider, PlacesRepeatTheItemsAndWaitForLayout) {
    test::ThemedWindow scene(false, QSize(1000, 200));
    std::vector<CustomCarouselSlider::ItemFactory> items = {
        [] { return page("a"); },
        [] { return page("b"); },
    };
    auto* carousel = new CustomCarouselSlider(CarouselOptions{}, items, 6);
    carousel->animateToPage(2);  // not laid out yet: nothing
    EXPECT_EQ(carousel->offset(), 0);
    auto* empty = new CustomCarouselSlider(CarouselOptions{}, {}, 2);
    auto* layout = new QVBoxLayout(&scene.window);
    layout->addWidget(carousel);
    layout->addWidget(empty);
    scene.show();
    EXPECT_EQ(carousel->height(), 48);
    for (int i = 0; i < 5; ++i) {
        auto* label = qobject_cast<QLabel*>(carousel->place(i));
        ASSERT_NE(label, nullptr) << i;
        EXPECT_EQ(label->text(), i % 2 ? "b" : "a");
        EXPECT_EQ(label->x(), 200 * i);
    }
    EXPECT_EQ(carousel->place(5), nullptr);  // built once it comes into view
    carousel->animateToPage(3);
    EXPECT_EQ(carousel->offset(), 600);
    ASSERT_NE(carousel->place(5), nullptr);
    ASSERT_NE(empty->place(0), nullptr);
    EXPECT_TRUE(empty->place(0)->children().isEmpty());
}

// What runs on under an arrow fades into the page: nothing of it shows beside the round
// button, and it is whole a fade's length before it.
TEST(CustomCarouselSlider, TheStripFadesIntoThePageUnderEachArrow) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ThemedWindow scene(dark, QSize(520, 120));
        const QColor ink(Qt::red);
        std::vector<CustomCarouselSlider::ItemFactory> items = {[ink] {
            auto* place = new QWidget;
            place->setAutoFillBackground(true);
            QPalette palette = place->palette();
            palette.setColor(QPalette::Window, ink);
            place->setPalette(palette);
            return place;
        }};
        auto* carousel = new CustomCarouselSlider(CarouselOptions{}, items, 12);
        auto* layout = new QVBoxLayout(&scene.window);
        layout->addWidget(carousel);
        layout->addStretch(1);
        scene.show();
        carousel->animateToPage(3);
        QApplication::processEvents();
        ASSERT_TRUE(carousel->startArrow()->isVisible());
        ASSERT_TRUE(carousel->endArrow()->isVisible());
        const QImage image = test::renderWidget(&scene.window);
        const QColor ground = scene.token(ColorToken::pageBackground);
        // Above the round button, beside it, and where the fade turns solid.
        const auto at = [&](int x) {
            return QColor(image.pixel(carousel->mapTo(&scene.window, QPoint(x, 4))));
        };
        const auto distance = [](QColor a, QColor b) {
            return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                             std::abs(a.blue() - b.blue())});
        };
        const int side = carousel->endArrow()->width();
        const int w = carousel->width();
        for (const int x : {0, side / 2, side, w - 1, w - side / 2, w - side}) {
            SCOPED_TRACE(x);
            EXPECT_LE(distance(at(x), ground), 8);
        }
        EXPECT_EQ(at(side + 30), ink);
        EXPECT_EQ(at(w - side - 30), ink);
        test::saveArtefact(image, QString("carousel-fade-%1").arg(dark ? "dark" : "light"));
    }
}

}  // namespace
}  // namespace tavri
