// tavri_design_system/navigation/navigation: the floating bar between the two main sections, the
// collapsing tab bar of the history on narrow windows, and the sliding strip of activity
// tabs with the carousel it runs on.
#pragma once

#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;
class QBoxLayout;

namespace tavri {

class TabController;
class TavriCard;
class NavTabStrip;
class PageView;

struct FloatingNavbarItem {
    QString label;
    char32_t icon;
};

// "Medição" and "Histórico", in this order.
const std::vector<FloatingNavbarItem>& floatingNavbarItems();

// 93 on either tablet class, 190 on the desktop, half the window less 20 on mobile.
int floatingNavbarItemWidth(Breakpoint breakpoint, int windowWidth);

// One pill of the floating bar. It shows no hover or press highlight, only a focus ring.
class FloatingNavbarPill : public QAbstractButton, public TokenAware {
    Q_OBJECT
  public:
    FloatingNavbarPill(FloatingNavbarItem item, bool current, QWidget* parent = nullptr);
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    void setBreakpoint(Breakpoint breakpoint, int windowWidth);
    bool tabletLayout() const;
    // What it paints now (mid-way through the colour change while it runs).
    QColor pillColor() const;
    QColor contentColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QColor currentPill() const;
    QColor otherPill() const;
    FloatingNavbarItem item_;
    bool current_;
    double progress_;  // 1 fully current, 0 not
    Breakpoint breakpoint_ = Breakpoint::DESKTOP;
    int width_ = 190;
    QVariantAnimation* animation_;
};

// A row of the items on mobile windows, a column otherwise. The caller holds the current
// index: a tap reports the item's position (the current one's too).
class FloatingNavbar : public QWidget {
    Q_OBJECT
  public:
    FloatingNavbar(std::vector<FloatingNavbarItem> items, int currentIndex,
                   std::function<void(int)> onTap, QWidget* parent = nullptr);
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    bool isRow() const;
    const QList<FloatingNavbarPill*>& pills() const { return pills_; }
    // Follows the width class of the window it lies in.
    void relayout();
    // Lays the bar out as on a window `width` wide whatever its window (previews).
    void previewAs(int width);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<FloatingNavbarItem> items_;
    int current_;
    std::function<void(int)> onTap_;
    QList<FloatingNavbarPill*> pills_;
    QBoxLayout* layout_;
    QPointer<QWidget> window_;
    int previewWidth_ = 0;
};

// The history's page on narrow windows: the header scrolls away with the active page and
// comes back as soon as the user scrolls back; the "Medições"/"Gráficos" bar stays pinned.
// Pages that scroll hold a QAbstractScrollArea (the page itself or one inside it).
class FlexibleTopNavBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeaderExtra = 65;
    static constexpr int kBarHeight = 66;
    FlexibleTopNavBar(const QList<QWidget*>& pages, QWidget* header, int headerHeight,
                      TabController* controller, QWidget* parent = nullptr);
    QWidget* headerArea() const { return headerArea_; }
    QWidget* bar() const { return bar_; }
    NavTabStrip* tabStrip() const { return strip_; }
    PageView* pageView() const { return pages_; }
    // How far the header has scrolled away, 0 to its full height.
    int headerOffset() const { return offset_; }
    int headerAreaHeight() const { return headerHeight_ + kHeaderExtra; }
    // For a header whose views change height.
    void setHeaderHeight(int headerHeight);
    // The least room the pages keep under the bar: on a window too short for it beside the
    // whole header, the header stays scrolled away by what is missing, even at the top.
    void setLeastPageHeight(int height);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow(QWidget* page);
    void scrolled(int value);
    void place();
    // How far the header is scrolled away at the least.
    int leastOffset() const;
    int headerHeight_;
    int leastPageHeight_ = 0;
    int offset_ = 0;
    int lastValue_ = 0;
    bool placing_ = false;
    bool refollowQueued_ = false;
    QWidget* headerArea_;
    QWidget* bar_;
    NavTabStrip* strip_;
    PageView* pages_;
    QPointer<QScrollBar> followed_;
    QMetaObject::Connection scrollConnection_;
};

// A pill button of the activity strip: icon and label, filled when selected.
class TavriTab : public QAbstractButton, public TokenAware {
    Q_OBJECT
  public:
    static constexpr int kMinWidth = 150;
    static constexpr int kHeight = 48;
    TavriTab(QString label, char32_t icon, bool selected, std::function<void()> onPressed,
             QWidget* parent = nullptr);
    // The width a tab needs to show `label` whole (at least kMinWidth).
    static int widthFor(const QString& label);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QColor fillColor() const;
    QColor labelColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    char32_t icon_;
    bool selected_;
};

struct CarouselOptions {
    int height = 48;
    double viewportFraction = 0.2;
    // A place is never narrower, so that what it holds keeps its own least width on a
    // narrow window; the strip scrolls further instead.
    int minPlaceWidth = 0;
    // Per place, a least width of its own on top of minPlaceWidth (what it holds needs more).
    std::vector<int> placeMinWidths;
    // Room at the end of the last place that is not content: no arrow points at it.
    int endSpace = 0;
    int initialPage = 0;
    bool enableInfiniteScroll = false;
    Qt::Orientation scrollDirection = Qt::Horizontal;
    bool clip = true;
};

// A horizontal strip of places, each viewportFraction of the window wide (at least
// minPlaceWidth and its own least width), built as they come into view; place i shows entry i
// modulo itemCount. Dragged by mouse, touch, pen or trackpad. Where places lie beyond an end of
// the view, an arrow at that end says so and scrolls there, the strip fading into the page
// under it.
class CustomCarouselSlider : public QScrollArea {
    Q_OBJECT
  public:
    using ItemFactory = std::function<QWidget*()>;
    CustomCarouselSlider(CarouselOptions options, std::vector<ItemFactory> items, int itemCount,
                         QWidget* parent = nullptr);
    // The width of a place without a least width of its own.
    int placeWidth() const;
    int placeWidth(int i) const;
    // Where place i starts in the strip.
    int placeStart(int i) const;
    // The arrows at the start and at the end (hidden while nothing lies beyond that end).
    QAbstractButton* startArrow() const { return arrows_[0]; }
    QAbstractButton* endArrow() const { return arrows_[1]; }
    int offset() const;
    // The place's widget, null while it has not been built.
    QWidget* place(int i) const;
    int placeCount() const { return itemCount_; }
    // Scrolls place p (placeStart(p)) to the start in 300 ms (linear), then runs `done`; nothing
    // happens (not even `done`) while the strip is not laid out.
    void animateToPage(int p, std::function<void()> done = {});

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void layoutPlaces();
    void buildVisible();
    void placeArrows();
    void stepBy(int direction);
    CarouselOptions options_;
    std::vector<ItemFactory> items_;
    int itemCount_;
    QWidget* strip_;
    std::vector<QWidget*> places_;
    QVariantAnimation* scroll_;
    QAbstractButton* arrows_[2] = {nullptr, nullptr};
    QWidget* fades_[2] = {nullptr, nullptr};
    bool laidOut_ = false;
};

struct TavriTabEntry {
    QString name;  // the activity's member name, as reported
    QString label;
    char32_t icon;
};

// The activities of the metric model in display order: streaming, trabalhoEstudo,
// redesSociais, jogosOnline, producaoConteudo.
const std::vector<TavriTabEntry>& activityTabEntries();

// The evaluation screens' activity strip: the first tab selected at first; a press scrolls
// the strip to the tab, then selects it and reports it.
class TavriTabBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kSpaceAfterTab = 40;
    explicit TavriTabBar(std::function<void(const TavriTabEntry&)> onSelect,
                         std::vector<TavriTabEntry> entries = activityTabEntries(),
                         QWidget* parent = nullptr);
    int selected() const { return selected_; }
    CustomCarouselSlider* carousel() const { return carousel_; }
    // The tab of a place, null while it has not been built.
    TavriTab* tab(int position) const;
    void press(int position);

  private:
    std::vector<TavriTabEntry> entries_;
    std::function<void(const TavriTabEntry&)> onSelect_;
    int selected_ = 0;
    CustomCarouselSlider* carousel_;
    std::vector<QPointer<TavriTab>> tabs_;
};

}  // namespace tavri
