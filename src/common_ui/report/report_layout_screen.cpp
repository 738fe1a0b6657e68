#include "common_ui/report/report_layout_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPalette>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "common_ui/info/entenda_mais_screen.h"
#include "common_ui/report/desempenho_screen.h"
#include "common_ui/report/detalhamento_screen.h"
#include "common_ui/report/melhorias_screen.h"
#include "common_ui/report/resultado_screen.h"
#include "common_ui/services/toaster.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/widgets/auxiliary_panel_layout.h"
#include "common_ui/widgets/band_beside.h"
#include "common_ui/widgets/page_scroll_view.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {
namespace {

// Keeps the app bar, which the route owns, out of a layout that goes away.
void rescue(QWidget* appBar, QWidget* keeper) {
    if (appBar != nullptr && appBar->parentWidget() != keeper) {
        appBar->hide();
        appBar->setParent(keeper);
    }
}

// Gives what it holds the card surface as window colour: the explainer's own scroll view shows
// that colour, and so sits on the panel's card without a patch of page colour.
class CardGround final : public QWidget, public TokenAware {
  public:
    explicit CardGround(QWidget* child) {
        auto* box = stackIn(this);
        box->addWidget(child);
    }
    void tokensChanged() override {
        apply();
        update();
    }

  protected:
    void showEvent(QShowEvent* event) override {
        apply();
        QWidget::showEvent(event);
    }

  private:
    void apply() {
        if (TavriColors::maybeOf(this) == nullptr)
            return;
        QPalette ground = palette();
        ground.setColor(QPalette::Window, QColor::fromRgba(colors(this).cardSurface()));
        setPalette(ground);
    }
};

// The frame that scrolls `widget`, when one holds it.
QScrollArea* enclosingScrollArea(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up))
            return area;
    }
    return nullptr;
}

}  // namespace

QStringList reportTabTitles(bool expert) {
    return {QStringLiteral("Resultado"),
            expert ? QStringLiteral("Detalhamento") : QStringLiteral("Avaliação"),
            QStringLiteral("Melhorias")};
}

int countedConnections(const std::optional<TavriMeasurementEntity>& measurement) {
    if (!measurement || !measurement->connectionTypes)
        return 0;
    int count = 0;
    for (ConnectionType type : *measurement->connectionTypes) {
        if (type != ConnectionType::none)
            ++count;
    }
    return count;
}

// --- ReportTopNavBar

ReportTopNavBar::ReportTopNavBar(TabController* controller,
                                 const std::optional<TavriMeasurementEntity>& measurement,
                                 bool expert, QWidget* appBar, bool wide, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("report_top_nav_bar"));
    const std::optional<ColorRef> cardColour =
        wide ? std::optional<ColorRef>(ColorToken::pageBackground) : std::nullopt;
    resultado_ = new ResultadoScreen(measurement, cardColour, expert);
    QWidget* second = nullptr;
    if (expert && measurement)
        second = new DetalhamentoScreen(*measurement, cardColour.value_or(ColorToken::cardSurface));
    else if (expert)
        second = new DetalhamentoScreen(TavriMeasurementEntity{},
                                        cardColour.value_or(ColorToken::cardSurface));
    else
        second = new DesempenhoScreen(measurement, cardColour);
    views_ = {resultado_, second, new MelhoriasScreen(cardColour)};
    QList<QWidget*> pages;
    // The scroll views show the window background; on the card the views paint its colour.
    const ColorRef ground =
        wide ? ColorRef(ColorToken::cardSurface) : ColorRef(ColorToken::pageBackground);
    // On the wide layout the page itself scrolls, the tabs' views with it.
    for (QWidget* view : views_) {
        QWidget* page = TavriCard::rounded(view, ground, 0);
        if (wide) {
            pages.append(page);
            continue;
        }
        auto* band = new BandBeside;
        band->setWidget(new PageScrollView(page));
        pageBands_.append(band);
        pages.append(band);
    }

    auto* column = stackIn(this);
    if (appBar != nullptr) {
        column->addWidget(appBar);
        appBar->show();
        column->addSpacing(16);
    }
    // On the wide layout only the tab shown sets the height: a long tab not shown would make a
    // short one scroll.
    bar_ = new TopNavBar(reportTabTitles(expert), pages, {}, TopNavBarVariant::resultado,
                         wide ? ColorRef(ColorToken::grey4) : ColorRef(ColorToken::cardSurface),
                         controller, nullptr,
                         wide ? PageSizing::currentPage : PageSizing::tallestPage);
    column->addWidget(bar_, 1);
}

QWidget* ReportTopNavBar::view(int index) const {
    return index >= 0 && index < views_.size() ? views_[index] : nullptr;
}

void ReportTopNavBar::keepRoomBeside(int index, int room) {
    if (index >= 0 && index < pageBands_.size())
        pageBands_[index]->setBand(room);
}

// --- ReportDesktopScreen

ReportDesktopScreen::ReportDesktopScreen(TabController* controller,
                                         const std::optional<TavriMeasurementEntity>& measurement,
                                         bool expert, QWidget* appBar, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("report_desktop_screen"));

    auto* main = transparentBox();
    auto* mainColumn = stackIn(main);
    if (appBar != nullptr) {
        mainColumn->addWidget(appBar);
        appBar->show();
    }
    report_ = new ReportTopNavBar(controller, measurement, expert, nullptr, true);
    auto* cardBox = transparentBox();
    auto* cardPadding = stackIn(cardBox);
    cardPadding->setContentsMargins(16, 16, 16, 16);
    cardPadding->addWidget(report_);
    card_ = TavriCard::rounded(cardBox, std::nullopt, 24);
    card_->setObjectName(QStringLiteral("report_card"));
    mainColumn->addWidget(card_);
    measureAgain_ = transparentBox();
    measureAgain_->setObjectName(QStringLiteral("measure_again"));
    measureAgain_->setFixedSize(kMeasureAgainBox);
    auto* linkBox = new QHBoxLayout(measureAgain_);
    auto* link = new HyperlinkText(TextStyle::medium20, QStringLiteral("Medir Novamente"), [this] {
        if (auto* navigator = AppNavigator::of(this))
            navigator->goHome();
    });
    link->setColorToken(ColorToken::actionGreen);
    link->setAlignment(Qt::AlignCenter);
    linkBox->addWidget(link, 0, Qt::AlignCenter);
    mainColumn->addWidget(measureAgain_, 0, Qt::AlignHCenter);

    auto* panelBox = transparentBox();
    auto* panelColumn = stackIn(panelBox, 16);
    panelColumn->setContentsMargins(16, 16, 16, 16);
    auto* title = new TavriText(QStringLiteral("Métricas de Internet"), TextStyle::medium20);
    title->setAlignment(Qt::AlignHCenter);
    panelColumn->addWidget(title);
    explainer_ = new EntendaMaisScreen(nullptr);
    panelColumn->addWidget(new CardGround(explainer_));
    panelColumn->addStretch(1);
    // The page's one scroll moves the panel too.
    panel_ = TavriCard::rounded(TavriCard::rounded(panelBox, ColorRef(ColorToken::cardSurface), 0),
                                std::nullopt, 24);
    panel_->setObjectName(QStringLiteral("metrics_panel"));

    auto* layout = new AuxiliaryPanelLayout({{main, 2}, {panel_, 1}});
    auto* outer = stackIn(this);
    scroll_ = new PageScrollView(layout);
    outer->addWidget(scroll_);
    // The card fills the height the page shows, so that "Medir Novamente" sits at its foot
    // when the tab is short, and grows beyond it with a long tab.
    scroll_->viewport()->installEventFilter(this);
    scroll_->widget()->installEventFilter(this);
    card_->installEventFilter(this);
}

bool ReportDesktopScreen::eventFilter(QObject* watched, QEvent* event) {
    // Again once the content is laid out, whenever the card moves (its top is known then) and
    // whenever the frame that shows the page changes.
    const bool resized =
        event->type() == QEvent::Resize &&
        (watched == scroll_->viewport() || watched == scroll_->widget() ||
         (frame_ && (watched == frame_->viewport() || watched == frame_->widget())));
    if (resized || (watched == card_ && event->type() == QEvent::Move))
        fitCard();
    return QWidget::eventFilter(watched, event);
}

void ReportDesktopScreen::fitCard() {
    if (QScrollArea* frame = enclosingScrollArea(this);
        frame != nullptr && frame != frame_ && frame->widget() != nullptr) {
        frame_ = frame;
        frame->viewport()->installEventFilter(this);
        frame->widget()->installEventFilter(this);
    }
    // The height the page shows without a scroll. Inside a frame the page's own viewport is as
    // tall as its content, the card included: measured there, the card would only ever grow.
    int shown = scroll_->viewport()->height();
    if (frame_ && frame_->widget() && frame_->widget()->isAncestorOf(this)) {
        QWidget* content = frame_->widget();
        const int top = mapTo(content, QPoint()).y();
        const int below = content->height() - (top + height());
        shown = frame_->viewport()->height() - top - below;
    }
    const int above = card_->mapTo(scroll_->widget(), QPoint()).y();
    const int least = std::max(0, shown - above - kMeasureAgainBox.height());
    if (least != card_->minimumHeight())
        card_->setMinimumHeight(least);
}

// --- ReportLayoutScreen

ReportLayoutScreen::ReportLayoutScreen(std::optional<TavriMeasurementEntity> measurement,
                                       QWidget* appBar, ReportScreenContext context,
                                       QWidget* parent)
    : QWidget(parent),
      measurement_(std::move(measurement)),
      appBar_(appBar),
      noticeTime_(context.noticeTime),
      tabs_(new TabController(3, 0, this)),
      controller_(context.expert),
      sideTab_(context.sideTab),
      givenWidth_(context.windowWidth) {
    setObjectName(QStringLiteral("report_layout_screen"));
    rescue(appBar_, this);
    layout_ = stackIn(this);
    band_ = new BandBeside;
    layout_->addWidget(band_);
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    connect(next, &QShortcut::activated, this,
            [this] { tabs_->animateTo((tabs_->index() + 1) % tabs_->count()); });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    connect(previous, &QShortcut::activated, this,
            [this] { tabs_->animateTo((tabs_->index() + tabs_->count() - 1) % tabs_->count()); });
    new WindowSizeWatch(this, [this](QSize) {
        buildIfLayoutChanged();
        leaveRoomForSideTab();
    });
    connect(tabs_, &TabController::indexChanged, this, &ReportLayoutScreen::selectedTabChanged);
    if (controller_) {
        connect(controller_, &TavriExpertController::stateChanged, this,
                &ReportLayoutScreen::followExpert);
        followExpert(controller_->state());
    }
    // Without the window's width it waits for its first showing: built now, the whole report
    // would be built again for the width it opens at.
    if (givenWidth_ > 0)
        build(givenWidth_);
}

ReportLayoutScreen::~ReportLayoutScreen() {
    disconnect(tabs_, nullptr, this, nullptr);
}

void ReportLayoutScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (content_ == nullptr)
        build(Breakpoints::windowWidth(this, givenWidth_));
    else
        buildIfLayoutChanged();
    leaveRoomForSideTab();
    if (!noticeShown_) {
        noticeShown_ = true;
        // After the first frame.
        QTimer::singleShot(0, this, [this] { showNoticeOnce(); });
    }
}

void ReportLayoutScreen::followExpert(bool expert) {
    if (expert == expert_)
        return;
    expert_ = expert;
    if (content_ != nullptr)
        build(Breakpoints::windowWidth(this, givenWidth_));
    selectedTabChanged(tabs_->index());
    leaveRoomForSideTab();
}

void ReportLayoutScreen::selectedTabChanged(int index) {
    // On the wide layout the tab shown sets the page's height; a frame that scrolls the page
    // learns it only when this page's own layout asks again, once the tab has changed.
    QTimer::singleShot(0, this, [this] { layout_->invalidate(); });
    if (!sideTab_)
        return;
    if (index == 1 && !expert_)
        sideTab_->setVisible();
    else
        sideTab_->setHide();
}

void ReportLayoutScreen::leaveRoomForSideTab() {
    // What the side tab covers is kept free whatever tab shows, so that changing tabs moves
    // nothing under the pointer. On the wide layout the metrics panel beside every tab reaches
    // the tab: the whole page keeps the band. On the narrow ones the tab lies beside the
    // evaluation's own view, below the tab strip: that view alone keeps it.
    const int room = sideTabRoom();
    band_->setBand(desktop() != nullptr ? room : 0);
    if (ReportTopNavBar* bar = qobject_cast<ReportTopNavBar*>(content_))
        bar->keepRoomBeside(1, room);
}

int ReportLayoutScreen::sideTabRoom() const {
    // In expert mode the tab never shows. It stands at the window's right edge: only what of
    // it reaches over the page is kept free.
    if (!sideTab_ || expert_ || window() == nullptr)
        return 0;
    const int tab = Breakpoints::widerThanMobile(Breakpoints::windowWidth(this, givenWidth_))
                        ? DraggableFABScreenProvider::kWideTabWidth
                        : DraggableFABScreenProvider::kNarrowTabWidth;
    const int beyond = window()->width() - mapTo(window(), QPoint(width(), 0)).x();
    return std::max(0, tab - beyond);
}

void ReportLayoutScreen::showNoticeOnce() {
    if (countedConnections(measurement_) <= 1)
        return;
    Toast toast;
    toast.style = ToastStyle::warning;
    toast.title = QStringLiteral("Essa medição possuí mais de uma conexão");
    toast.duration = noticeTime_;
    toast.key = QString::fromLatin1(kMultipleConnectionsKey);
    Toaster::of(this).show(this, toast);
}

bool ReportLayoutScreen::wideFor(int width) const {
    return !Breakpoints::narrowerThanDesktop(width);
}

void ReportLayoutScreen::buildIfLayoutChanged() {
    if (content_ == nullptr)
        return;  // not shown yet
    const int width = Breakpoints::windowWidth(this, givenWidth_);
    if (builtWide_ != wideFor(width) || builtTablet_ != Breakpoints::widerThanMobile(width))
        build(width);
}

void ReportLayoutScreen::build(int width) {
    const bool wide = wideFor(width);
    const bool tablet = Breakpoints::widerThanMobile(width);
    if (ResultadoScreen* old = resultado())
        family_ = old->ipFamily();
    rescue(appBar_, this);
    retireWidget(content_);
    builtWide_ = wide;
    builtTablet_ = tablet;
    if (wide)
        content_ = new ReportDesktopScreen(tabs_, measurement_, expert_, appBar_);
    else
        content_ = new ReportTopNavBar(tabs_, measurement_, expert_,
                                       tablet ? appBar_.data() : nullptr, false);
    band_->setWidget(content_);
    if (ResultadoScreen* result = resultado(); result && family_ && result->ipFamily() != *family_)
        result->onIpFamilySelected(*family_);
}

ReportTopNavBar* ReportLayoutScreen::topNavBar() const {
    if (auto* bar = qobject_cast<ReportTopNavBar*>(content_))
        return bar;
    if (auto* desktop = qobject_cast<ReportDesktopScreen*>(content_))
        return desktop->report();
    return nullptr;
}

ReportDesktopScreen* ReportLayoutScreen::desktop() const {
    return qobject_cast<ReportDesktopScreen*>(content_);
}

ResultadoScreen* ReportLayoutScreen::resultado() const {
    ReportTopNavBar* bar = topNavBar();
    return bar ? bar->resultado() : nullptr;
}

}  // namespace tavri
