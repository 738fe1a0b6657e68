/*
 * Draws and updates the bar on top of a page, with the title and badge, breadcrumb and menu button
 * that sit in it. Controller states, router changes, width class changes and show events lead to
 * TavriAppBar::refresh(), which computes a Shape from the current state and returns early when it
 * equals the one shown. Otherwise the controls are built once and apply() adjusts them. Clicks
 * leave through the AppBarCallbacks, except the "×" of a run, which acts on the provided
 * controller. Controllers and builders are looked up through the widget tree with Provided, so a
 * bar made without a parent waits for its first show.
 */
#include "tavri_ui/chrome/tavri_app_bar.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "common_ui/state/tavri_expert_controller.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_ui/chrome/chrome_builders.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

// A name that matches no route gives an empty optional, which equals no route, so the answer is
// then false.
bool shows(const AppBarBehaviorArgs& args, Routes route) {
    return Routes::fromName(args.routeName) == route;
}

constexpr int kIconSize = 24;
constexpr int kIconBox = 48;

// With no controller provided the bar still gets a state to read, a default-constructed one.
MeasurementControllerState controllerState(const QWidget* widget) {
    if (auto* controller = Provided<InterfaceMeasurementController>::of(widget))
        return controller->state();
    return MeasurementControllerState();
}

// The box has no parent yet; the layout the caller inserts it into gives it one.
QWidget* emptyBox(int width, int height, const char* key) {
    auto* box = new QWidget;
    box->setObjectName(key);
    box->setFixedSize(width, height);
    return box;
}

}  // namespace

// The run is stopped first and the UI reported as completed second. Without a provided controller
// the call does nothing.
void closeRunningMeasurement(QWidget* context) {
    if (auto* controller = Provided<InterfaceMeasurementController>::of(context)) {
        controller->stopMeasurementIfAnyIsRunning();
        controller->notifyUiCompleted();
    }
}

// `close` must not be null. It has to be visible already, so callers show it before asking for the
// focus.
void focusCloseOfStartedRun(QWidget* close) {
    if (!close->isVisible() || !KeyboardFocus::instance().active())
        return;
    // When no widget holds the focus the checks below are skipped and the "×" takes it. Otherwise
    // the focus is left alone if it lies in another window or inside the overlay host found from
    // `close`.
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr) {
        const OverlayHost* dialogs = OverlayHost::find(close);
        if (focused->window() != close->window() || (dialogs && dialogs->isAncestorOf(focused)))
            return;
    }
    close->setFocus(Qt::TabFocusReason);
}

// The stored milliseconds count from the UTC epoch and are shown in the machine's zone: 0 reads
// "31/12/1969 21:00" where local time was three hours behind UTC.
QString appBarMeasurementDate(const TavriMeasurementEntity& measurement) {
    return QDateTime::fromMSecsSinceEpoch(measurement.dataMedicao.epochMillis(), Qt::LocalTime)
        .toString("dd/MM/yyyy HH:mm");
}

// ---- AppBarTitleWidget ----

AppBarTitleWidget::AppBarTitleWidget(const QString& title, bool showBadge, TextStyle style,
                                     QWidget* parent)
    : QWidget(parent), showBadge_(showBadge) {
    setObjectName("app_bar_title");
    // `style` is a by-value copy, so the caller's style keeps its own line height. The minimum
    // height set below makes up for the tight line box.
    style.lineHeight = 1.0;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    // This stretch and the one after the badge centre title and badge as one group; when the badge
    // is hidden, the title alone is centred.
    row->addStretch(1);
    title_ = new TavriText(title, style);
    title_->setWrap(false);
    title_->setMaxLines(1);
    // A line box as high as the text would cut the descenders ("ç") off.
    title_->setMinimumHeight(QFontMetrics(style.font()).height());
    row->addWidget(title_, 0, Qt::AlignVCenter);

    badge_ = new QWidget;
    badge_->setObjectName("expert_badge");
    auto* badgeColumn = new QVBoxLayout(badge_);
    badgeColumn->setContentsMargins(0, 0, 0, 0);
    badgeColumn->setSpacing(0);
    auto* icon = new TavriIconButton(tavri_icons::expertBadge, 24, 24, ColorToken::actionGreen);
    // The icon is decoration inside a clickable title: it stays out of the tab order and lets the
    // mouse through, so a click on it isn't swallowed by the button.
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* word = new TavriText("Expert", TextStyle{10, 700, 1.0, std::nullopt});
    word->setColorToken(ColorToken::actionGreen);
    word->setWrap(false);
    badgeColumn->addWidget(icon, 0, Qt::AlignHCenter);
    badgeColumn->addWidget(word, 0, Qt::AlignHCenter);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // The lookup starts at `parent`. With the badge disabled nothing is connected, and the call to
    // follow() below hides the badge for good.
    auto* expert = showBadge_ ? Provided<TavriExpertController>::of(parent) : nullptr;
    if (expert)
        connect(expert, &TavriExpertController::stateChanged, this, &AppBarTitleWidget::follow);
    // The signal reports later changes, so the state at construction has to be applied by hand.
    follow(expert && expert->state());
}

QString AppBarTitleWidget::title() const {
    return title_->text();
}

void AppBarTitleWidget::setTitle(const QString& title) {
    title_->setText(title);
}

// isHidden() tells whether the badge itself was hidden, so the answer holds even while the window
// isn't on screen; isVisible() would be false then.
bool AppBarTitleWidget::badgeShown() const {
    return !badge_->isHidden();
}

void AppBarTitleWidget::follow(bool expert) {
    badge_->setVisible(showBadge_ && expert);
}

// A click counts on release and only inside the widget, so dragging off the title before letting
// go cancels it.
void AppBarTitleWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

// ---- Breadcrumb ----

Breadcrumb::Breadcrumb(std::vector<QString> texts, QWidget* parent)
    : QWidget(parent), texts_(std::move(texts)) {
    setObjectName("breadcrumb");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new TavriText(text(), TextStyle::regular12);
    label_->setAlignment(Qt::AlignHCenter);
    label_->setWrap(false);
    label_->setMaxLines(1);
    row->addWidget(label_, 0, Qt::AlignHCenter);
    // A hidden widget takes no room in its layout, so an empty breadcrumb leaves the title column
    // to the title.
    setVisible(!texts_.empty());
}

void Breadcrumb::setTexts(std::vector<QString> texts) {
    texts_ = std::move(texts);
    label_->setText(text());
    setVisible(!texts_.empty());
}

// {"A", "B"} gives "A > B", a single text stands without a separator and an empty list gives an
// empty string.
QString Breadcrumb::text() const {
    QString joined;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (i > 0)
            joined += " > ";
        joined += texts_[i];
    }
    return joined;
}

// ---- ButtonMenu ----

ButtonMenu::ButtonMenu(std::function<void()> onPressed, int padding, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The padding widens the button on both sides: the default 12 gives 24 + 2 * 12 = 48, the same
    // box as the bar's other icon buttons.
    button_ = new TavriIconButton(tavri_icons::menu, kIconSize + 2 * padding, kIconSize);
    button_->setObjectName("button_menu");
    button_->setAccessibleName("Open menu");
    row->addWidget(button_);
    // The callback is moved into the connection and may be empty; calling an empty std::function
    // would throw.
    connect(button_, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed)
            onPressed();
    });
    auto* expert = Provided<TavriExpertController>::of(parent);
    auto follow = [this](bool on) {
        button_->setGlyph(on ? tavri_icons::menuExpert : tavri_icons::menu);
    };
    if (expert)
        connect(expert, &TavriExpertController::stateChanged, this, follow);
    // Sets the first glyph; with no expert controller it is the plain menu icon.
    follow(expert && expert->state());
}

char32_t ButtonMenu::glyph() const {
    return button_->glyph();
}

// ---- TavriAppBar ----

TavriAppBar::TavriAppBar(AppBarBehaviorArgs args, AppBarCallbacks callbacks, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), callbacks_(std::move(callbacks)) {
    setObjectName("tavri_app_bar");
    setFixedHeight(PreferredAppBarSize::height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    // The fixed height is 56 + 0 + 16 = 72; the top margin takes 16 of it and leaves 56 for the
    // controls.
    row_->setContentsMargins(4, PreferredAppBarSize::kTopGap, 4, 0);
    row_->setSpacing(8);
    if (parent)
        refresh();
    // Before the first refresh there is nothing to adapt, so a width change is skipped until a
    // shape has been shown.
    followBreakpoint(this, [this](Breakpoint) {
        if (shown_)
            refresh();
    });
}

QSize TavriAppBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), PreferredAppBarSize::height());
}

// On the report a current measurement replaces the configured title with its date; if there is
// none, the configured title stands. The const_cast is needed because the callbacks take a
// non-const widget.
QString TavriAppBar::titleText() const {
    if (shows(args_, Routes::report) && callbacks_.getCurrentMeasurement) {
        if (auto measurement = callbacks_.getCurrentMeasurement(const_cast<TavriAppBar*>(this)))
            return appBarMeasurementDate(*measurement);
    }
    return QString::fromStdString(args_.title);
}

TavriIconButton* TavriAppBar::makeIconButton(char32_t glyph, const char* key, const char* label,
                                             std::function<void()> onClick) {
    auto* button = new TavriIconButton(glyph, kIconBox, kIconSize);
    button->setObjectName(key);
    button->setAccessibleName(label);
    connect(button, &QAbstractButton::clicked, this, std::move(onClick));
    return button;
}

// Hands the bar itself to the callback as context; a callback left unset makes the control do
// nothing.
void TavriAppBar::call(const std::function<void(QWidget*)>& callback) {
    if (callback)
        callback(this);
}

// Works out what the bar should show without touching a control, so refresh() can compare before
// changing anything. The leading control is picked by priority: a page to pop wins, even on home
// during a run. The second test is also true for a name that matches no route, since an empty
// optional differs from each route, so such a page gets the way back home.
TavriAppBar::Shape TavriAppBar::shapeNow() {
    Shape shape;
    const std::optional<Routes> route = Routes::fromName(args_.routeName);
    const MeasurementControllerState state = controllerState(this);
    const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(this));
    if (callbacks_.canPop && callbacks_.canPop(this))
        shape.leading = Leading::back;
    else if (route != Routes::historico && route != Routes::home && route != Routes::splash)
        shape.leading = Leading::backHome;
    else if (route == Routes::home && state.isInProgress())
        shape.leading = Leading::closeRun;
    shape.title = titleText();
    if (args_.showBreadcrumb && callbacks_.getBreadcrumbSegments) {
        if (auto segments = callbacks_.getBreadcrumbSegments(this)) {
            for (const auto& segment : *segments)
                shape.breadcrumb.push_back(QString::fromStdString(segment));
        }
    }
    // This flag and the menu below depend on the window's width, which is why a change of width
    // class triggers a refresh.
    shape.closeOnMobile = mobile && args_.closeButtonOnMobile;
    if (shows(args_, Routes::report) && callbacks_.getCurrentMeasurement)
        shape.shared = callbacks_.getCurrentMeasurement(this);
    // The menu needs the initial state and the spacer a run in progress.
    shape.menu = args_.menuButton && state.isInitial() && mobile;
    shape.spacer = state.isInProgress();
    return shape;
}

// Lays out the three parts: leading box, title column, actions box. It must run once, before
// apply(), which uses these pointers unchecked; refresh() sees to that by testing title_. The
// buttons aren't made here but in apply(), when a shape first needs them.
void TavriAppBar::build() {
    leadingBox_ = new QWidget(this);
    leadingRow_ = new QHBoxLayout(leadingBox_);
    leadingRow_->setContentsMargins(0, 0, 0, 0);
    // Leading buttons are inserted at index 0, ahead of this stretch, which keeps them at the left
    // edge.
    leadingRow_->addStretch(1);

    auto* titleColumn = new QWidget(this);
    auto* column = new QVBoxLayout(titleColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addStretch(1);
    if (args_.showBreadcrumb) {
        breadcrumb_ = new Breadcrumb({});
        column->addWidget(breadcrumb_, 0, Qt::AlignHCenter);
    }
    title_ = new AppBarTitleWidget(QString(), args_.expertBadge, TextStyle::medium20, this);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    actionsBox_ = new QWidget(this);
    actionsRow_ = new QHBoxLayout(actionsBox_);
    actionsRow_->setContentsMargins(0, 0, 0, 0);
    actionsRow_->setSpacing(0);

    row_->addWidget(leadingBox_);
    // The title column alone has a stretch factor, so it takes the width the two side boxes leave.
    row_->addWidget(titleColumn, 1);
    row_->addWidget(actionsBox_);
}

// follow() comes first so that a bar that had no controller or router in reach earlier is
// connected as soon as one is found.
void TavriAppBar::refresh() {
    follow();
    const Shape shape = shapeNow();
    if (shown_ && *shown_ == shape)
        return;
    if (!title_)
        build();
    apply(shape);
    // Stored only after apply(), which compares the new shape with the previous one to detect a
    // started run and a changed measurement.
    shown_ = shape;
}

// Makes the controls the shape calls for, then shows or hides them. Once made, a control is kept
// and hidden when not needed, so its place in the row and its connection last; the share button is
// the exception and is replaced.
void TavriAppBar::apply(const Shape& shape) {
    const bool anyBack = shape.leading == Leading::back || shape.leading == Leading::backHome;
    if (anyBack && !back_) {
        // Whichever way back the bar shows now.
        back_ = makeIconButton(tavri_icons::back, "back_button", "Back Button", [this] {
            // shown_ is read at the time of the click, so one button serves both ways back without
            // being reconnected.
            call(shown_ && shown_->leading == Leading::back ? callbacks_.onBack
                                                            : callbacks_.onBackHome);
        });
        leadingRow_->insertWidget(0, back_);
    }
    if (shape.leading == Leading::closeRun && !closeRun_) {
        closeRun_ = makeIconButton(tavri_icons::close, "close_button", "Close Button",
                                   [this] { closeRunningMeasurement(this); });
        leadingRow_->insertWidget(0, closeRun_);
    }
    // True only when a bar already on display changes to the "×". A bar first shown in the middle
    // of a run has no shown_ yet and leaves the focus where it is.
    const bool runStarted =
        shape.leading == Leading::closeRun && shown_ && shown_->leading != Leading::closeRun;
    if (back_)
        back_->setVisible(anyBack);
    if (closeRun_)
        closeRun_->setVisible(shape.leading == Leading::closeRun);

    if (breadcrumb_)
        breadcrumb_->setTexts(shape.breadcrumb);
    title_->setTitle(shape.title);

    // The actions in their order: close, save, share, menu, spacer.
    if (shape.closeOnMobile && !closeOnMobile_) {
        closeOnMobile_ = makeIconButton(tavri_icons::close, "close_button", "Close Button",
                                        [this] { call(callbacks_.onClose); });
        actionsRow_->insertWidget(actionIndex(0), closeOnMobile_);
    }
    if (closeOnMobile_)
        closeOnMobile_->setVisible(shape.closeOnMobile);
    // This depends on the bar's fixed route name, not on the shape, so the button is never hidden
    // again. It runs the same callback as the back arrow.
    if (shows(args_, Routes::filterHistory) && !save_) {
        save_ = makeIconButton(tavri_icons::save, "save_button", "Save Button",
                               [this] { call(callbacks_.onBack); });
        actionsRow_->insertWidget(actionIndex(1), save_);
    }
    // The share button is built for one measurement, so it is replaced when the measurement
    // changes and placed on the first pass.
    if (!shown_ || shown_->shared != shape.shared)
        placeShare(shape.shared);
    if (shape.menu && !menu_) {
        menu_ = new ButtonMenu([this] { call(callbacks_.onMenu); }, 12, this);
        actionsRow_->insertWidget(actionIndex(3), menu_);
    }
    if (menu_)
        menu_->setVisible(shape.menu);
    if (shape.spacer && !spacer_) {
        spacer_ = emptyBox(kSpacerSize, kSpacerSize, "app_bar_spacer");
        actionsRow_->insertWidget(actionIndex(4), spacer_);
    }
    if (spacer_)
        spacer_->setVisible(shape.spacer);

    // Equal sides keep the title in the middle of the bar.
    leadingBox_->setMinimumWidth(0);
    leadingBox_->setMaximumWidth(QWIDGETSIZE_MAX);
    // setFixedWidth() below pins both the minimum and the maximum, so each pass lifts the limits
    // of the one before.
    actionsBox_->setMinimumWidth(0);
    actionsBox_->setMaximumWidth(QWIDGETSIZE_MAX);
    // The wider side decides: with hints of 48 for the leading box and 52 for the actions, both
    // become 52.
    const int side = std::max(leadingBox_->sizeHint().width(), actionsBox_->sizeHint().width());
    leadingBox_->setFixedWidth(side);
    actionsBox_->setFixedWidth(side);
    // Comes last because the "×" must be visible by now to accept the focus.
    if (runStarted)
        focusCloseOfStartedRun(closeRun_);
}

// Counts the earlier slots that already have a widget in the row, hidden ones included, since they
// still hold a layout position. With only save and menu made, slot 3 (menu) gives 1 and slot 4
// (spacer) gives 2.
int TavriAppBar::actionIndex(int slot) const {
    const std::array<const QWidget*, 4> before = {closeOnMobile_, save_, share_, menu_};
    int index = 0;
    for (int i = 0; i < slot && i < int(before.size()); ++i)
        index +=
            before[std::size_t(i)] != nullptr && actionsRow_->indexOf(before[std::size_t(i)]) >= 0;
    return index;
}

// Without a builder, off the report or when the builder returns null, the old button goes and the
// slot stays empty.
void TavriAppBar::placeShare(const std::optional<TavriMeasurementEntity>& measurement) {
    const auto* builders = Provided<ChromeBuilders>::of(this);
    QWidget* next = nullptr;
    if (shows(args_, Routes::report) && builders && builders->shareButton)
        next = builders->shareButton(this, measurement);
    // Read before the old button is retired, so its replacement can take over the focus at the
    // end.
    const bool hadFocus = share_ && share_->hasFocus();
    retireWidget(share_);
    share_ = next;
    if (!next)
        return;
    actionsRow_->insertWidget(actionIndex(2), next);
    // Shown now, not once the layout gets round to it: the sides are measured right after.
    next->show();
    if (hadFocus)
        next->setFocus(Qt::OtherFocusReason);
}

// Runs on each refresh, but following_ lets it connect once; repeated connections would multiply
// the refreshes per signal. With neither controller nor router found it stays unset, and the next
// refresh tries again.
void TavriAppBar::follow() {
    if (following_)
        return;
    auto* controller = Provided<InterfaceMeasurementController>::of(this);
    auto* router = TavriRouter::of(this);
    if (!controller && !router)
        return;
    following_ = true;
    if (controller)
        connect(controller, &InterfaceMeasurementController::stateChanged, this,
                &TavriAppBar::refresh);
    if (router)
        connect(router, &TavriRouter::changed, this, &TavriAppBar::refresh);
}

void TavriAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors(this).pageBackground()));
}

// Gives a bar created without a parent its first build, and catches up with whatever changed while
// the bar was hidden.
void TavriAppBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

}  // namespace tavri
