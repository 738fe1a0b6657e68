/*
 * Turns the state of a measurement into the texts under and beside the dial. GaugeText keeps a
 * copy of the last state and derives its caption from it, with a timer that adds dots while the
 * status is done. MetricsList builds its cells once, keeps a pointer to the text column of each,
 * and afterwards rewrites just the value texts from the run's context. Those pointers are filled
 * by the two builder methods, so both have to run before setContext or values; the constructor
 * keeps that order.
 */
#include "common_ui/home/live_display.h"

#include <cmath>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "tavri_common/qt_text.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/results/result_cells.h"

namespace tavri {
namespace {

// Shared by the bandwidth cells and the latency card in the wide layout, so that both rows are
// equally tall. The mobile layout leaves the height to the content.
constexpr int kCellHeight = 144;

}  // namespace

// Works by exclusion: a status added to the enum later counts as a sample state unless it is ruled
// out here.
bool isSampleState(const MeasurementControllerState& state) {
    return state.status != MeasurementStatus::initial && state.status != MeasurementStatus::done &&
           !state.isPerformingSetup();
}

// --- GaugeText

GaugeText::GaugeText(const MeasurementControllerState& state, QWidget* parent)
    : TavriText(QString(), TextStyle::medium20, parent), state_(state) {
    setObjectName(QStringLiteral("GaugeText"));
    setWrap(false);
    setAlignment(Qt::AlignHCenter);
    // dots_ is still 0 here, so a widget made for a run that is already done begins with the bare
    // caption.
    setText(captionOf(state_, dots_));
    restartDots();
    keepPlaceForDots();
}

void GaugeText::setState(const MeasurementControllerState& state) {
    // Compared before the copy below overwrites the old status. Restarting the timer for a state
    // that is still done would put the count back to 0, and frequent states would hold the dots
    // there.
    const bool statusChanged = state.status != state_.status;
    state_ = state;
    if (statusChanged)
        restartDots();
    // Comes after restartDots, so that on entering done the caption is made with the count already
    // set back to 0.
    setText(captionOf(state_, dots_));
    keepPlaceForDots();
}

void GaugeText::keepPlaceForDots() {
    // As wide as with three dots and starting at its left: the caption stays put while the dots
    // come and go.
    const bool dots = state_.status == MeasurementStatus::done;
    // Centred text would move left by half a dot's width with each dot added.
    setAlignment(dots ? Qt::AlignLeft : Qt::AlignHCenter);
    // The size hint depends on the status as well as on the text, so the layout has to ask for it
    // again.
    updateGeometry();
}

// While the status is done, the width is the greater of the base hint and the three-dot caption;
// the height stays that of the base.
QSize GaugeText::sizeHint() const {
    const QSize hint = TavriText::sizeHint();
    if (state_.status != MeasurementStatus::done)
        return hint;
    StyledTextLayout widest(captionOf(state_, 3), textStyle(), {Qt::AlignLeft, false});
    // Rounded up, since a width cut down to whole pixels would be too narrow: 210.2 becomes 211.
    const int width = static_cast<int>(std::ceil(widest.layout(-1).width()));
    return QSize(std::max(hint.width(), width), hint.height());
}

void GaugeText::restartDots() {
    // Two timers running at once would both advance dots_, and the caption would skip through its
    // dots.
    if (dotTimer_)
        dotTimer_->cancel();
    dotTimer_.reset();
    if (state_.status != MeasurementStatus::done)
        return;
    dots_ = 0;
    dotTimer_ = UiScheduler::of(this).periodic(this, kDotInterval, [this] {
        // Counts 0, 1, 2, 3 and back to 0, so a full cycle takes four ticks, or 2 seconds.
        dots_ = (dots_ + 1) % 4;
        setText(captionOf(state_, dots_));
    });
}

// The order of the tests decides. The end of the run, the set-up and the wait after the packet
// trains come before the direction, so a direction that such a state still carries does not show.
// The dot count matters to the first caption alone.
QString GaugeText::captionOf(const MeasurementControllerState& state, int dots) {
    using K = MeasurementStateKind;
    if (state.kind() == K::measurementControllerFinishingMeasurement ||
        state.kind() == K::measurementControllerCompleted)
        return QStringLiteral("Preparando relatório ") + QString(dots, QChar('.'));
    if (state.isPerformingSetup())
        return QStringLiteral("Preparando o seu teste...");
    // The trains' results are in; what follows is the wait for the bandwidth server.
    if (state.kind() == K::measurementControllerPacketTrainCompleted)
        return QStringLiteral("Conectando ao servidor…");
    // Has to precede the switch, which dereferences the optional.
    if (!state.direction)
        return QStringLiteral("Velocímetro");
    // There is no default label, so a compiler can warn of a direction that is not listed. Values
    // that break out get the neutral caption below.
    switch (*state.direction) {
        case Direction::packetTrain:
            return QStringLiteral("Latência");
        case Direction::download:
            return QStringLiteral("Download");
        case Direction::upload:
            return QStringLiteral("Upload");
        case Direction::udp:
            return QStringLiteral("UDP (~60 segundos)");
        case Direction::initial:
        case Direction::end:
            break;
    }
    return QStringLiteral("Velocímetro");
}

// --- ButtonStartMeasurement

ButtonStartMeasurement::ButtonStartMeasurement(std::function<void()> onStart, QWidget* parent)
    : TavriButton(TavriButtonVariant::primary, TavriButtonState::defaultState, std::move(onStart),
                  QStringLiteral("Iniciar medição"), parent) {
    setObjectName(QStringLiteral("ButtonStartMeasurement"));
    setFocusPolicy(Qt::StrongFocus);
}

// --- MetricsList

MetricsList::MetricsList(ColorRef cardColor, bool mobile, QWidget* parent)
    : QWidget(parent), cardColor_(cardColor), mobile_(mobile) {
    setObjectName(QStringLiteral("MetricsList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(bandwidthCell(true), 2);
    row->addWidget(bandwidthCell(false), 2);
    column->addLayout(row);
    column->addWidget(latencyCard());
    // Comes last because it writes through download_, upload_ and latency_, which the builders
    // above have just filled. The null context gives the placeholders.
    setContext(nullptr);
}

// Builds one of the two cells and stores its column in download_ or upload_ for setContext. The
// caller's layout gives the returned cell its parent.
QWidget* MetricsList::bandwidthCell(bool download) {
    auto* description = CellColumn::descriptionWidgetText(
        download ? QStringLiteral("Download") : QStringLiteral("Upload"), TextStyle::medium18);
    description->setColorToken(ColorToken::grey9);
    description->setAlignment(Qt::AlignRight);
    const char32_t glyph = download ? tavri_icons::download : tavri_icons::uploadLive;
    QWidget* leading = nullptr;
    if (mobile_) {
        leading = new GlyphView(glyph, 24, ColorToken::commonIcon);
        leading->setFixedSize(24, 24);
    } else {
        // The glyph sits in the middle of a larger square: 80 less 44 leaves 18 pixels on each
        // side.
        leading = new QWidget;
        leading->setFixedSize(80, 80);
        auto* box = new QHBoxLayout(leading);
        box->setContentsMargins(0, 0, 0, 0);
        auto* icon = new GlyphView(glyph, 44, ColorToken::commonIcon);
        icon->setFixedSize(44, 44);
        box->addWidget(icon, 0, Qt::AlignCenter);
    }
    CellType1Options options;
    options.value = QStringLiteral("- Mbps");
    options.description = description;
    options.leading = leading;
    options.backgroundCardColor = cardColor_;
    options.valueStyle = TextStyle::medium20;
    options.crossAxisAlignment = Qt::AlignRight;
    options.mainAxisAlignment = MainAxisAlignment::spaceBetween;
    options.descriptionAlignment = MainAxisAlignment::end;
    auto* cell = new CellType1RelevantDefault(options);
    cell->setObjectName(download ? QStringLiteral("MetricsListDownload")
                                 : QStringLiteral("MetricsListUpload"));
    // The cell keeps its column to the start; here it fills the row, so that the value and the
    // description line up at its end.
    if (QLayout* row = cell->column()->parentWidget()->layout())
        row->setAlignment(cell->column(), Qt::AlignVCenter);
    if (!mobile_)
        cell->setFixedHeight(kCellHeight);
    (download ? download_ : upload_) = cell->column();
    return cell;
}

QWidget* MetricsList::latencyCard() {
    struct Group {
        char32_t glyph;
        const char* description;
    };
    // The order is a contract: group i is stored in latency_[i], and setContext writes latency,
    // jitter and loss to 0, 1 and 2. Reordering this table alone would put values over the wrong
    // labels.
    static constexpr std::array<Group, 3> groups{{
        {tavri_icons::latency, "Latência"},
        {tavri_icons::jitter, "Jitter"},
        {tavri_icons::loss, "Perda"},
    }};
    const int iconSize = mobile_ ? 24 : 44;
    auto* row = new QWidget;
    auto* groupsRow = new QHBoxLayout(row);
    groupsRow->setContentsMargins(0, 0, 0, 0);
    groupsRow->setSpacing(0);
    for (size_t i = 0; i < groups.size(); ++i) {
        // Gaps lie between groups and not at the ends, so the stretch factors across the row are
        // 2, 3, 2, 3, 2.
        if (i > 0)
            groupsRow->addStretch(3);
        auto* group = new QWidget;
        auto* line = new QHBoxLayout(group);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        if (!mobile_) {
            auto* icon = new GlyphView(groups[i].glyph, iconSize, ColorToken::commonIcon);
            icon->setFixedSize(iconSize, iconSize);
            line->addWidget(icon, 0, Qt::AlignVCenter);
            line->addSpacing(16);
        }
        auto* column = new CellColumn(
            QStringLiteral("-"),
            CellColumn::descriptionWidgetText(QString::fromUtf8(groups[i].description)),
            TextStyle::bold16, Qt::AlignLeft);
        line->addWidget(column, 1, Qt::AlignVCenter);
        latency_[i] = column;
        // The gaps give way before a description is cut short.
        group->setMinimumWidth(group->sizeHint().width());
        groupsRow->addWidget(group, 2);
    }
    // The card's row keeps a lone child to the start; this one takes the whole width.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // 255 is the largest stretch a size policy can hold.
    policy.setHorizontalStretch(255);
    row->setSizePolicy(policy);
    auto* cells = new CellType2RelevantDefault({row}, cardColor_);
    auto* card = TavriCard::rounded(cells, cardColor_);
    card->setObjectName(QStringLiteral("MetricsListLatency"));
    if (!mobile_)
        card->setFixedHeight(kCellHeight);
    return card;
}

void MetricsList::setContext(const MeasurementContextPtr& context) {
    if (!context) {
        download_->valueText()->setText(QStringLiteral("- Mbps"));
        upload_->valueText()->setText(QStringLiteral("- Mbps"));
        for (CellColumn* column : latency_)
            column->valueText()->setText(QStringLiteral("-"));
        return;
    }
    // The metrics format their own values. One without a result yet shows what it returns for that
    // case, not the placeholder used without a context.
    download_->valueText()->setText(toQString(context->downloadMetric().displayValue()));
    upload_->valueText()->setText(toQString(context->uploadMetric().displayValue()));
    latency_[0]->valueText()->setText(toQString(context->latencyMetric().displayValue()));
    latency_[1]->valueText()->setText(toQString(context->jitterMetric().displayValue()));
    latency_[2]->valueText()->setText(toQString(context->packetLossMetric().displayValue()));
}

// Reads the labels themselves, not a context, so it tells what was last written to them.
QStringList MetricsList::values() const {
    QStringList out{download_->valueText()->text(), upload_->valueText()->text()};
    for (CellColumn* column : latency_)
        out << column->valueText()->text();
    return out;
}

}  // namespace tavri
