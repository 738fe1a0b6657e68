// tavri_design_system/navigation/top_nav_bar: the tab bar over a page view that the report, the
// history and the period picker share, the tab controller that drives both, and the
// history's collapsing variant.
#pragma once

#include "tavri_design_system/navigation/page_view.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace tavri {

enum class TopNavBarVariant { resultado, historico, calendar };

// The selected tab of a tab bar and of the page view it drives. Owned by the caller, so a
// screen can switch tabs itself.
class TabController : public QObject {
    Q_OBJECT
  public:
    explicit TabController(int count, int initialIndex = 0, QObject* parent = nullptr);
    int index() const { return index_; }
    int count() const { return count_; }
    // Selects tab `i` (clamped); emits indexChanged only when it changes.
    void animateTo(int i);

  signals:
    void indexChanged(int index);

  private:
    int count_;
    int index_;
};

struct TopNavBarStyle {
    ColorToken indicator;
    ColorToken selectedLabel;
    TextStyle selectedText;
    int barHeight;
    bool extrasAboveBar;
};
TopNavBarStyle topNavBarStyle(TopNavBarVariant variant);

// The row of tabs on its card: a pill under the selected tab, labels at 0.9 of their size,
// no hover or press overlay; the keyboard focus ring, and the arrow keys choose the next tab.
class NavTabStrip : public QWidget, public TokenAware {
    Q_OBJECT
  public:
    NavTabStrip(QStringList labels, TopNavBarVariant variant, TabController* controller,
                QWidget* parent = nullptr);
    void setLabels(const QStringList& labels);
    const QStringList& labels() const { return labels_; }
    // The colour of the card the strip lies on (the theme's card colour unless set): the pill
    // and the labels keep to colours that read on it.
    void setGround(ColorRef ground);
    // Where tab `i` lies, in the strip's coordinates.
    QRectF tabRect(int i) const;
    // Without it no tab shows as selected (what is chosen is none of the tabs), and choosing
    // the controller's own tab still says so through tabChosen.
    void setShowsSelection(bool shows);
    bool showsSelection() const { return showsSelection_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // A click, Enter or Space on tab `i`, before the controller moves there; also for the tab
    // it is on.
    void tabChosen(int i);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    QStringList labels_;
    bool showsSelection_ = true;
    TopNavBarStyle style_;
    TabController* controller_;
    ColorRef ground_ = ColorToken::cardSurface;
    int focusTab_ = 0;
};

// A column: the tab bar on a rounded card of `color` (extras above it or below it by
// variant), a 16-pixel gap, then the page view of `pages` on the same controller.
class TopNavBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kGap = 16;
    TopNavBar(const QStringList& tabs, const QList<QWidget*>& pages, const QList<QWidget*>& extras,
              TopNavBarVariant variant, ColorRef color, TabController* controller,
              QWidget* parent = nullptr, PageSizing sizing = PageSizing::tallestPage);
    QWidget* tabBar() const { return bar_; }
    NavTabStrip* tabStrip() const { return strip_; }
    PageView* pageView() const { return pages_; }
    // The column of extras; null when there are none.
    QWidget* extrasBox() const { return extras_; }
    TabController* controller() const { return controller_; }

  private:
    QWidget* bar_ = nullptr;
    NavTabStrip* strip_ = nullptr;
    PageView* pages_ = nullptr;
    QWidget* extras_ = nullptr;
    TabController* controller_;
};

// A page view that follows a controller.
PageView* makePageView(const QList<QWidget*>& pages, TabController* controller,
                       QWidget* parent = nullptr, PageSizing sizing = PageSizing::tallestPage);

}  // namespace tavri
