/*
 * Provides the cards of the home screen's side panel: the lowest and highest values of a period,
 * and the latest measurement with a link to the history. ValuesMinMaxCard owns the period through
 * its calendar and, on each change, replaces its header and its MinMaxCard. A MinMaxCard
 * subscribes to the repository's statistics for its fixed dates and redraws its content on each
 * delivery. LastMeasurement gives the repository's latest measurement to a list and passes clicks
 * on to the callbacks it was given.
 */
#include "common_ui/home/measurement_side_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common_ui/history/measurement_list_screen.h"
#include "common_ui/history/mixin_calendar.h"
#include "tavri_common/qt_text.h"
#include "tavri_common/statistics.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"

namespace tavri {
namespace {

// Space between the "Veja mais" text and the edges of its link, where the focus ring lies.
constexpr int kLinkRoomX = 12;
constexpr int kLinkRoomY = 6;

// One line that ends in an ellipsis when it does not fit.
TavriText* oneLine(const QString& text, const TextStyle& style, ColorToken token) {
    auto* label = new TavriText(text, style);
    label->setWrap(false);
    label->setMaxLines(1);
    label->setColorToken(token);
    return label;
}

// The layout installs itself on the owner, which must not have one yet. MinMaxCard and
// ValuesMinMaxCard fetch it again with layout() and cast it to QVBoxLayout, so they depend on the
// type made here.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

// Joins both bounds with a bullet and gives the unit once, apart from them: a latency from 20 to
// 80 becomes "20 ∙ 80". Bandwidth is formatted as mbps and the other metrics as whole numbers. An
// absent bound goes to the formatter as it is, and the result is never empty because the separator
// is always there.
MetricValue formatMetricValue(Metrics metric, std::optional<double> minimum,
                              std::optional<double> maximum) {
    const bool bandwidth = metric == Metrics::download || metric == Metrics::upload;
    const auto bound = [bandwidth](std::optional<double> value) {
        if (bandwidth)
            return formatBandwidth(value, BandwidthUnit::mbps).value;
        return formatWholeNumber(value, "").value;
    };
    return MetricValue{bound(minimum) + " \u2219 " + bound(maximum),
                       std::string(defaultUnit(metric))};
}

// --- ExpandedMetricWidget

ExpandedMetricWidget::ExpandedMetricWidget(const QString& title, const MetricValue& value,
                                           std::optional<char32_t> icon, ColorRef color,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* body = new QWidget;
    auto* layout = column(body, 4);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    if (icon) {
        auto* glyph = new GlyphView(*icon, 24, ColorToken::commonIcon);
        glyph->setFixedSize(24, 24);
        top->addWidget(glyph);
        top->addSpacing(16);
    }
    // Pushes the title to the right edge, with or without an icon on the left.
    top->addStretch(1);
    top->addWidget(oneLine(title, TextStyle::medium16, ColorToken::commonText));
    layout->addLayout(top);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    bottom->addStretch(1);
    // An empty value is shown as a dash, so the line does not consist of the unit alone.
    const QString shown = value.value.empty() ? QStringLiteral("-") : toQString(value.value);
    auto* valueText = oneLine(shown, TextStyle::bold16, ColorToken::commonText);
    // valueText() finds the label by this name, so the two strings must stay the same.
    valueText->setObjectName(QStringLiteral("ExpandedMetricValue"));
    bottom->addWidget(valueText);
    bottom->addWidget(oneLine(QStringLiteral(" ") + toQString(value.unit), TextStyle::medium16,
                              ColorToken::grey9));
    layout->addLayout(bottom);
    auto* card = TavriCard::rounded(body, color);
    column(this, 0)->addWidget(card);
}

// Reads the text from the label itself, so it returns what is shown, including the dash for an
// empty value.
QString ExpandedMetricWidget::valueText() const {
    auto* text = findChild<TavriText*>(QStringLiteral("ExpandedMetricValue"));
    return text ? text->text() : QString();
}

// --- MinMaxCard

MinMaxCard::MinMaxCard(const TavriDatabaseRepository& repository, DateTime first, DateTime last,
                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("MinMaxCard"));
    // The layout must be installed first, since clear() and show() cast layout() without testing
    // it for null.
    column(this, 16);
    clear();
    // Subscribed last, so that the card is ready whenever the first delivery comes. The signal
    // follows show(), and its receivers find the new content and values in place.
    subscription_ = repository.getTavriMeasurementStatsByDate(first, last)
                        .listen([this](const std::optional<TavriMeasurementStats>& stats) {
                            show(stats);
                            emit statisticsArrived();
                        });
}

// Takes the items out one by one until takeAt returns null. A layout item does not own its widget,
// so the widget is retired and the item deleted separately. values_ is emptied with the cells it
// describes.
void MinMaxCard::clear() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            retireWidget(widget);
        }
        delete item;
    }
    values_.clear();
}

// Each delivery starts from an empty card, so a second one replaces the first and does not add to
// it. Without statistics the empty state is shown and values_ stays empty.
void MinMaxCard::show(const std::optional<TavriMeasurementStats>& stats) {
    clear();
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    empty_ = !stats.has_value();
    if (empty_) {
        const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(this));
        layout->addWidget(
            new EmptyStateWidget(QStringLiteral("Sem medições nesse período"),
                                 QStringLiteral("Os limites atingidos aparecerão aqui"),
                                 tavri_icons::noMeasurements, !mobile));
        return;
    }
    struct Bounds {
        Metrics metric;
        std::optional<double> minimum;
        std::optional<double> maximum;
    };
    // This order is also the order of values_ and of the cells on screen. With statistics there
    // are always five entries, even where single bounds are absent.
    const std::array<Bounds, 5> bounds{{
        {Metrics::download, stats->minDownloadBps, stats->maxDownloadBps},
        {Metrics::upload, stats->minUploadBps, stats->maxUploadBps},
        {Metrics::rtt, stats->minLatencyMs, stats->maxLatencyMs},
        {Metrics::jitter, stats->minJitterMs, stats->maxJitterMs},
        {Metrics::loss, stats->minPacketLossPercentage, stats->maxPacketLossPercentage},
    }};
    auto* bandwidthRow = new QWidget;
    auto* row = new QHBoxLayout(bandwidthRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* latencyBox = new QWidget;
    auto* latencyColumn = column(latencyBox, 0);
    for (const Bounds& b : bounds) {
        const MetricValue value = formatMetricValue(b.metric, b.minimum, b.maximum);
        values_ << toQString(value.value);
        // The two bandwidth metrics go side by side as cells of equal width; the others continue
        // below and are stacked in one shared card.
        if (b.metric == Metrics::download || b.metric == Metrics::upload) {
            auto* cell = new ExpandedMetricWidget(toQString(tavri::title(b.metric)), value,
                                                  icon(b.metric), ColorToken::pageBackground);
            cell->setFixedHeight(91);
            row->addWidget(cell, 1);
            continue;
        }
        MetricsWidgetOptions options;
        options.title = toQString(tavri::title(b.metric));
        options.icon = icon(b.metric);
        options.value = value;
        options.cardColor = ColorToken::pageBackground;
        latencyColumn->addWidget(new MetricsWidget(options));
    }
    layout->addWidget(bandwidthRow);
    layout->addWidget(TavriCard::rounded(latencyBox, ColorToken::pageBackground, 16));
}

// --- ValuesMinMaxCard

QString ValuesMinMaxCard::title() {
    // A plain "i" and the combining acute accent, as the design writes it.
    return QStringLiteral("Mi") + QChar(0x0301) + QStringLiteral("nimo e máximo");
}

ValuesMinMaxCard::ValuesMinMaxCard(const TavriDatabaseRepository& repository, QWidget* parent)
    : QWidget(parent), repository_(repository) {
    setObjectName(QStringLiteral("ValuesMinMaxCard"));
    column(this, 16);
    // Has to exist before the first rebuild(), which asks it for the header and the dates.
    calendar_ = new MixinCalendar(this, [this] { rebuild(); });
    rebuild();
}

ValuesMinMaxCard::~ValuesMinMaxCard() = default;

// A MinMaxCard is bound to its dates when it is constructed, so a new period needs a new card. The
// header is made again too, as it shows the period.
void ValuesMinMaxCard::rebuild() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    for (QWidget* old : {header_, boundsCard_}) {
        if (old != nullptr) {
            // The widget leaves the layout at once, so the new header and card take the old ones'
            // places. It is retired and not deleted here because the change of period may have
            // come from a control inside the old header.
            layout->removeWidget(old);
            retireWidget(old);
        }
    }
    header_ = new QWidget;
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* heading = oneLine(title(), TextStyle::medium20, ColorToken::commonText);
    // The title keeps its width; the period header gives way.
    heading->setMinimumWidth(heading->sizeHint().width());
    row->addWidget(heading, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(calendar_->renderCalendarHeader(false), 0, Qt::AlignVCenter);
    layout->addWidget(header_);

    const Period& dates = calendar_->dates();
    // The ends are taken by position, without sorting: a period of one date gives the same first
    // and last. An empty period passes two default DateTime values.
    const DateTime first = dates.empty() ? DateTime() : dates.front();
    const DateTime last = dates.empty() ? DateTime() : dates.back();
    bounds_ = new MinMaxCard(repository_, first, last);
    auto* inner = new QWidget;
    auto* innerLayout = column(inner, 0);
    innerLayout->setContentsMargins(16, 16, 16, 16);
    innerLayout->addWidget(bounds_);
    boundsCard_ = TavriCard::rounded(inner);
    layout->addWidget(boundsCard_);
}

// --- LastMeasurement

HeaderLastMeasurement::HeaderLastMeasurement(QWidget* parent)
    : TavriText(QStringLiteral("Últimas medições"), TextStyle::medium20, parent) {
    setWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

VejaMaisWidget::VejaMaisWidget(std::function<void()> onOpenHistory, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    auto* link = new HyperlinkText(TextStyle::medium18, QStringLiteral("Veja mais"),
                                   std::move(onOpenHistory), this);
    link->setObjectName(QStringLiteral("VejaMais"));
    link->setColorToken(ColorToken::actionGreen);
    // It lies on the latest measurement's card, where the light green does not read: a darker
    // green keeps it a link.
    link->setReadableOn(ColorToken::cardSurface, TavriText::GiveWay::toShade);
    link->setWrap(false);
    // Room around the text for the focus ring, taken from the margins so the card keeps its
    // height.
    link->setAlignment(Qt::AlignCenter);
    // Adds the room on both sides: a text of 90 by 22 gives a link of 90 + 24 = 114 by 22 + 12 =
    // 34.
    link->setFixedSize(link->sizeHint() + QSize(2 * kLinkRoomX, 2 * kLinkRoomY));
    // The 6 pixels inside the link leave a margin of 8 - 6 = 2, so the text still has 8 above and
    // below. kLinkRoomY must not exceed 8, or the margin would turn negative.
    layout->setContentsMargins(0, 8 - kLinkRoomY, 0, 8 - kLinkRoomY);
    layout->addWidget(link, 0, Qt::AlignCenter);
}

LastMeasurement::LastMeasurement(const TavriDatabaseRepository& repository, OpenReport onOpenReport,
                                 std::function<void()> onOpenHistory, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("LastMeasurement"));
    auto* layout = column(this, 16);
    layout->addWidget(new HeaderLastMeasurement);
    auto* inner = new QWidget;
    auto* innerLayout = column(inner, 0);
    // The bottom margin is 8 and not 16 because VejaMaisWidget already keeps 8 below its text,
    // which makes 16 in total.
    innerLayout->setContentsMargins(16, 16, 16, 8);
    list_ = new MeasurementListScreen(
        repository.getLastMeasurement(), Period(), CalendarOptionsType::todas, false,
        [onOpenReport](const TavriMeasurementEntity& row) {
            // Calling an empty std::function throws, so without a callback a click on the row does
            // nothing.
            if (onOpenReport)
                onOpenReport(row);
        },
        ColorRef(ColorToken::pageBackground));
    // The card keeps its height whatever the list holds, and the link below does not move when the
    // data arrives.
    list_->setFixedHeight(kListHeight);
    innerLayout->addWidget(list_);
    innerLayout->addWidget(new VejaMaisWidget(std::move(onOpenHistory)));
    layout->addWidget(TavriCard::rounded(inner));
}

}  // namespace tavri
