// tavri_ui/chrome/draggable_fab_screen: the side tab "Como avaliamos" that opens the evaluation
// page. It stands at the right edge, can be dragged and, by a double tap, tucked 8 further
// in. Its visibility is the root's DraggableFABScreenProvider flag.
#pragma once

#include <functional>

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

class QTimer;
class QVariantAnimation;

namespace tavri {

class DraggableFABScreen final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kHeight = 35;
    static constexpr int kWideWidth = DraggableFABScreenProvider::kWideTabWidth;
    static constexpr int kNarrowWidth = DraggableFABScreenProvider::kNarrowTabWidth;
    static constexpr int kInset = 8;
    static constexpr int kUnmeasuredWidth = 210;

    // A tab `tabWidth` wide in `parent`, which it is placed and clamped in.
    DraggableFABScreen(int tabWidth, std::function<void()> onTap, QWidget* parent);

    int tabWidth() const { return tabWidth_; }
    bool showsText() const;
    bool animating() const { return animating_; }
    bool inset() const { return inset_; }
    // Where the tab is asked to be (it is there unless a move is animating).
    QPoint target() const { return target_; }

    // Back to the starting place: flush right, 250 down (150 on mobile).
    void resetPosition();
    void tap();
    void doubleTap();
    void panStart(QPoint pointer);
    void panUpdate(QPoint pointer);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Enter and Space open the evaluation, as a tap does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QSize area() const;
    void moveTo(QPoint position);

    int tabWidth_;
    std::function<void()> onTap_;
    QPoint target_;
    QPoint panPointer_;
    QPoint panPosition_;
    bool animating_ = false;
    bool inset_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    bool doubleClicked_ = false;
    QTimer* tapTimer_;
    QVariantAnimation* animation_;
};

// A page with the side tab over it while `flag` (null: none, so no tab) is set. A tap on the
// tab hides it, then calls `onTap`. The tab is 167 wide on windows wider than mobile, else 40, and
// goes back to its starting place whenever the page's size (which follows the window's) changes.
class DraggableFABScreenProviderState final : public QWidget {
    Q_OBJECT

  public:
    DraggableFABScreenProviderState(QWidget* page, DraggableFABScreenProvider* flag,
                                    std::function<void()> onTap, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    // The tab while the flag is set, else null.
    DraggableFABScreen* tab() const { return tab_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void follow(bool visible);
    int wantedTabWidth() const;

    QPointer<QWidget> page_;
    QPointer<DraggableFABScreenProvider> flag_;
    std::function<void()> onTap_;
    QPointer<DraggableFABScreen> tab_;
};

}  // namespace tavri
