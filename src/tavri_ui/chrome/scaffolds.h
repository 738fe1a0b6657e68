// tavri_ui/chrome/scaffolds: the responsive frame around every page but the splash and update
// screens. On phone widths: the route's top bar, the page and, on the two shell branches, the
// floating bottom bar. Wider: a top bar with the product title and the menu, the floating bar
// standing at the left of the page. Both carry the side tab "Como avaliamos".
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui/navigation/routes.h"

class QVBoxLayout;

namespace tavri {

class AppBarTitleWidget;
class ButtonMenu;
class DraggableFABScreenProviderState;
class FloatingNavbar;
class MeasurementControllerState;
class NavigationShell;
class Overlay;
class TavriAppBar;
class TavriIconButton;

// Told the tapped index of the floating bar.
using DestinationCallback = std::function<void(int index)>;

enum class FrameKind { navigationBar, railTablet, railDesktop };

// The frame a window `width` wide gets.
FrameKind frameKindFor(int width);

class ScaffoldWithNavigationBar final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    // `route` none: the shell's frame, whose route is the one at `currentIndex`.
    ScaffoldWithNavigationBar(QWidget* child, int currentIndex, DestinationCallback onDestination,
                              std::optional<Routes> route, QWidget* parent = nullptr);

    Routes route() const;
    int currentIndex() const { return currentIndex_; }
    TavriAppBar* appBar() const { return appBar_; }
    // Null on routes that have no bottom bar.
    FloatingNavbar* bottomBar() const { return bottomBar_; }
    bool bottomBarShown() const;
    DraggableFABScreenProviderState* sideTabHost() const { return sideTabHost_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void follow(const MeasurementControllerState& state);

    int currentIndex_;
    std::optional<Routes> route_;
    TavriAppBar* appBar_;
    DraggableFABScreenProviderState* sideTabHost_;
    FloatingNavbar* bottomBar_ = nullptr;
    QWidget* bottomArea_ = nullptr;
};

class ScaffoldWithNavigationRail final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kMenuTop = 70;
    static constexpr int kMenuRight = 24;
    static constexpr int kMenuMaxWidth = 361;
    static constexpr int kMenuMaxHeight = 604;

    ScaffoldWithNavigationRail(QWidget* child, int currentIndex, DestinationCallback onDestination,
                               std::optional<Routes> route, bool tablet, QWidget* parent = nullptr);

    Routes route() const;
    int currentIndex() const { return currentIndex_; }
    bool tablet() const { return tablet_; }
    // The index the side bar shows selected.
    int selectedIndex() const;
    FloatingNavbar* sideBar() const { return sideBar_; }
    QWidget* topBar() const { return topBar_; }
    AppBarTitleWidget* title() const { return title_; }
    ButtonMenu* menuButton() const { return menuButton_; }
    // The "×" that cancels the run, shown on the home page while one is in progress.
    TavriIconButton* closeButton() const { return closeButton_; }
    // Whether the page lies in a scroll view.
    bool scrolls() const { return scrolls_; }
    DraggableFABScreenProviderState* sideTabHost() const { return sideTabHost_; }

    // Opens the menu at the top right of the window.
    Overlay* openMenuDialog();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* makeTopBar();
    void followRun(const MeasurementControllerState& state);

    int currentIndex_;
    std::optional<Routes> route_;
    bool tablet_;
    bool scrolls_ = false;
    FloatingNavbar* sideBar_ = nullptr;
    QWidget* topBar_ = nullptr;
    AppBarTitleWidget* title_ = nullptr;
    ButtonMenu* menuButton_ = nullptr;
    TavriIconButton* closeButton_ = nullptr;
    DraggableFABScreenProviderState* sideTabHost_ = nullptr;
};

// The frame around the shell's branches or around one page; the phone or the wide frame,
// chosen again whenever the window's size changes.
class ScaffoldWithNestedNavigation final : public QWidget {
    Q_OBJECT

  public:
    // The shell's frame: its child is the branches' widget.
    ScaffoldWithNestedNavigation(NavigationShell& shell, QWidget* parent = nullptr);
    // A page's frame.
    ScaffoldWithNestedNavigation(Routes route, QWidget* page, QWidget* parent = nullptr);

    int currentIndex() const;
    QWidget* child() const { return child_; }
    FrameKind frameKind() const { return kind_; }
    // The frame now shown: a ScaffoldWithNavigationBar or a ScaffoldWithNavigationRail.
    QWidget* frame() const { return frame_; }
    // The destination callback: the shell switches branch (back to its first page when it is
    // the one shown); a page frame goes to "/" or "/historico".
    void goBranch(int index);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void buildIfChanged();

    QPointer<NavigationShell> shell_;
    std::optional<Routes> route_;
    QPointer<QWidget> child_;
    QPointer<QWidget> frame_;
    QVBoxLayout* layout_;
    FrameKind kind_ = FrameKind::navigationBar;
    int builtIndex_ = -1;
};

}  // namespace tavri
