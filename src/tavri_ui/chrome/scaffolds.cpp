/*
 * Puts a page into the frame that suits the window's width: a bottom bar on mobile, a side bar on
 * tablet and desktop. ScaffoldWithNestedNavigation owns the page and rebuilds the frame around it
 * when the width class or the branch changes, so the page widget itself is kept. A tapped
 * destination goes from the frame's bar to goBranch(), and from there to the shell or the
 * navigator. The frames also follow the measurement's state, to hide the bottom bar or show the
 * close button.
 */
#include "tavri_ui/chrome/scaffolds.h"

#include <algorithm>
#include <utility>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/state/theme_mode_holder.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_ui/chrome/chrome_builders.h"
#include "tavri_ui/chrome/draggable_fab_screen.h"
#include "tavri_ui/chrome/route_app_bar.h"
#include "tavri_ui/chrome/tavri_app_bar.h"
#include "tavri_ui/chrome/tavri_scaffold.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

constexpr int kSideBarMargin = 24;

Routes routeOrBranch(std::optional<Routes> route, int index) {
    if (route)
        return *route;
    // An index that belongs to no route falls back to home.
    return Routes::at(index).value_or(Routes::home);
}

// The side tab's tap in both frames opens the evaluation page.
std::function<void()> pushAvaliacao(QWidget* context) {
    // The navigator is looked up at the tap, not when the frame is built, and the guarded pointer
    // does not keep the frame alive.
    return [context = QPointer<QWidget>(context)] {
        if (auto* navigator = AppNavigator::of(context))
            navigator->pushNamed(Routes(Routes::avaliacao).name());
    };
}

void paintPageBackground(QWidget* widget) {
    QPainter painter(widget);
    painter.fillRect(widget->rect(), QColor::fromRgba(colors(widget).pageBackground()));
}

QWidget* row(QWidget* left, QWidget* right) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The left widget keeps its own width at the top, and the right one takes the rest through its
    // stretch of 1.
    layout->addWidget(left, 0, Qt::AlignTop);
    layout->addWidget(right, 1);
    return box;
}

// Every page, and the scroll bar of the frame that holds it, keeps the same distance from the
// window's right and bottom edges; what lies left of and above a page is its own.
QWidget* keptFromTheEdges(QWidget* body) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, TavriScaffold::kPadding, TavriScaffold::kPadding);
    layout->setSpacing(0);
    layout->addWidget(body);
    return box;
}

}  // namespace

FrameKind frameKindFor(int width) {
    // Mobile is tested first, since a mobile width is also narrower than desktop.
    if (Breakpoints::isMobile(width))
        return FrameKind::navigationBar;
    return Breakpoints::narrowerThanDesktop(width) ? FrameKind::railTablet : FrameKind::railDesktop;
}

// ---- ScaffoldWithNavigationBar ----

ScaffoldWithNavigationBar::ScaffoldWithNavigationBar(QWidget* child, int currentIndex,
                                                     DestinationCallback onDestination,
                                                     std::optional<Routes> route, QWidget* parent)
    : QWidget(parent), currentIndex_(currentIndex), route_(route) {
    setObjectName("scaffold_with_navigation_bar");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The constructor's parameter hides the method of the same name, hence this->; the method also
    // resolves a missing route from the index.
    const Routes shown = this->route();

    appBar_ = renderAppBar(shown);
    appBar_->setParent(this);
    column->addWidget(appBar_);
    auto* body = new TavriScaffold(child, !shown.ownScroll());
    // The flag is looked up from this frame, so the parent must already be set; without a flag the
    // host just shows the page.
    sideTabHost_ = new DraggableFABScreenProviderState(
        body, Provided<DraggableFABScreenProvider>::of(this), pushAvaliacao(this), this);
    column->addWidget(sideTabHost_, 1);
    appBar_->refresh();

    // Other routes get no bottom area at all, which is why bottomBarShown() and follow() test the
    // pointer.
    if (shown == Routes::home || shown == Routes::historico) {
        bottomArea_ = new QWidget(this);
        auto* bottom = new QHBoxLayout(bottomArea_);
        bottom->setContentsMargins(16, 0, 16, 16);
        bottomBar_ =
            new FloatingNavbar(floatingNavbarItems(), currentIndex_, std::move(onDestination));
        bottomBar_->setObjectName("bottom_navigation_bar");
        bottom->addWidget(bottomBar_, 0, Qt::AlignHCenter);
        column->addWidget(bottomArea_);
        auto* controller = Provided<InterfaceMeasurementController>::of(this);
        if (controller) {
            connect(controller, &InterfaceMeasurementController::stateChanged, this,
                    &ScaffoldWithNavigationBar::follow);
            // A run may already be going on when the frame is built, and the signal tells only
            // later changes.
            follow(controller->state());
        }
    }
}

Routes ScaffoldWithNavigationBar::route() const {
    return routeOrBranch(route_, currentIndex_);
}

bool ScaffoldWithNavigationBar::bottomBarShown() const {
    // isHidden() tells whether the bar itself was hidden; isVisible() would also be false while
    // the frame is not yet on screen.
    return bottomArea_ && !bottomArea_->isHidden();
}

void ScaffoldWithNavigationBar::follow(const MeasurementControllerState& state) {
    // The bar comes back only when the state is neither in progress nor completed, so a finished
    // run keeps it away too.
    if (bottomArea_)
        bottomArea_->setVisible(!state.isInProgress() && !state.isCompleted());
}

void ScaffoldWithNavigationBar::paintEvent(QPaintEvent*) {
    paintPageBackground(this);
}

// ---- ScaffoldWithNavigationRail ----

ScaffoldWithNavigationRail::ScaffoldWithNavigationRail(QWidget* child, int currentIndex,
                                                       DestinationCallback onDestination,
                                                       std::optional<Routes> route, bool tablet,
                                                       QWidget* parent)
    : QWidget(parent), currentIndex_(currentIndex), route_(route), tablet_(tablet) {
    setObjectName(tablet ? "scaffold_with_navigation_rail_tablet"
                         : "scaffold_with_navigation_rail_desktop");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    sideBar_ = new FloatingNavbar(floatingNavbarItems(), selectedIndex(), std::move(onDestination));
    sideBar_->setObjectName("side_navigation_bar");
    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    // There is no top margin, as the top bar stands directly above; the stretch below keeps the
    // side bar at the top of its column.
    sideLayout->setContentsMargins(kSideBarMargin, 0, kSideBarMargin, kSideBarMargin);
    sideLayout->addWidget(sideBar_);
    sideLayout->addStretch(1);
    QWidget* content = row(side, child);

    auto* frame = new QWidget;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    topBar_ = makeTopBar();
    if (tablet_) {
        // On a tablet the top bar lies outside the scroll area and stays in place while the
        // content moves.
        frameLayout->addWidget(topBar_);
        const Routes shown = this->route();
        // These two pages are given the frame's height directly, without a scroll area around
        // them; scrolls_ records which way was taken.
        scrolls_ = shown != Routes::report && shown != Routes::historico;
        frameLayout->addWidget(
            keptFromTheEdges(scrolls_ ? makeVerticalScrollArea(content) : content), 1);
    } else {
        auto* column = new QWidget;
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(0);
        columnLayout->addWidget(topBar_);
        columnLayout->addWidget(content, 1);
        scrolls_ = true;
        // On a desktop the top bar, the side bar and the page all lie in one column and scroll
        // together.
        frameLayout->addWidget(keptFromTheEdges(makeVerticalScrollArea(column)), 1);
    }
    // The host wraps the whole frame, so the side tab can be dragged over the bars as well as the
    // page.
    sideTabHost_ = new DraggableFABScreenProviderState(
        frame, Provided<DraggableFABScreenProvider>::of(this), pushAvaliacao(this), this);
    outer->addWidget(sideTabHost_);
    // The bar was laid out for the loose wrapper it was put in first, as wide as a phone: as a
    // row it would hold the window wide until its first showing.
    sideBar_->relayout();

    if (auto* controller = Provided<InterfaceMeasurementController>::of(this);
        controller && this->route() == Routes::home) {
        // The close button is tied to the run only on home; on other routes it stays hidden as
        // makeTopBar() left it.
        connect(controller, &InterfaceMeasurementController::stateChanged, this,
                &ScaffoldWithNavigationRail::followRun);
        followRun(controller->state());
    }

    // A page pushed over the shell keeps its branch selected.
    if (auto* router = TavriRouter::of(this)) {
        // The frame's own index does not change when pages are pushed or popped, so the selection
        // is worked out again from the router's stack.
        connect(router, &TavriRouter::changed, this,
                [this] { sideBar_->setCurrentIndex(selectedIndex()); });
    }
}

Routes ScaffoldWithNavigationRail::route() const {
    return routeOrBranch(route_, currentIndex_);
}

// Gives the destination to light, or -1 for none. A stack of home, report and avaliacao gives
// home's index; the same stack with any page besides the three listed below gives -1.
int ScaffoldWithNavigationRail::selectedIndex() const {
    if (currentIndex_ == 0 || currentIndex_ == 1)
        return currentIndex_;
    // A page pushed over a section along that section's own way (the report, the history's
    // filter, the evaluation the report opens) keeps the section lit. The menu's pages and
    // those reached by a link belong to neither section: nothing is lit there.
    auto* router = TavriRouter::of(this);
    if (router == nullptr)
        return -1;
    const std::vector<RouteState> states = router->stackStates();
    // With fewer than two entries the page has no section beneath it to light.
    if (states.size() < 2 ||
        (states.front().route != Routes::home && states.front().route != Routes::historico))
        return -1;
    // Starts at 1 because entry 0 is the section itself, checked above.
    for (std::size_t i = 1; i < states.size(); ++i) {
        const Routes route = states[i].route;
        if (route != Routes::report && route != Routes::filterHistory && route != Routes::avaliacao)
            return -1;
    }
    return states.front().route.index();
}

QWidget* ScaffoldWithNavigationRail::makeTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("rail_app_bar");
    bar->setFixedHeight(PreferredAppBarSize::height());
    auto* layout = new QHBoxLayout(bar);
    // The desktop layout scrolls the bar with the page, inside the frame's right margin: the
    // menu button keeps its place beside the window's edge.
    const int rightMargin =
        tablet_ ? kSideBarMargin - 12 : std::max(0, kSideBarMargin - 12 - TavriScaffold::kPadding);
    layout->setContentsMargins(kSideBarMargin, PreferredAppBarSize::kTopGap, rightMargin, 0);
    title_ = new AppBarTitleWidget("Tavri", true, TextStyle{22, 700, 1.0, std::nullopt}, this);
    title_->setCursor(Qt::PointingHandCursor);
    connect(title_, &AppBarTitleWidget::clicked, this, [this] {
        // On a mobile width a click on the title does nothing.
        if (!Breakpoints::widerThanMobile(Breakpoints::windowWidth(this)))
            return;
        if (auto* navigator = AppNavigator::of(this))
            navigator->goNamed(Routes(Routes::home).name());
    });
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    closeButton_ = new TavriIconButton(tavri_icons::close, 48, 24);
    closeButton_->setObjectName("close_button");
    closeButton_->setAccessibleName("Close Button");
    closeButton_->hide();
    connect(closeButton_, &QAbstractButton::clicked, this,
            [this] { closeRunningMeasurement(this); });
    layout->addWidget(closeButton_, 0, Qt::AlignVCenter);
    menuButton_ = new ButtonMenu([this] { openMenuDialog(); }, 12, this);
    layout->addWidget(menuButton_, 0, Qt::AlignVCenter);
    return bar;
}

void ScaffoldWithNavigationRail::followRun(const MeasurementControllerState& state) {
    // Read before the visibility changes, or the start of a run could not be told from its later
    // states. Only the step from hidden to in progress moves the focus, so further updates do not
    // take it away from where the user has put it. A frame built during a run counts as a start
    // too.
    const bool started = state.isInProgress() && closeButton_->isHidden();
    closeButton_->setVisible(state.isInProgress());
    if (started)
        focusCloseOfStartedRun(closeButton_);
}

Overlay* ScaffoldWithNavigationRail::openMenuDialog() {
    auto* content = new QWidget;
    content->setObjectName("menu_dialog_content");
    // The dialog lies on the window's overlay layer, outside this frame's tree: what its menu
    // and the settings it opens take from above is handed over here.
    Provided<AppNavigator>::provide(content, AppNavigator::of(this));
    Provided<TavriExpertController>::provide(content, Provided<TavriExpertController>::of(this));
    Provided<ThemeModeHolder>::provide(content, Provided<ThemeModeHolder>::of(this));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8, 0, 8);
    const auto* builders = Provided<ChromeBuilders>::of(this);
    // Both the set and the function in it may be missing, and calling an empty std::function would
    // throw.
    if (builders && builders->menuDialogContent) {
        if (QWidget* menu = builders->menuDialogContent(content))
            layout->addWidget(menu);
    }
    // Up to its greatest height it grows with the menu ("Sobre" opening); beyond, it scrolls.
    auto* card = TavriCard::rounded(new FittingScrollArea(content), ColorToken::cardSurface, 16);
    card->setObjectName("menu_dialog");

    OverlayOptions options;
    options.kind = OverlayKind::dialog;
    options.owner = this;
    options.fadeInMs = 100;
    // Computed from the layer's size, not the frame's. The width leaves kMenuRight free on both
    // sides up to kMenuMaxWidth, and the box ends kMenuRight from the right edge. The height is
    // the smallest of the greatest height, what the content wants and the room below kMenuTop.
    options.place = [](QSize layer, QWidget* dialog) {
        const int width = std::min(kMenuMaxWidth, std::max(0, layer.width() - 2 * kMenuRight));
        const int height =
            std::min({kMenuMaxHeight,
                      dialog->heightForWidth(width) > 0 ? dialog->heightForWidth(width)
                                                        : dialog->sizeHint().height(),
                      std::max(0, layer.height() - kMenuTop - kMenuRight)});
        return QRect(layer.width() - kMenuRight - width, kMenuTop, width, height);
    };
    return OverlayHost::of(this)->open(card, std::move(options));
}

void ScaffoldWithNavigationRail::paintEvent(QPaintEvent*) {
    paintPageBackground(this);
}

// ---- ScaffoldWithNestedNavigation ----

ScaffoldWithNestedNavigation::ScaffoldWithNestedNavigation(NavigationShell& shell, QWidget* parent)
    : QWidget(parent), shell_(&shell), child_(shell.branches()) {
    setObjectName("scaffold_with_nested_navigation");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Parented before build(), so that the page has an owner before the first frame takes it in.
    child_->setParent(this);
    connect(&shell, &NavigationShell::currentIndexChanged, this,
            &ScaffoldWithNestedNavigation::buildIfChanged);
    build();
    followBreakpoint(this, [this](Breakpoint) { buildIfChanged(); });
}

ScaffoldWithNestedNavigation::ScaffoldWithNestedNavigation(Routes route, QWidget* page,
                                                           QWidget* parent)
    : QWidget(parent), route_(route), child_(page) {
    setObjectName(QString::fromStdString("key_" + route.name()));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    if (child_)
        child_->setParent(this);
    build();
    followBreakpoint(this, [this](Breakpoint) { buildIfChanged(); });
}

int ScaffoldWithNestedNavigation::currentIndex() const {
    if (shell_)
        return shell_->currentIndex();
    return route_ ? route_->index() : 0;
}

void ScaffoldWithNestedNavigation::goBranch(int index) {
    // The second argument tells the shell that the branch already shown was tapped again.
    if (shell_)
        return shell_->goBranch(index, index == shell_->currentIndex());
    auto* navigator = AppNavigator::of(this);
    if (!navigator)
        return;
    // Outside the shell only the two sections can be reached; any other index is ignored.
    if (index == 0)
        navigator->go(Routes(Routes::home).path());
    else if (index == 1)
        navigator->go(Routes(Routes::historico).path());
}

void ScaffoldWithNestedNavigation::build() {
    const int width = Breakpoints::windowWidth(this);
    kind_ = frameKindFor(width);
    // Kept with kind_ as the record of what the frame was built for; buildIfChanged() compares
    // against both.
    builtIndex_ = currentIndex();
    // The page must leave the old frame before that is retired: Qt deletes children with their
    // parent, and the page would go with it. In a first build there is no frame and the page
    // already belongs to this widget.
    if (frame_ && child_) {
        child_->hide();
        child_->setParent(this);
    }
    retireWidget(frame_);
    // The callback is guarded, so a bar that outlives this widget would do nothing when tapped.
    DestinationCallback onDestination = [self = QPointer(this)](int index) {
        if (self)
            self->goBranch(index);
    };
    const int index = currentIndex();
    if (kind_ == FrameKind::navigationBar)
        frame_ =
            new ScaffoldWithNavigationBar(child_, index, std::move(onDestination), route_, this);
    else
        frame_ = new ScaffoldWithNavigationRail(child_, index, std::move(onDestination), route_,
                                                kind_ == FrameKind::railTablet, this);
    layout_->addWidget(frame_);
    if (child_)
        child_->show();
    frame_->show();
}

void ScaffoldWithNestedNavigation::buildIfChanged() {
    // Resizing within one width class changes nothing here, so the frame, with its scroll position
    // and side tab, is left alone.
    if (frameKindFor(Breakpoints::windowWidth(this)) != kind_ || currentIndex() != builtIndex_)
        build();
}

void ScaffoldWithNestedNavigation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window's width may have been different when the frame was built, or have changed while
    // this was hidden.
    buildIfChanged();
}

}  // namespace tavri
