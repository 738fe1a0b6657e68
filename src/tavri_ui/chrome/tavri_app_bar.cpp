#include "tavri_ui/chrome/tavri_app_bar.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "common_ui/state/tavri_expert_controller.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_design_system/breakpoints.h"
#include "tavri_design_system/retire_widget.h"
#include "tavri_design_system/tavri_icon_button.h"
#include "tavri_design_system/tavri_icons.h"
#include "tavri_design_system/tavri_text.h"
#include "tavri_ui/chrome/chrome_builders.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

bool shows(const AppBarBehaviorArgs& args, Routes route) {
    return Routes::fromName(args.routeName) == route;
}

constexpr int kIconSize = 24;
constexpr int kIconBox = 48;

MeasurementControllerState controllerState(const QWidget* widget) {
    if (auto* controller = Provided<InterfaceMeasurementController>::of(widget))
        return controller->state();
    return MeasurementControllerState();
}

QWidget* emptyBox(int width, int height, const char* key) {
    auto* box = new QWidget;
    box->setObjectName(key);
    box->setFixedSize(width, height);
    return box;
}

}  // namespace

QString appBarMeasurementDate(const TavriMeasurementEntity& measurement) {
    return QDateTime::fromMSecsSinceEpoch(measurement.dataMedicao.epochMillis(), Qt::LocalTime)
        .toString("dd/MM/yyyy HH:mm");
}

// ---- AppBarTitleWidget ----

AppBarTitleWidget::AppBarTitleWidget(const QString& title, bool showBadge, TextStyle style,
                                     QWidget* parent)
    : QWidget(parent), showBadge_(showBadge) {
    setObjectName("app_bar_title");
    style.lineHeight = 1.0;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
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
    icon->setFocusPolicy(Qt::NoFocus);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* word = new TavriText("Expert", TextStyle{10, 700, 1.0, std::nullopt});
    word->setColorToken(ColorToken::actionGreen);
    word->setWrap(false);
    badgeColumn->addWidget(icon, 0, Qt::AlignHCenter);
    badgeColumn->addWidget(word, 0, Qt::AlignHCenter);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* expert = showBadge_ ? Provided<TavriExpertController>::of(parent) : nullptr;
    if (expert)
        connect(expert, &TavriExpertController::stateChanged, this, &AppBarTitleWidget::follow);
    follow(expert && expert->state());
}

QString AppBarTitleWidget::title() const {
    return title_->text();
}

bool AppBarTitleWidget::badgeShown() const {
    return !badge_->isHidden();
}

void AppBarTitleWidget::follow(bool expert) {
    badge_->setVisible(showBadge_ && expert);
}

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
    setVisible(!texts_.empty());
}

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
    button_ = new TavriIconButton(tavri_icons::menu, kIconSize + 2 * padding, kIconSize);
    button_->setObjectName("button_menu");
    button_->setAccessibleName("Open menu");
    row->addWidget(button_);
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
    row_->setContentsMargins(4, PreferredAppBarSize::kTopGap, 4, 0);
    row_->setSpacing(8);
    if (parent)
        rebuild();
    followBreakpoint(this, [this](Breakpoint breakpoint) {
        if (builtMobile_ && *builtMobile_ != (breakpoint == Breakpoint::MOBILE))
            rebuild();
    });
}

QSize TavriAppBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), PreferredAppBarSize::height());
}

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

void TavriAppBar::closeRunningMeasurement() {
    if (auto* controller = Provided<InterfaceMeasurementController>::of(this)) {
        controller->stopMeasurementIfAnyIsRunning();
        controller->notifyUiCompleted();
    }
}

QWidget* TavriAppBar::makeLeading() {
    auto call = [this](const std::function<void(QWidget*)>& callback) {
        return [this, callback] {
            if (callback)
                callback(this);
        };
    };
    const bool canPop = callbacks_.canPop && callbacks_.canPop(this);
    const std::optional<Routes> route = Routes::fromName(args_.routeName);
    if (canPop)
        return makeIconButton(tavri_icons::back, "back_button", "Back Button",
                              call(callbacks_.onBack));
    if (route != Routes::historico && route != Routes::home && route != Routes::splash)
        return makeIconButton(tavri_icons::back, "back_button", "Back Button",
                              call(callbacks_.onBackHome));
    if (route == Routes::home && controllerState(this).isInProgress())
        return makeIconButton(tavri_icons::close, "close_button", "Close Button",
                              [this] { closeRunningMeasurement(); });
    return nullptr;
}

QWidget* TavriAppBar::makeTitle() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addStretch(1);
    if (args_.showBreadcrumb) {
        std::vector<QString> texts;
        if (callbacks_.getBreadcrumbSegments) {
            if (auto segments = callbacks_.getBreadcrumbSegments(this)) {
                for (const auto& segment : *segments)
                    texts.push_back(QString::fromStdString(segment));
            }
        }
        layout->addWidget(new Breadcrumb(std::move(texts)), 0, Qt::AlignHCenter);
    }
    layout->addWidget(
        new AppBarTitleWidget(titleText(), args_.expertBadge, TextStyle::medium20, this), 0,
        Qt::AlignHCenter);
    layout->addStretch(1);
    return column;
}

QWidget* TavriAppBar::makeActions() {
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(this));
    const MeasurementControllerState state = controllerState(this);
    if (mobile && args_.closeButtonOnMobile) {
        row->addWidget(makeIconButton(tavri_icons::close, "close_button", "Close Button", [this] {
            if (callbacks_.onClose)
                callbacks_.onClose(this);
        }));
    }
    if (shows(args_, Routes::filterHistory)) {
        row->addWidget(makeIconButton(tavri_icons::save, "save_button", "Save Button", [this] {
            if (callbacks_.onBack)
                callbacks_.onBack(this);
        }));
    }
    const auto* builders = Provided<ChromeBuilders>::of(this);
    if (shows(args_, Routes::report) && builders && builders->shareButton) {
        std::optional<TavriMeasurementEntity> measurement;
        if (callbacks_.getCurrentMeasurement)
            measurement = callbacks_.getCurrentMeasurement(this);
        if (QWidget* share = builders->shareButton(this, measurement))
            row->addWidget(share);
    }
    if (args_.menuButton && state.isInitial() && mobile) {
        row->addWidget(new ButtonMenu(
            [this] {
                if (callbacks_.onMenu)
                    callbacks_.onMenu(this);
            },
            12, this));
    }
    if (state.isInProgress())
        row->addWidget(emptyBox(kSpacerSize, kSpacerSize, "app_bar_spacer"));
    return actions;
}

void TavriAppBar::rebuild() {
    follow();
    retireWidget(leading_);
    retireWidget(title_);
    retireWidget(actions_);
    while (row_->count() > 0)
        delete row_->takeAt(0);
    builtMobile_ = Breakpoints::isMobile(Breakpoints::windowWidth(this));

    QWidget* leadingControl = makeLeading();
    leading_ = new QWidget(this);
    auto* leadingRow = new QHBoxLayout(leading_);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    if (leadingControl)
        leadingRow->addWidget(leadingControl);
    leadingRow->addStretch(1);
    title_ = makeTitle();
    title_->setParent(this);
    actions_ = makeActions();
    actions_->setParent(this);

    // Equal sides keep the title in the middle of the bar.
    const int side = std::max(leading_->sizeHint().width(), actions_->sizeHint().width());
    leading_->setFixedWidth(side);
    actions_->setFixedWidth(side);
    row_->addWidget(leading_);
    row_->addWidget(title_, 1);
    row_->addWidget(actions_);
    leading_->show();
    title_->show();
    actions_->show();
}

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
                [this] { rebuild(); });
    if (router)
        connect(router, &TavriRouter::changed, this, [this] { rebuild(); });
}

void TavriAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(colors(this).pageBackground()));
}

void TavriAppBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!builtMobile_ || !following_)
        rebuild();
}

}  // namespace tavri
